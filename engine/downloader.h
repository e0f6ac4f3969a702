#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "file_system.h"
#include "http_transfer.h"
#include "narrow_string.h"

namespace installer {

// The folder part of a local path: everything before its last separator. A
// trailing separator is dropped unless another one stands before it, so a file
// directly in the root keeps the root as its folder; a bare name has none.
NarrowString ExtractFileFolder(const NarrowString& path);

// The address as it goes on the wire: its UTF-8 bytes, with spaces and bytes
// outside ASCII percent-encoded and everything else left as it is.
std::string EncodeAddress(const NarrowString& url);

// The largest body that DownloadFile accepts.
inline constexpr std::int64_t kMaxDownloadBytes = 1'024'000'000;

// Fetches one address into one local file. The previous content of the file
// survives every failure: the body is received beside it and put in its place
// only when complete.
class Downloader {
public:
    using LogFunction = std::function<void(const NarrowString&)>;

    Downloader(HttpTransfer& http, FileSystem& files, LogFunction addLog,
               std::int64_t maxBytes = kMaxDownloadBytes);

    // True when the folder exists or could be created; otherwise false, with a
    // log line when one is wanted.
    bool EnsureDirectory(const NarrowString& folder, bool logWanted);

    // -2: no transfer session; -1: the address could not be opened (no
    // connection, a refused scheme, a status other than 2xx), nothing on disk
    // touched; 0: empty arguments, an empty body, or a failure after the
    // answer began; otherwise the number of bytes saved. Throws PlatformError
    // when the local file cannot be created.
    int DownloadFile(const NarrowString& url, const NarrowString& localPath);

private:
    std::unique_ptr<OutputFile> OpenTarget(const NarrowString& localPath);

    HttpTransfer& http_;
    FileSystem& files_;
    LogFunction addLog_;
    std::int64_t maxBytes_;
};

}  // namespace installer
