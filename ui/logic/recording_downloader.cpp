#include "ui/logic/recording_downloader.h"

#include <functional>
#include <utility>

namespace installer {

namespace {

// The options, with each failed request told to record as well.
DownloaderOptions Recording(DownloaderOptions options, std::function<void(const NarrowString&, int)> record)
{
    options.requestFailed = [told = std::move(options.requestFailed),
                             record = std::move(record)](const NarrowString& address, int httpStatus) {
        record(address, httpStatus);
        if (told)
            told(address, httpStatus);
    };
    return options;
}

}  // namespace

RecordingDownloader::RecordingDownloader(HttpTransfer& http, FileSystem& files, LogFunction addLog,
                                         DownloaderOptions options)
    : Downloader(http, files, std::move(addLog),
                 Recording(std::move(options), [this](const NarrowString& address, int httpStatus) {
                     failed_.push_back({address, httpStatus});
                 }))
{
}

}  // namespace installer
