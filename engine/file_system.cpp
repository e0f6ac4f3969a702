#include "file_system.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

#include "codepage.h"
#include "errors.h"
#include "paths.h"

namespace installer {
namespace fs = std::filesystem;

namespace {

fs::path ToPath(const NarrowString& path) { return fs::path(ToUtf16(path)); }

std::string ReasonText(const std::error_code& error) { return error.message(); }

[[noreturn]] void ThrowCannotCreate(const NarrowString& target, const std::string& reason)
{
    throw PlatformError("Cannot create file \"" + ToUtf8(target) + "\". " + reason);
}

std::FILE* OpenNewFile(const fs::path& path)
{
#if defined(_WIN32)
    return _wfopen(path.c_str(), L"wbx");
#else
    return std::fopen(path.c_str(), "wbx");
#endif
}

// A short name in the target's folder that no other writer picks; short, so
// that any name the target itself may have still leaves room for it.
fs::path TemporaryBeside(const fs::path& target)
{
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    return target.parent_path() / (".install-" + std::to_string(seed) + "-" + std::to_string(counter++) + ".part");
}

// The file that writing to target changes: a link is written through.
fs::path WrittenThrough(const fs::path& target)
{
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(target, error)))
        return target;
    const fs::path resolved = fs::canonical(target, error);
    return error ? target : resolved;
}

// A file without any write permission is read-only: it is not replaced.
bool IsReadOnly(const fs::file_status& status)
{
    constexpr fs::perms kAnyWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    return fs::is_regular_file(status) && (status.permissions() & kAnyWrite) == fs::perms::none;
}

class TemporaryOutputFile : public OutputFile {
public:
    TemporaryOutputFile(NarrowString target, fs::path targetPath, fs::path temporary, std::FILE* file)
        : target_(std::move(target)), targetPath_(std::move(targetPath)), temporary_(std::move(temporary)),
          file_(file)
    {
    }

    ~TemporaryOutputFile() override
    {
        if (file_)
            std::fclose(file_);
        if (!committed_) {
            std::error_code ignored;
            fs::remove(temporary_, ignored);
        }
    }

    bool Write(const char* data, std::size_t size) override
    {
        return file_ && std::fwrite(data, 1, size, file_) == size;
    }

    bool Commit() override
    {
        if (!file_)
            return false;
        const bool flushed = std::fflush(file_) == 0;
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!flushed || !closed)
            return false;
        std::error_code error;
        fs::rename(temporary_, targetPath_, error);
        if (error)
            ThrowCannotCreate(target_, ReasonText(error));
        committed_ = true;
        return true;
    }

private:
    NarrowString target_;
    fs::path targetPath_;
    fs::path temporary_;
    std::FILE* file_;
    bool committed_ = false;
};

}  // namespace

bool LocalFileSystem::DirectoryExists(const NarrowString& path) const
{
    if (path.IsEmpty())
        return false;
    std::error_code error;
    const fs::file_status status = fs::status(ToPath(path), error);
    if (!error)
        return fs::is_directory(status);
    // Only a missing path or an impossible name means "no folder here".
    return error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory &&
           error != std::errc::filename_too_long && error != std::errc::invalid_argument;
}

bool LocalFileSystem::FileExists(const NarrowString& path) const
{
    if (path.IsEmpty())
        return false;
    std::error_code error;
    const fs::file_status status = fs::status(ToPath(path), error);
    return !error && fs::exists(status) && !fs::is_directory(status);
}

bool LocalFileSystem::ForceDirectories(const NarrowString& path)
{
    // A relative path would land wherever the program was started from.
    if (path.IsEmpty() || !ToPath(path).is_absolute())
        throw PlatformError("Unable to create directory");
    std::error_code error;
    fs::create_directories(ToPath(path), error);
    return fs::is_directory(ToPath(path), error);
}

std::unique_ptr<OutputFile> LocalFileSystem::CreateFile(const NarrowString& target)
{
    const fs::path targetPath = WrittenThrough(ToPath(target));
    std::error_code error;
    if (target.IsEmpty() || target.At(target.Length()) == kPathSeparator || fs::is_directory(targetPath, error))
        ThrowCannotCreate(target, ReasonText(std::make_error_code(std::errc::is_a_directory)));
    const fs::file_status previous = fs::status(targetPath, error);
    if (IsReadOnly(previous))
        ThrowCannotCreate(target, ReasonText(std::make_error_code(std::errc::permission_denied)));

    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path temporary = TemporaryBeside(targetPath);
        errno = 0;
        if (std::FILE* file = OpenNewFile(temporary)) {
            // The new content keeps the permissions of the file it replaces
            // (an executable stays executable).
            if (fs::is_regular_file(previous))
                fs::permissions(temporary, previous.permissions(), error);
            return std::make_unique<TemporaryOutputFile>(target, targetPath, temporary, file);
        }
        if (errno != EEXIST)
            break;
    }
    const int reason = errno != 0 ? errno : EIO;
    ThrowCannotCreate(target, ReasonText(std::error_code(reason, std::generic_category())));
}

std::string LocalFileSystem::ReadFile(const NarrowString& path) const
{
    const fs::path filePath = ToPath(path);
    std::error_code error;
    if (fs::is_directory(filePath, error))
        error = std::make_error_code(std::errc::is_a_directory);
    std::ifstream in;
    if (!error) {
        errno = 0;
        in.open(filePath, std::ios::binary);
        if (!in)
            error = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    }
    if (error)
        throw PlatformError("Cannot open file \"" + ToUtf8(path) + "\". " + ReasonText(error));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace installer
