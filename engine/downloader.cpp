#include "downloader.h"

#include <memory>
#include <utility>

#include "codepage.h"
#include "paths.h"

namespace installer {

namespace {

// What ends the folder part of a path: a separator, or on Windows the colon
// after a drive letter ("D:KVT.exe").
bool EndsFolder(char c)
{
#if defined(_WIN32)
    return c == kPathSeparator || c == ':';
#else
    return c == kPathSeparator;
#endif
}

}  // namespace

NarrowString ExtractFileFolder(const NarrowString& path)
{
    int last = 0;
    for (int i = path.Length(); i >= 1 && last == 0; --i) {
        if (EndsFolder(path.At(i)))
            last = i;
    }
    if (last > 1 && path.At(last) == kPathSeparator && !EndsFolder(path.At(last - 1)))
        --last;
    NarrowString folder = path.Substring(1, last);
#if defined(_WIN32)
    // A drive root such as "C:\" stands as "C:".
    if (folder.Length() == 3 && Find(folder, PathSeparator()) == 3)
        folder = folder.Substring(1, 2);
#endif
    return folder;
}

std::string EncodeAddress(const NarrowString& url)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string wire;
    for (const char c : ToUtf8(url)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == ' ' || byte >= 0x80) {
            wire += '%';
            wire += kHex[byte >> 4];
            wire += kHex[byte & 0x0F];
        } else {
            wire += c;
        }
    }
    return wire;
}

Downloader::Downloader(HttpTransfer& http, FileSystem& files, LogFunction addLog, std::int64_t maxBytes)
    : http_(http), files_(files), addLog_(std::move(addLog)), maxBytes_(maxBytes)
{
}

bool Downloader::EnsureDirectory(const NarrowString& folder, bool logWanted)
{
    if (files_.DirectoryExists(folder))
        return true;
    files_.ForceDirectories(folder);
    if (files_.DirectoryExists(folder))
        return true;
    if (logWanted && addLog_)
        addLog_(Ansi("Не могу создать директорию - ") + folder);
    return false;
}

// Runs once the answer is known to be a success, never before: a failed
// address leaves the disk untouched.
std::unique_ptr<OutputFile> Downloader::OpenTarget(const NarrowString& localPath)
{
    const NarrowString folder = ExtractFileFolder(localPath);
    // A bare file name lies in the current folder, which exists.
    if (!folder.IsEmpty())
        EnsureDirectory(folder, true);
    return files_.CreateFile(localPath);
}

int Downloader::DownloadFile(const NarrowString& url, const NarrowString& localPath)
{
    if (url.IsEmpty() || localPath.IsEmpty())
        return 0;

    std::unique_ptr<OutputFile> file;
    std::int64_t total = 0;
    const BodySink sink = [&](std::string_view piece) {
        if (!file)
            file = OpenTarget(localPath);
        if (static_cast<std::int64_t>(piece.size()) > maxBytes_ - total)
            return false;
        if (!file->Write(piece.data(), piece.size()))
            return false;
        total += static_cast<std::int64_t>(piece.size());
        return true;
    };

    switch (http_.Get(EncodeAddress(url), sink)) {
    case TransferStatus::kNoSession:
        return -2;
    case TransferStatus::kNotOpened:
        return -1;
    case TransferStatus::kBroken:
        return 0;
    case TransferStatus::kComplete:
        break;
    }
    // An empty answer: the file is opened as for any success (so a file that
    // cannot be created still raises), but nothing is put in place: the
    // previous content, if any, is kept.
    if (!file)
        file = OpenTarget(localPath);
    if (total == 0)
        return 0;
    return file->Commit() ? static_cast<int>(total) : 0;
}

}  // namespace installer
