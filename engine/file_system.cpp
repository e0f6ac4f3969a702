#include "engine/file_system.h"

#include "engine/codepage.h"
#include "engine/paths.h"
#include "engine/sha256.h"

namespace installer {

namespace {

// The longest name kept whole: a narrow character takes at most 3 bytes of
// UTF-8, and the longest decorated name stays within 255 bytes.
constexpr int kLongestWholeName = 80;
// A shortened name keeps this many characters before its digest.
constexpr int kShortenedName = 60;

// What ends a folder name for the file system: on Windows also '/', and the
// colon of a drive ("D:KVT.exe").
bool EndsFolderName(char c)
{
#if defined(_WIN32)
    return c == '\\' || c == '/' || c == ':';
#else
    return c == kPathSeparator;
#endif
}

}  // namespace

bool BufferedOutputFile::Write(const char* data, std::size_t size)
{
    if (failed_)
        return false;
    if (buffer_.size() + size > kFileBuffer && !Flush())
        return false;
    if (size >= kFileBuffer) {
        if (!WriteThrough(data, size)) {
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
    failed_ = !WriteThrough(buffer_.data(), buffer_.size());
    buffer_.clear();
    return !failed_;
}

bool FileSystem::MakeExecutable(const NarrowString& /*path*/)
{
    return true;
}

PartNames PartNamesFor(const NarrowString& target)
{
    int slash = 0;
    for (int i = target.Length(); i >= 1 && slash == 0; --i) {
        if (EndsFolderName(target.At(i)))
            slash = i;
    }
    const NarrowString folder = target.Substring(1, slash);
    NarrowString name = target.Substring(slash + 1, target.Length() - slash);
    if (name.Length() > kLongestWholeName) {
        Sha256 digest;
        digest.Update(name.Bytes());
        name = name.Substring(1, kShortenedName) + NarrowString("~") + NarrowString(digest.HexDigest().substr(0, 16));
    }
    const NarrowString base = folder + NarrowString(".") + name;
    return {base + NarrowString(".part"), base + NarrowString(".resume")};
}

}  // namespace installer
