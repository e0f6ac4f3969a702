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
// last Forget, for the log file.
class RecordingDownloader : public Downloader {
public:
    using Downloader::Downloader;

    int DownloadFile(const NarrowString& url, const NarrowString& localPath, const FileCheck* check) override;
    int DownloadToMemory(const NarrowString& url, std::int64_t maxBytes, std::string& body) override;

    const std::vector<FailedRequest>& FailedRequests() const { return failed_; }
    void Forget() { failed_.clear(); }

private:
    // Records the request when the result tells it failed.
    int Recorded(const NarrowString& url, int result);

    std::vector<FailedRequest> failed_;
};

}  // namespace installer
