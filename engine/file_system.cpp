#include "engine/file_system.h"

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
        if (buffer_.capacity() < kFileBuffer)
            buffer_.reserve(kFileBuffer);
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

bool FileSystem::MakeExecutable(const NarrowString& /*path*/) { return true; }

}  // namespace installer
