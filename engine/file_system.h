#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "narrow_string.h"

namespace installer {

// A file being written. Closing it without Commit() removes what was written.
class OutputFile {
public:
    virtual ~OutputFile() = default;
    // Appends bytes; false when they could not all be written (a full disk).
    virtual bool Write(const char* data, std::size_t size) = 0;
    // Flushes the content and puts it in place of the target, atomically.
    // False when the content could not be flushed (the target is untouched);
    // throws PlatformError when the target cannot be replaced.
    virtual bool Commit() = 0;
};

// The file system as the installer sees it: paths are narrow strings in the
// installer's code page, with kPathSeparator between folders.
class FileSystem {
public:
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
    // Starts writing a new content for target: received beside it and put in
    // place only by Commit(), so the previous content survives every failure.
    // A link is written through; the new file keeps the permissions of the
    // one it replaces; a file without write permission is not replaced.
    // Throws PlatformError "Cannot create file "<target>". <reason>" when that
    // is impossible.
    virtual std::unique_ptr<OutputFile> CreateFile(const NarrowString& target) = 0;
    // The whole content of a file. Throws PlatformError
    // "Cannot open file "<path>". <reason>" when it cannot be read.
    virtual std::string ReadFile(const NarrowString& path) const = 0;
};

// The local disk, through the standard library.
class LocalFileSystem : public FileSystem {
public:
    bool DirectoryExists(const NarrowString& path) const override;
    bool FileExists(const NarrowString& path) const override;
    bool ForceDirectories(const NarrowString& path) override;
    std::unique_ptr<OutputFile> CreateFile(const NarrowString& target) override;
    std::string ReadFile(const NarrowString& path) const override;
};

}  // namespace installer
