#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/background_sha256.h"
#include "engine/failure_reason.h"
#include "engine/file_system.h"
#include "engine/http_transfer.h"
#include "engine/install_progress.h"
#include "engine/manifest.h"
#include "engine/narrow_string.h"

namespace installer {

class PlatformError;

// The address as it goes on the wire: its UTF-8 bytes, with spaces and bytes
// outside ASCII percent-encoded and everything else left as it is.
std::string EncodeAddress(const NarrowString& url);

// The largest body that DownloadFile accepts.
inline constexpr std::int64_t kMaxDownloadBytes = 1'024'000'000;

struct DownloaderOptions {
    std::int64_t maxBytes = kMaxDownloadBytes;
    // Asked about every kPulseInterval while a transfer runs; false ends the
    // transfer as a broken one.
    std::function<bool()> pulse;
    // Told of the bytes that arrive, of a kept part resumed and of each file
    // placed or found unchanged by DownloadFile; none when nobody watches.
    InstallProgress* progress = nullptr;
};

// Fetches one address into one local file. The previous content of the file
// survives every failure: the body is received beside it and put in its place
// only when complete and, when a check is given, of the listed size and
// SHA-256. With a check, a file already in place with that size and hash is
// not fetched again, and a transfer that breaks off is resumed by the next
// download of the same file.
class Downloader {
public:
    using LogFunction = std::function<void(const NarrowString&)>;

    Downloader(HttpTransfer& http, FileSystem& files, LogFunction addLog, DownloaderOptions options = {});

    // True when the folder exists or could be created; otherwise false, with a
    // log line when one is wanted.
    bool EnsureDirectory(const NarrowString& folder, bool logWanted);

    // -2: no transfer session; -1: the address could not be opened (no
    // connection, a refused scheme, a status other than 2xx), nothing on disk
    // touched; 0: empty arguments, an empty body, or a failure after the
    // answer began (broken, too large, partial content not asked for, not
    // the listed size or hash); otherwise the size of the file now in place.
    // Throws PlatformError when the local file cannot be created.
    int DownloadFile(const NarrowString& url, const NarrowString& localPath, const FileCheck* check = nullptr);

    // The body of a small answer, into memory only: the same results, with a
    // body larger than maxBytes refused (0).
    int DownloadToMemory(const NarrowString& url, std::int64_t maxBytes, std::string& body);

    // Writes content as the whole new content of a file, through its part
    // file. False when it could not be written; throws PlatformError when the
    // file cannot be created.
    bool SaveFile(const NarrowString& localPath, const std::string& content);

    // Why the last DownloadFile, DownloadToMemory or SaveFile failed, also
    // when it raised PlatformError; kNone after one that succeeded.
    const FailureReason& LastFailure() const { return lastFailure_; }

private:
    class FileReceiver;
    struct Attempt;

    Attempt Fetch(const NarrowString& url, const NarrowString& localPath, const FileCheck* check, bool mayResume);
    bool IsInPlace(const NarrowString& localPath, const FileCheck& check);
    // Adds the file's bytes to hash_.
    bool HashFile(const NarrowString& path);
    std::unique_ptr<OutputFile> OpenTarget(const NarrowString& localPath, bool continueKept);
    // Puts a file's new content in place: false when it could not be
    // written (with the reason in lastFailure_).
    bool Commit(OutputFile& file);
    // Records why a file could not be created or replaced, then raises the
    // PlatformError being handled on.
    [[noreturn]] void RaiseCannotCreate(const PlatformError& error, bool folderMade);

    HttpTransfer& http_;
    FileSystem& files_;
    LogFunction addLog_;
    DownloaderOptions options_;
    NarrowString folderKnownToExist_;
    FailureReason lastFailure_;
    // The hash of the file at hand, kept for the whole run: its thread and
    // buffers are made once.
    BackgroundSha256 hash_;
};

}  // namespace installer
