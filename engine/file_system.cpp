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

// A name beside the target that no other writer picks.
fs::path TemporaryBeside(const fs::path& target)
{
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    fs::path temporary = target;
    temporary += ".part-" + std::to_string(seed) + "-" + std::to_string(counter++);
    return temporary;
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
    if (path.IsEmpty())
        throw PlatformError("Unable to create directory");
    std::error_code error;
    fs::create_directories(ToPath(path), error);
    return fs::is_directory(ToPath(path), error);
}

std::unique_ptr<OutputFile> LocalFileSystem::CreateFile(const NarrowString& target)
{
    const fs::path targetPath = ToPath(target);
    std::error_code error;
    if (target.IsEmpty() || target.At(target.Length()) == kPathSeparator || fs::is_directory(targetPath, error))
        ThrowCannotCreate(target, ReasonText(std::make_error_code(std::errc::is_a_directory)));

    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path temporary = TemporaryBeside(targetPath);
        errno = 0;
        if (std::FILE* file = OpenNewFile(temporary))
            return std::make_unique<TemporaryOutputFile>(target, targetPath, temporary, file);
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
