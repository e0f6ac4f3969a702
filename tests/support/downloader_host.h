#pragma once

#include <string>
#include <utility>

#include "engine/downloader.h"
#include "engine/install_workflow.h"

namespace installer::testing {

// Stands in for the window's fetching: every download of an installation
// goes to a real Downloader, whose log lines go to the host's AddLog. What
// else a window does is for each test's host to say.
class DownloaderHost : public InstallHost {
public:
    DownloaderHost(HttpTransfer& http, FileSystem& files, DownloaderOptions options = {})
        : downloader_(
              http, files, [this](const NarrowString& line) { AddLog(line); }, std::move(options))
    {
    }

    int DownloadFile(const NarrowString& url, const NarrowString& localPath, const FileCheck* check) override
    {
        return downloader_.DownloadFile(url, localPath, check);
    }
    bool FetchAhead(const NarrowString& url, const NarrowString& localPath, const FileCheck* check) override
    {
        return downloader_.FetchAhead(url, localPath, check);
    }
    void DropAhead() override { downloader_.DropAhead(); }
    int DownloadToMemory(const NarrowString& url, std::int64_t maxBytes, std::string& body) override
    {
        return downloader_.DownloadToMemory(url, maxBytes, body);
    }
    bool SaveFile(const NarrowString& localPath, const std::string& content) override
    {
        return downloader_.SaveFile(localPath, content);
    }
    FailureReason LastDownloadFailure() const override { return downloader_.LastFailure(); }

protected:
    const Downloader& downloader() const { return downloader_; }

private:
    Downloader downloader_;
};

}  // namespace installer::testing
