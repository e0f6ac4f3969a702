#include "engine/file_system.h"

#include <algorithm>
#include <string>
#include <utility>

namespace installer {

bool BufferedOutputFile::Write(const char* data, std::size_t size)
{
    if (failed_)
        return false;
    if (buffer_.size() + size > kFileBuffer && !Flush())
        return false;
    if (size >= kFileBuffer) {
        if (!WriteThrough(data, size, error_)) {
            failed_ = true;
            return false;
        }
    } else {
        // Grows with what comes, up to kFileBuffer: a small file, of which
        // many may be in flight at once, takes little more than its size.
        const std::size_t needed = buffer_.size() + size;
        if (needed > buffer_.capacity())
            buffer_.reserve(std::min(kFileBuffer, std::max(needed, 2 * buffer_.capacity())));
        buffer_.insert(buffer_.end(), data, data + size);
    }
    size_ += static_cast<std::int64_t>(size);
    return true;
}

bool BufferedOutputFile::Flush()
{
    if (failed_)
        return false;
    failed_ = !WriteThrough(buffer_.data(), buffer_.size(), error_);
    buffer_.clear();
    return !failed_;
}

namespace {

// A file read whole into memory, for a file system that cannot map.
class FileInMemory : public MappedFile {
public:
    explicit FileInMemory(std::string bytes) : bytes_(std::move(bytes)) {}
    std::string_view Bytes() const override { return bytes_; }

private:
    std::string bytes_;
};

}  // namespace

std::unique_ptr<MappedFile> FileSystem::MapFile(const NarrowString& path) const
{
    std::string bytes;
    if (!ReadInPieces(path, [&](std::string_view piece) {
            bytes.append(piece);
            return true;
        }))
        return nullptr;
    return std::make_unique<FileInMemory>(std::move(bytes));
}

bool FileSystem::MakeExecutable(const NarrowString& /*path*/) { return true; }

bool FileSystem::RemoveEmptyFolder(const NarrowString& /*path*/) { return false; }

bool FileSystem::RemoveFile(const NarrowString& /*path*/) { return false; }

}  // namespace installer
