#include "ui/logic/recording_downloader.h"

#include "engine/errors.h"

namespace installer {

int RecordingDownloader::Recorded(const NarrowString& url, int result)
{
    if (result <= 0)
        failed_.push_back({url, LastFailure().httpStatus});
    return result;
}

int RecordingDownloader::DownloadFile(const NarrowString& url, const NarrowString& localPath, const FileCheck* check)
{
    try {
        return Recorded(url, Downloader::DownloadFile(url, localPath, check));
    } catch (const PlatformError&) {
        Recorded(url, 0);
        throw;
    }
}

int RecordingDownloader::DownloadToMemory(const NarrowString& url, std::int64_t maxBytes, std::string& body)
{
    return Recorded(url, Downloader::DownloadToMemory(url, maxBytes, body));
}

}  // namespace installer
