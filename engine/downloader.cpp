#include "engine/downloader.h"

#include "engine/codepage.h"
#include "engine/downloader_file_receiver.h"
#include "engine/downloader_in_place_checks.h"
#include "engine/downloader_job.h"
#include "engine/downloader_one_at_a_time.h"
#include "engine/downloader_receivers.h"
#include "engine/errors.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The downloader's public operations. Its jobs are begun and their transfers
// judged in downloader_job.cpp, driven side by side in
// downloader_in_flight.cpp, taken and placed in downloader_take.cpp; the
// folders and part files on disk are downloader_local_files.cpp's.

namespace installer {

namespace {

// What a file in flight may hold open at once: its part file and a
// connection of its own (shared over HTTP/2, but counted).
constexpr std::int64_t kDescriptorsPerFile = 2;
// Left for everything else: files in place hashed ahead, labels of kept
// parts, the window's own.
constexpr std::int64_t kDescriptorsSpared = 16;

// Files in flight at most with left descriptors still free; 0: no limit.
int FilesWithin(const std::optional<std::int64_t>& left)
{
    if (!left)
        return 0;
    const std::int64_t files = (*left - kDescriptorsSpared) / kDescriptorsPerFile;
    return static_cast<int>(std::clamp<std::int64_t>(files, 1, std::numeric_limits<int>::max()));
}

}  // namespace

std::string EncodeAddress(const NarrowString& url)
{
    return PercentEncodedUtf8(url, [](unsigned char byte) { return byte != ' ' && byte < 0x80; });
}

Downloader::Downloader(HttpTransfer& http, FileSystem& files, LogFunction addLog, DownloaderOptions options)
    : http_(http), files_(files), addLog_(std::move(addLog)), options_(std::move(options)),
      oneAtATime_(std::make_unique<OneAtATime>(http)), transfers_(http.Concurrent()),
      checks_(std::make_unique<InPlaceChecks>(files))
{
    if (!transfers_)
        transfers_ = oneAtATime_.get();
}

Downloader::~Downloader()
{
    // Every job lets go of its transfer while the transfers still exist.
    ahead_.clear();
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

void Downloader::UseSites(const std::vector<FetchSite>& sites, const NarrowString& storeFolder)
{
    sites_ = sites;
    storeFolder_ = storeFolder;
    ranking_ = SiteRanking(sites.size());
}

int Downloader::DownloadFile(const NarrowString& url, const NarrowString& localPath, const FileCheck* check)
{
    // What leaves by an exception other than PlatformError.
    lastFailure_ = {FailureCategory::kUnknown};
    // The first announced job for this file, which is the first announced of
    // all unless a run began inside another (a click between its files).
    const std::optional<FileCheck> wanted = check ? std::optional<FileCheck>(*check) : std::nullopt;
    const auto found = std::find_if(ahead_.begin(), ahead_.end(), [&](const std::unique_ptr<Job>& announced) {
        return announced->url == url && announced->localPath == localPath && announced->check == wanted;
    });
    std::unique_ptr<Job> job;
    if (found != ahead_.end()) {
        job = std::move(*found);
        ahead_.erase(found);
    } else {
        job = NewJob(url, localPath, check);
    }
    current_ = job.get();
    struct Recycler {
        Recycler(Downloader& downloader, std::unique_ptr<Job>& taken) : owner(downloader), job(taken) {}
        ~Recycler()
        {
            owner.current_ = nullptr;
            owner.Recycle(std::move(job));
        }
        Downloader& owner;
        std::unique_ptr<Job>& job;
        Recycler(const Recycler&) = delete;
        Recycler& operator=(const Recycler&) = delete;
    } recycler(*this, job);
    return Take(*job);
}

bool Downloader::FetchAhead(const NarrowString& url, const NarrowString& localPath, const FileCheck* check)
{
    // Files found changed meanwhile are asked for now.
    CollectChecks(nullptr);
    int limit = transfers_->Limit(EncodeAddress(url));
    if (ownLimit_ > 0)
        limit = std::min(limit, ownLimit_);
    // Every file in flight holds descriptors: counted afresh whenever none
    // of them is, so that those of the process's other work count too.
    if (ahead_.empty())
        descriptorLimit_ = FilesWithin(files_.DescriptorsLeft());
    if (descriptorLimit_ > 0)
        limit = std::min(limit, descriptorLimit_);
    if (static_cast<int>(ahead_.size()) >= std::max(limit, 1))
        return false;
    // One target, one transfer: a file announced already (by a run that
    // another began inside) is fetched again only once that one is taken.
    if (std::any_of(ahead_.begin(), ahead_.end(),
                    [&](const std::unique_ptr<Job>& announced) { return announced->localPath == localPath; }))
        return false;
    ahead_.push_back(NewJob(url, localPath, check));
    return true;
}

void Downloader::DropAhead()
{
    // What the dropped files made and left empty goes too, once every part
    // is gone: the disk is as if they had never been asked for.
    std::vector<FolderChain> chains;
    while (!ahead_.empty()) {
        std::unique_ptr<Job> job = std::move(ahead_.back());
        ahead_.pop_back();
        for (FolderChain& chain : job->foldersMade)
            chains.push_back(std::move(chain));
        if (job->checking)
            checks_->Forget(job->id);
        if (job->running) {
            transfers_->Abort(job->id);
            job->running = false;
            if (job->receiver)
                job->receiver->KeepWhatArrived();
        } else if (job->done && job->attempt.result > 0 && job->receiver) {
            job->receiver->KeepComplete();
        }
        Recycle(std::move(job));
    }
    // Only the folders that exist can go: of a long chain, the shallower ones
    // that CountMissing finds. Each is told by its chain and its place there,
    // and spelt out only to be removed.
    std::vector<std::pair<std::size_t, std::size_t>> folders;
    for (std::size_t chain = 0; chain < chains.size(); ++chain) {
        const std::size_t levels = chains[chain].lengths.size();
        for (std::size_t level = levels > kFoldersOneByOne ? CountMissing(chains[chain]) : 0; level < levels; ++level)
            folders.emplace_back(chain, level);
    }
    const auto length = [&](const std::pair<std::size_t, std::size_t>& folder) {
        return chains[folder.first].lengths[folder.second];
    };
    // Deepest first, so that a folder emptied of its own folders goes too.
    std::sort(folders.begin(), folders.end(), [&](const auto& a, const auto& b) { return length(a) > length(b); });
    bool removed = false;
    for (const auto& folder : folders) {
        const NarrowString path(chains[folder.first].path.Bytes().substr(0, length(folder)));
        removed = files_.RemoveEmptyFolder(path) || removed;
    }
    if (removed)
        folderKnownToExist_ = NarrowString();
}

int Downloader::DownloadToMemory(const NarrowString& url, std::int64_t maxBytes, std::string& body)
{
    body.clear();
    lastFailure_ = {FailureCategory::kUnknown};
    // A run begins with its manifest: its files may go side by side again.
    ownLimit_ = 0;
    limitForRefusal_ = false;
    if (url.IsEmpty()) {
        lastFailure_ = {FailureCategory::kRefusedAddress};
        return 0;
    }
    // With a site to go on to, a late first answer ends the request.
    MemoryReceiver receiver(body, maxBytes, options_.pulse,
                            sites_.size() > 1 ? options_.firstAnswerTimeout : std::chrono::milliseconds(0));
    const TransferResult got = http_.Get({EncodeAddress(url)}, receiver);
    lastFailure_ = receiver.Explain(got);
    int result = 0;
    switch (got.status) {
    case TransferStatus::kNoSession:
        result = -2;
        break;
    case TransferStatus::kNotOpened:
        result = -1;
        break;
    case TransferStatus::kBroken:
        body.clear();
        break;
    case TransferStatus::kComplete:
        lastFailure_ = body.empty() ? FailureReason{FailureCategory::kUnexpectedAnswer, got.httpStatus}
                                    : FailureReason{};
        result = static_cast<int>(body.size());
        break;
    }
    if (result <= 0)
        RequestFailed(url, got.httpStatus);
    return result;
}

bool Downloader::SaveFile(const NarrowString& localPath, const std::string& content)
{
    lastFailure_ = {FailureCategory::kUnknown};
    std::unique_ptr<OutputFile> file;
    try {
        file = OpenTarget(localPath, false, nullptr);
    } catch (const PlatformError&) {
        if (lastFailure_.category == FailureCategory::kTooManyOpenFiles)
            return false;
        throw;
    }
    if (!file->Write(content.data(), content.size()) || !Commit(*file)) {
        lastFailure_ = FileFailure(FailureCategory::kWriteFailed, file->LastError());
        return false;
    }
    lastFailure_ = {};
    return true;
}

}  // namespace installer
