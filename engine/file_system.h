#pragma once

#include "engine/failure_reason.h"
#include "engine/narrow_string.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// What is at a path, the path itself examined: a link is never followed.
struct FileFacts {
    enum class Kind { kMissing, kFile, kFolder, kOther };
    Kind kind = Kind::kMissing;
    std::int64_t size = 0;
    // The names of a file: above 1, writes to it, or a change of its mode,
    // reach a file by another name, maybe outside the destination. A file
    // system that does not tell says 1.
    std::int64_t links = 1;
};

// The new content of a file, received beside it in its part file (see
// PartNamesFor in engine/path.h) and put in its place only by Commit. Destroyed uncommitted,
// the part is removed, unless it was kept for a resume.
class OutputFile {
public:
    virtual ~OutputFile() = default;
    // Appends bytes; false when they could not all be written (a full disk).
    virtual bool Write(const char* data, std::size_t size) = 0;
    // Bytes of the new content so far, a continued part's included.
    virtual std::int64_t Size() const = 0;
    // Puts the content in place of the target, atomically. False when it
    // could not be flushed (the target is untouched then); throws
    // PlatformError when the target cannot be replaced.
    virtual bool Commit() = 0;
    // Keeps what was written when the file is destroyed uncommitted, with a
    // label that a later download of the same target reads back to decide
    // whether to continue it. Does nothing once a write has failed.
    virtual void KeepForResume(const std::string& label) = 0;
    // The system's reason for the failure of the last Write or Commit that
    // returned false (a full disk, say); nothing when it gave none.
    virtual PlatformDetail LastError() const { return {}; }
};

// Large enough that a big body is written, and a file read, in few calls;
// small enough to leave the memory of the process flat.
constexpr std::size_t kFileBuffer = std::size_t{256} * 1024;

// An output file that gathers small writes into large ones, so that a small
// file takes one write of the platform's; a large piece goes straight through.
class BufferedOutputFile : public OutputFile {
public:
    bool Write(const char* data, std::size_t size) final;
    std::int64_t Size() const final { return size_; }
    PlatformDetail LastError() const final { return error_; }

protected:
    // size: bytes already in the file (a continued part).
    explicit BufferedOutputFile(std::int64_t size) : size_(size) {}
    // Writes out what is gathered; false, and failed from then on, when it
    // could not.
    bool Flush();

private:
    // Writes all the bytes to the file; false, with the system's reason in
    // error, when it could not.
    virtual bool WriteThrough(const char* data, std::size_t size, PlatformDetail& error) = 0;

    std::int64_t size_;
    PlatformDetail error_;
    std::vector<char> buffer_;
    bool failed_ = false;
};

// A part file kept by an earlier download for a resume.
struct KeptPart {
    NarrowString path;
    std::int64_t size = 0;
    std::string label;
};

// A file's bytes, mapped read-only into memory while the object lives; an
// empty file maps to no bytes. Destroyed, the file is unmapped (on Windows it
// may be replaced only then).
class MappedFile {
public:
    virtual ~MappedFile() = default;
    virtual std::string_view Bytes() const = 0;
};

// The file system as the installer sees it: paths are narrow strings in the
// installer's code page, with kPathSeparator between folders.
class FileSystem {
public:
    using PieceSink = std::function<bool(std::string_view piece)>;

    virtual ~FileSystem() = default;

    // True when a folder exists at the path (links followed); also true when
    // the path cannot be examined for a reason other than its absence
    // (access denied), so that such a folder is not taken for missing.
    virtual bool DirectoryExists(const NarrowString& path) const = 0;
    // True when a file, not a folder, exists at the path (links followed).
    virtual bool FileExists(const NarrowString& path) const = 0;
    // Creates the folder with every missing parent; true when it exists at
    // the end. Throws PlatformError("Unable to create directory") for an
    // empty or relative path.
    virtual bool ForceDirectories(const NarrowString& path) = 0;
    virtual FileFacts Examine(const NarrowString& path) const = 0;
    // Hands a regular file's content to sink from its start, in pieces;
    // false when it cannot be read whole or sink returns false. A link is
    // not followed. Called on another thread than the other calls (files in
    // place are hashed ahead), for a file no other call touches meanwhile.
    virtual bool ReadInPieces(const NarrowString& path, const PieceSink& sink) const = 0;
    // The part an earlier download of target kept for a resume, if any: a
    // labelled regular file of one link (never one that also names a file
    // elsewhere) that can be opened for writing.
    virtual std::optional<KeptPart> FindKeptPart(const NarrowString& target) const = 0;
    // Removes the part an earlier download of target kept, with its label,
    // unless a running download holds it.
    virtual void RemoveKeptPart(const NarrowString& target) = 0;
    // Starts the new content of target in its part file. continueKept: go on
    // from the part an earlier download kept (its bytes count in Size()) when
    // it can still be continued as FindKeptPart tells; otherwise, or when it
    // cannot, whatever an earlier run left there is removed first, and when
    // that cannot be removed (a planted folder, a file of another owner) the
    // new content goes to a part aside (PartNamesAside). The
    // target's own folder must exist. Replacing a link replaces the link
    // itself; a regular file's permissions carry over to its new content
    // without the set-user-ID, set-group-ID and sticky bits; a file without
    // any write permission is not replaced. Throws PlatformError
    // "Cannot create file "<target>". <reason>" when the new content cannot
    // be started (a part that another running download holds among them).
    virtual std::unique_ptr<OutputFile> CreateFile(const NarrowString& target, bool continueKept = false) = 0;
    // Gives the regular file at path (a link is not followed) the executable
    // bits wherever it has read bits, like chmod +x under the usual umask,
    // and never the set-user-ID or set-group-ID bit; false when it cannot,
    // and for a file of more than one name, whose other names it would reach.
    // A file system without executable bits has nothing to do: true.
    virtual bool MakeExecutable(const NarrowString& path);
    // Removes the folder at path when it is empty; false when it is not, or
    // cannot be removed. A file system that cannot tell removes nothing.
    virtual bool RemoveEmptyFolder(const NarrowString& path);
    // Removes the file at path (a link itself, never what it names); false
    // when it is not a file or cannot be removed. A file system that cannot
    // tell removes nothing.
    virtual bool RemoveFile(const NarrowString& path);
    // How many more files the process may have open at once, within its
    // limit, those open now counted; nothing when there is no such limit or
    // it cannot be told.
    virtual std::optional<std::int64_t> DescriptorsLeft() const { return std::nullopt; }
    // The bytes of the regular file at path (a link is not followed), mapped
    // read-only; nothing when it cannot be opened or mapped. A file system
    // that cannot map reads the file whole through ReadInPieces.
    virtual std::unique_ptr<MappedFile> MapFile(const NarrowString& path) const;
};

// The local disk.
class LocalFileSystem : public FileSystem {
public:
    bool DirectoryExists(const NarrowString& path) const override;
    bool FileExists(const NarrowString& path) const override;
    bool ForceDirectories(const NarrowString& path) override;
    FileFacts Examine(const NarrowString& path) const override;
    bool ReadInPieces(const NarrowString& path, const PieceSink& sink) const override;
    std::optional<KeptPart> FindKeptPart(const NarrowString& target) const override;
    void RemoveKeptPart(const NarrowString& target) override;
    std::unique_ptr<OutputFile> CreateFile(const NarrowString& target, bool continueKept = false) override;
    bool MakeExecutable(const NarrowString& path) override;
    bool RemoveEmptyFolder(const NarrowString& path) override;
    bool RemoveFile(const NarrowString& path) override;
    std::optional<std::int64_t> DescriptorsLeft() const override;
    std::unique_ptr<MappedFile> MapFile(const NarrowString& path) const override;
};

// Lets the process have as many files open as the system allows it (on
// Linux, the soft limit raised to the hard one); does nothing where no such
// limit applies. Called once, at the start of the program.
void RaiseOpenFileLimit();

// Removes <own executable>.old, the copy of this program that an earlier
// run renamed aside when it placed a new copy over its own running file
// (Windows only: elsewhere a running program's file is replaced in place
// and none is made). A copy still running stays. Called once, at the start.
void RemoveOwnOldCopy();

#ifndef _WIN32
// The soft limit of open files before RaiseOpenFileLimit raised it, if it
// did: what a program the installer starts is given back.
std::optional<std::uint64_t> OpenFileLimitBeforeRaise();
#endif

}  // namespace installer
