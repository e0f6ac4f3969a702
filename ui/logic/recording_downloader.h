#pragma once

#include "engine/downloader.h"

#include <string>
#include <vector>

namespace installer {

// A request that failed: the address asked for and the server's status (0
// when no answer came).
struct FailedRequest {
    NarrowString url;
    int httpStatus = 0;
    friend bool operator==(const FailedRequest&, const FailedRequest&) = default;
};

// The engine's downloader, remembering each request that failed since the
// last Forget, for the log file: every way and site a file or the manifest
// was asked for, as it was asked.
class RecordingDownloader : public Downloader {
public:
    RecordingDownloader(HttpTransfer& http, FileSystem& files, LogFunction addLog, DownloaderOptions options = {});

    const std::vector<FailedRequest>& FailedRequests() const { return failed_; }
    void Forget() { failed_.clear(); }

private:
    std::vector<FailedRequest> failed_;
};

}  // namespace installer
