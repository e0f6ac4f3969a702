#include "engine/downloader.h"
#include "engine/downloader_file_receiver.h"
#include "engine/downloader_job.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

// A job taken by DownloadFile: waited for, put in place, and its hash handed
// on; the progress hears of what arrives and of what is placed.

namespace installer {

void Downloader::Placed(std::int64_t size, bool unchanged)
{
    if (options_.progress == nullptr)
        return;
    if (unchanged)
        options_.progress->FileUnchanged(static_cast<std::uint64_t>(size));
    else
        options_.progress->FilePlaced();
}

void Downloader::CountReceived(std::size_t bytes)
{
    receivedBytes_ += static_cast<std::int64_t>(bytes);
    if (options_.progress)
        options_.progress->BodyReceived(bytes);
}

int Downloader::Take(Job& job)
{
    if (job.deferred) {
        job.deferred = false;
        Begin(job);
    }
    WaitFor(job);
    // Refused beside others by a site that has failed for another file
    // since: the next site rather than the same one alone.
    if (job.retryAlone && !job.afterFullDisk && SkipsRetryAlone(job)) {
        job.retryAlone = false;
        job.done = false;
        if (FailOver(job, TransferStatus::kNotOpened, job.attempt))
            WaitFor(job);
        else
            job.done = true;
    }
    if (job.retryAlone)
        RetryAlone(job);
    const int result = Place(job);
    // A full disk met as the last bytes went out, when the part was put in
    // place, is met as while they arrived.
    if (job.retryAlone) {
        RetryAlone(job);
        return Place(job);
    }
    return result;
}

int Downloader::Place(Job& job)
{
    for (const NarrowString& line : job.log) {
        if (addLog_)
            addLog_(line);
    }
    job.log.clear();
    if (job.error) {
        lastFailure_ = job.errorReason;
        // Out of descriptors the disk is not at fault: a failed file.
        if (lastFailure_.category == FailureCategory::kTooManyOpenFiles)
            return 0;
        std::rethrow_exception(job.error);
    }
    if (job.inPlace) {
        // What an earlier download kept of it is of no use any more.
        files_.RemoveKeptPart(job.localPath);
        ForgetObjectParts(job);
        lastFailure_ = {};
        Placed(job.check->size, true);
        return static_cast<int>(job.check->size);
    }
    if (job.attempt.result > 0) {
        OutputFile& file = *job.receiver->file();
        if (!Commit(file)) {
            lastFailure_ = FileFailure(FailureCategory::kWriteFailed, file.LastError(), job.httpStatus);
            RetryAfterFullDisk(job, lastFailure_.file);
            return 0;
        }
        Placed(file.Size(), false);
        ForgetObjectParts(job);
        if (job.onSites && !job.fromKeptWhole && options_.progress) {
            const FetchSite& site = sites_[job.ways.Current().site];
            if (site.mirror)
                options_.progress->ServedByMirror(site.serverFolder);
        }
    }
    lastFailure_ = job.attempt.reason;
    return job.attempt.result;
}

void Downloader::Recycle(std::unique_ptr<Job> job)
{
    if (!job)
        return;
    if (job->running) {
        transfers_->Abort(job->id);
        job->running = false;
    }
    // The part goes before the hash is handed on.
    job->receiver.reset();
    std::unique_ptr<BackgroundSha256> hash = std::move(job->hash);
    job.reset();
    // A few are kept for the files to come; more, after many files were in
    // flight at once, would hold their buffers and threads for nothing.
    if (hash && spareHashes_.size() < kSpareHashes)
        spareHashes_.push_back(std::move(hash));
}

}  // namespace installer
