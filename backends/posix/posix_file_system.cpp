#include "engine/codepage.h"
#include "engine/errors.h"
#include "engine/file_system.h"
#include "engine/path.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace installer {
namespace fs = std::filesystem;

namespace {

// File names on this platform are the UTF-8 form of the narrow text.
std::string NativePath(const NarrowString& path) { return ToUtf8(path); }

fs::path ToPath(const NarrowString& path) { return fs::path(NativePath(path)); }

std::string Reason(int error) { return std::error_code(error, std::generic_category()).message(); }

PlatformDetail Detail(int error) { return {error, Reason(error)}; }

[[noreturn]] void ThrowCannotCreate(const NarrowString& target, int error)
{
    throw PlatformError("Cannot create file \"" + ToUtf8(target) + "\". " + Reason(error), Detail(error));
}

// The permission bits a replaced file hands on: never set-user-ID,
// set-group-ID or sticky.
constexpr mode_t kCarriedPermissions = S_IRWXU | S_IRWXG | S_IRWXO;
constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }
    void Reset()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Writes all the bytes: 0, or the reason they could not all be written.
int WriteWhole(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        // Not for a regular file: a write of something writes at least a byte.
        if (written == 0)
            return EIO;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

// Opens what may only be a regular file: never waits on a planted pipe or
// device, never follows a link. -1 for anything else.
int OpenRegular(const std::string& path, int flags, struct stat* facts = nullptr)
{
    Descriptor file(open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat own {};
    if (file.Get() < 0 || fstat(file.Get(), &own) != 0)
        return -1;
    if (!S_ISREG(own.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    // Reads and writes of a regular file block as usual.
    fcntl(file.Get(), F_SETFL, fcntl(file.Get(), F_GETFL) & ~O_NONBLOCK);
    if (facts)
        *facts = own;
    return file.Release();
}

// True while path still names the file open as fd.
bool NamesFile(const std::string& path, int fd)
{
    struct stat own {};
    struct stat named {};
    return fstat(fd, &own) == 0 && lstat(path.c_str(), &named) == 0 && own.st_dev == named.st_dev &&
           own.st_ino == named.st_ino;
}

// Takes a part file for this download alone: a part that another running
// download holds is not taken.
bool Lock(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

// Removes what an earlier download left at path, unless a running one holds
// it. Returns 0 or the reason it could not be removed.
int RemoveLeftover(const std::string& path)
{
    Descriptor existing(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    // Not openable as a file (a planted link, say): it only has to go.
    if (existing.Get() >= 0 && !Lock(existing.Get()))
        return errno == EWOULDBLOCK ? EBUSY : errno;
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        return errno;
    return 0;
}

class PartFile : public BufferedOutputFile {
public:
    PartFile(NarrowString target, std::string targetPath, const PartNames& names, int fd, std::int64_t size)
        : BufferedOutputFile(size), target_(std::move(target)), targetPath_(std::move(targetPath)),
          partPath_(NativePath(names.part)), labelPath_(NativePath(names.label)), fd_(fd)
    {
    }

    ~PartFile() override
    {
        if (!committed_ && !keep_ && StillOurs())
            unlink(partPath_.c_str());
        // Closing releases the lock.
    }

    bool Commit() override
    {
        if (!Flush())
            return false;
        // The rename replaces the target even when it is this program's own
        // running file (the maker lists the installer among the product's
        // files): the running process keeps the old file's inode, so nothing
        // is renamed aside as on Windows.
        if (rename(partPath_.c_str(), targetPath_.c_str()) != 0)
            ThrowCannotCreate(target_, errno);
        committed_ = true;
        return true;
    }

    void KeepForResume(const std::string& label) override
    {
        // A part aside has no label: it is never kept.
        if (labelPath_.empty() || !Flush() || !StillOurs())
            return;
        Descriptor file(
            open(labelPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
        keep_ = file.Get() >= 0 && WriteWhole(file.Get(), label.data(), label.size()) == 0;
    }

private:
    bool WriteThrough(const char* data, std::size_t size, PlatformDetail& error) override
    {
        const int reason = WriteWhole(fd_.Get(), data, size);
        if (reason != 0)
            error = Detail(reason);
        return reason == 0;
    }

    // A part is only ever removed by a download that holds it, and this one
    // took its own before its first byte: the path names it still, unless
    // something other than a download removed or replaced it.
    bool StillOurs() const { return NamesFile(partPath_, fd_.Get()); }

    NarrowString target_;
    std::string targetPath_;
    std::string partPath_;
    std::string labelPath_;
    Descriptor fd_;
    bool committed_ = false;
    bool keep_ = false;
};

// A regular file that names no other file (a hard link would let writes
// reach a file elsewhere), open for appending; -1 for anything else.
int OpenToContinue(const std::string& path, struct stat& facts)
{
    Descriptor part(OpenRegular(path, O_WRONLY | O_APPEND, &facts));
    if (part.Get() < 0 || facts.st_nlink != 1)
        return -1;
    return part.Release();
}

// Makes a new part at names.part, for target's new content, taken for this
// download alone; -1 with errno when it cannot be made, and with EEXIST when
// something is there already.
int MakePart(const PartNames& names, mode_t permissions, bool replacesFile)
{
    const std::string partPath = NativePath(names.part);
    Descriptor part(open(partPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions));
    if (part.Get() < 0)
        return -1;
    // Another download may have taken the new file for a leftover between
    // its creation and the lock: then it is gone, and a new one is made.
    if (!Lock(part.Get()) || !NamesFile(partPath, part.Get())) {
        errno = EEXIST;
        return -1;
    }
    // The mode given to open was narrowed by the umask.
    if (replacesFile)
        fchmod(part.Get(), permissions);
    return part.Release();
}

}  // namespace

bool LocalFileSystem::DirectoryExists(const NarrowString& path) const
{
    if (path.IsEmpty())
        return false;
    struct stat facts {};
    if (stat(NativePath(path).c_str(), &facts) == 0)
        return S_ISDIR(facts.st_mode);
    // Only a missing path or an impossible name means "no folder here".
    return errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG && errno != EINVAL;
}

bool LocalFileSystem::FileExists(const NarrowString& path) const
{
    struct stat facts {};
    return !path.IsEmpty() && stat(NativePath(path).c_str(), &facts) == 0 && !S_ISDIR(facts.st_mode);
}

bool LocalFileSystem::ForceDirectories(const NarrowString& path)
{
    // A relative path would land wherever the program was started from.
    if (path.IsEmpty() || !IsAbsolutePath(path))
        throw PlatformError("Unable to create directory");
    std::error_code error;
    fs::create_directories(ToPath(path), error);
    return fs::is_directory(ToPath(path), error);
}

FileFacts LocalFileSystem::Examine(const NarrowString& path) const
{
    struct stat facts {};
    if (path.IsEmpty() || lstat(NativePath(path).c_str(), &facts) != 0)
        return {};
    if (S_ISREG(facts.st_mode))
        return {FileFacts::Kind::kFile, static_cast<std::int64_t>(facts.st_size),
                static_cast<std::int64_t>(facts.st_nlink)};
    return {S_ISDIR(facts.st_mode) ? FileFacts::Kind::kFolder : FileFacts::Kind::kOther, 0};
}

bool LocalFileSystem::ReadInPieces(const NarrowString& path, const PieceSink& sink) const
{
    const Descriptor file(OpenRegular(NativePath(path), O_RDONLY));
    if (file.Get() < 0)
        return false;
    // One buffer for every file a thread reads, never cleared: many small
    // files checked in a row cost a read each, not an allocation, and files
    // are read on several threads at once.
    thread_local std::unique_ptr<char[]> readBuffer;
    if (!readBuffer)
        readBuffer = std::make_unique<char[]>(kFileBuffer);
    char* const buffer = readBuffer.get();
    for (;;) {
        const ssize_t got = read(file.Get(), buffer, kFileBuffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!sink(std::string_view(buffer, static_cast<std::size_t>(got))))
            return false;
    }
}

std::optional<KeptPart> LocalFileSystem::FindKeptPart(const NarrowString& target) const
{
    const PartNames names = PartNamesFor(target);
    const Descriptor labelFile(OpenRegular(NativePath(names.label), O_RDONLY));
    if (labelFile.Get() < 0)
        return std::nullopt;
    char label[256];
    const ssize_t length = read(labelFile.Get(), label, sizeof label);
    struct stat facts {};
    const Descriptor part(OpenToContinue(NativePath(names.part), facts));
    if (length <= 0 || part.Get() < 0)
        return std::nullopt;
    return KeptPart{names.part, static_cast<std::int64_t>(facts.st_size),
                    std::string(label, static_cast<std::size_t>(length))};
}

bool IsDiskFull(const PlatformDetail& file) { return file.code == ENOSPC || file.code == EDQUOT; }

bool IsAccessDenied(const PlatformDetail& file)
{
    return file.code == EACCES || file.code == EPERM || file.code == EROFS;
}

bool IsTooManyOpenFiles(const PlatformDetail& file) { return file.code == EMFILE || file.code == ENFILE; }

std::optional<std::int64_t> LocalFileSystem::DescriptorsLeft() const
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    // The descriptors open now, as the system lists them; the listing's own
    // is not counted.
    DIR* listing = opendir("/proc/self/fd");
    if (!listing)
        return std::nullopt;
    std::int64_t open = -1;
    while (const dirent* entry = readdir(listing)) {
        if (entry->d_name[0] != '.')
            ++open;
    }
    closedir(listing);
    return std::max<std::int64_t>(static_cast<std::int64_t>(limit.rlim_cur) - open, 0);
}

namespace {

// A file's bytes mapped with mmap; no mapping for an empty file, which mmap
// refuses.
class MappedBytes : public MappedFile {
public:
    MappedBytes(void* address, std::size_t size) : address_(address), size_(size) {}
    ~MappedBytes() override
    {
        if (size_ > 0)
            munmap(address_, size_);
    }
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;
    std::string_view Bytes() const override { return {static_cast<const char*>(address_), size_}; }

private:
    void* address_;
    std::size_t size_;
};

}  // namespace

std::unique_ptr<MappedFile> LocalFileSystem::MapFile(const NarrowString& path) const
{
    struct stat facts {};
    const Descriptor file(OpenRegular(NativePath(path), O_RDONLY, &facts));
    if (file.Get() < 0)
        return nullptr;
    const auto size = static_cast<std::size_t>(facts.st_size);
    if (size == 0)
        return std::make_unique<MappedBytes>(nullptr, 0);
    // The mapping holds the file on its own: the descriptor closes here.
    void* address = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.Get(), 0);
    if (address == MAP_FAILED)
        return nullptr;
    return std::make_unique<MappedBytes>(address, size);
}

namespace {
std::optional<std::uint64_t> openFileLimitBeforeRaise;  // set once, at the start
}  // namespace

void RemoveOwnOldCopy()
{
    // No run here makes one (see PartFile::Commit); one left by hand or
    // copied from Windows goes the same way.
    std::error_code error;
    const std::filesystem::path own = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        unlink((own.string() + ".old").c_str());
}

void RaiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) == 0)
            openFileLimitBeforeRaise = before;
    }
}

std::optional<std::uint64_t> OpenFileLimitBeforeRaise() { return openFileLimitBeforeRaise; }

bool LocalFileSystem::RemoveEmptyFolder(const NarrowString& path)
{
    // rmdir removes only an empty folder, and never one a link names.
    return rmdir(NativePath(path).c_str()) == 0;
}

bool LocalFileSystem::RemoveFile(const NarrowString& path)
{
    // unlink never removes a folder, and removes a link itself.
    return unlink(NativePath(path).c_str()) == 0;
}

void LocalFileSystem::RemoveKeptPart(const NarrowString& target)
{
    // A part without its label was never kept: a running download's, or a
    // killed one's, which the next download of the target removes.
    const PartNames names = PartNamesFor(target);
    if (unlink(NativePath(names.label).c_str()) == 0)
        RemoveLeftover(NativePath(names.part));
}

std::unique_ptr<OutputFile> LocalFileSystem::CreateFile(const NarrowString& target, bool continueKept)
{
    if (target.IsEmpty() || target.At(target.Length()) == kPathSeparator)
        ThrowCannotCreate(target, EISDIR);
    const std::string targetPath = NativePath(target);
    struct stat previous {};
    const bool exists = lstat(targetPath.c_str(), &previous) == 0;
    if (exists && S_ISDIR(previous.st_mode))
        ThrowCannotCreate(target, EISDIR);
    const bool replacesFile = exists && S_ISREG(previous.st_mode);
    if (replacesFile && (previous.st_mode & kAnyWrite) == 0)
        ThrowCannotCreate(target, EACCES);

    const PartNames names = PartNamesFor(target);
    const std::string partPath = NativePath(names.part);
    if (continueKept) {
        struct stat facts {};
        Descriptor part(OpenToContinue(partPath, facts));
        if (part.Get() >= 0) {
            if (!Lock(part.Get()))
                ThrowCannotCreate(target, EBUSY);
            // Read once; written again only if this download is kept too.
            unlink(NativePath(names.label).c_str());
            return std::make_unique<PartFile>(target, targetPath, names, part.Release(),
                                              static_cast<std::int64_t>(facts.st_size));
        }
        // It cannot be continued (no longer writable, a second name of a file
        // elsewhere): a new part follows, and its size tells the caller.
    }

    const mode_t permissions = replacesFile ? previous.st_mode & kCarriedPermissions : 0666;
    for (int attempt = 0; attempt < 3; ++attempt) {
        Descriptor part(MakePart(names, permissions, replacesFile));
        if (part.Get() >= 0)
            return std::make_unique<PartFile>(target, targetPath, names, part.Release(), 0);
        if (errno != EEXIST)
            ThrowCannotCreate(target, errno);
        // What an earlier run left goes first; removing a link removes the link.
        if (const int reason = RemoveLeftover(partPath); reason == EBUSY) {
            ThrowCannotCreate(target, reason);
        } else if (reason != 0) {
            // It cannot be removed (a folder, a file of another owner): the
            // new content goes aside, and the label of what is there goes.
            unlink(NativePath(names.label).c_str());
            for (int aside = 0; aside < 3; ++aside) {
                const PartNames other = PartNamesAside(target);
                Descriptor made(MakePart(other, permissions, replacesFile));
                if (made.Get() >= 0)
                    return std::make_unique<PartFile>(target, targetPath, other, made.Release(), 0);
                if (errno != EEXIST)
                    ThrowCannotCreate(target, errno);
            }
            ThrowCannotCreate(target, reason);
        }
        unlink(NativePath(names.label).c_str());
    }
    ThrowCannotCreate(target, EBUSY);
}

bool LocalFileSystem::MakeExecutable(const NarrowString& path)
{
    const std::string native = NativePath(path);
    struct stat facts {};
    const Descriptor file(OpenRegular(native, O_RDONLY, &facts));
    if (file.Get() < 0) {
        // A file no one may read needs no executable bit either.
        return lstat(native.c_str(), &facts) == 0 && S_ISREG(facts.st_mode) && facts.st_nlink == 1 &&
               (facts.st_mode & 0444) == 0;
    }
    if (facts.st_nlink != 1)
        return false;
    const mode_t mode = facts.st_mode & 07777;
    const mode_t wanted = (mode & ~mode_t{S_ISUID | S_ISGID}) | ((mode & 0444) >> 2);
    return wanted == mode || fchmod(file.Get(), wanted) == 0;
}

}  // namespace installer
