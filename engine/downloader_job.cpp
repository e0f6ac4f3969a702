#include "engine/downloader_job.h"

#include "engine/downloader.h"
#include "engine/downloader_file_receiver.h"
#include "engine/downloader_in_place_checks.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

// The downloader's jobs: made, begun (hashed in place or requested), and
// what each transfer came to.

namespace installer {

Downloader::Job::Job(ConcurrentTransfer& transfers, const NarrowString& address, const NarrowString& path,
                     const FileCheck* given)
    : transfers_(transfers), url(address), localPath(path)
{
    if (given)
        check = *given;
}

Downloader::Job::~Job()
{
    // A running transfer lets go of the receiver before it goes.
    if (running)
        transfers_.Abort(id);
}

std::unique_ptr<Downloader::Job> Downloader::MakeJob(const NarrowString& url, const NarrowString& localPath,
                                                     const FileCheck* check)
{
    auto job = std::make_unique<Job>(*transfers_, url, localPath, check);
    job->id = ++lastId_;
    if (spareHashes_.empty()) {
        job->hash = std::make_unique<BackgroundSha256>();
    } else {
        job->hash = std::move(spareHashes_.back());
        spareHashes_.pop_back();
    }
    return job;
}

std::unique_ptr<Downloader::Job> Downloader::NewJob(const NarrowString& url, const NarrowString& localPath,
                                                    const FileCheck* check)
{
    std::unique_ptr<Job> job = MakeJob(url, localPath, check);
    Begin(*job);
    return job;
}

void Downloader::Begin(Job& job)
{
    const FileCheck* check = job.Check();
    job.done = true;
    if (job.url.IsEmpty() || job.localPath.IsEmpty()) {
        job.attempt = {0, {job.url.IsEmpty() ? FailureCategory::kRefusedAddress : FailureCategory::kBadName}};
        return;
    }
    // A file listed larger than a download may be is never accepted.
    if (check && check->size > options_.maxBytes) {
        job.attempt = {0, {FailureCategory::kTooLarge}};
        return;
    }
    job.done = false;
    if (check) {
        // Another size tells without reading the file. A file behind others
        // in flight is hashed on a thread of the checks; the first, alone,
        // here, as it always was. A link, or a file of more names than its
        // own, counts as changed: placing the new file replaces the name
        // alone, never a file elsewhere.
        const FileFacts facts = files_.Examine(job.localPath);
        if (facts.kind == FileFacts::Kind::kFile && facts.links == 1 && facts.size == check->size) {
            if (std::any_of(ahead_.begin(), ahead_.end(),
                            [](const std::unique_ptr<Job>& other) { return !other->deferred; })) {
                job.checking = true;
                checks_->Submit(job.id, job.localPath, *check);
                return;
            }
            job.hash->Reset();
            if (HashFile(job.localPath, *job.hash) && job.hash->HexDigest() == check->sha256) {
                job.inPlace = true;
                job.done = true;
                return;
            }
        }
    }
    StartAttempt(job);
}

void Downloader::StartAttempt(Job& job)
{
    const FileCheck* check = job.Check();
    BackgroundSha256& hash = *job.hash;
    hash.Reset();
    job.receiver.reset();
    std::int64_t resumeFrom = 0;
    bool keptWhole = false;
    if (check && job.mayResume) {
        // Only a part received for this very size and hash is continued; one
        // received whole with that hash is put in place as it is.
        const std::optional<KeptPart> kept = files_.FindKeptPart(job.localPath);
        if (kept && kept->label == ResumeLabel(*check) && kept->size > 0 && kept->size <= check->size &&
            HashFile(kept->path, hash)) {
            if (kept->size < check->size)
                resumeFrom = kept->size;
            else
                keptWhole = hash.HexDigest() == check->sha256;
        }
        if (resumeFrom == 0)
            hash.Reset();
    }

    job.receiver = std::make_unique<FileReceiver>(*this, job, resumeFrom);
    if (keptWhole) {
        if (job.receiver->OpenNow(true) && job.receiver->file()->Size() == check->size) {
            // A part resumed at its full size: none of it is to be received.
            job.receiver->ResumedWhole(static_cast<std::uint64_t>(check->size));
            job.attempt = {static_cast<int>(check->size)};
            job.done = true;
            return;
        }
        if (job.error) {
            job.done = true;
            return;
        }
        // It could not be continued after all: asked for whole.
        job.receiver = std::make_unique<FileReceiver>(*this, job, 0);
    }
    NoteBeside(job);
    job.running = true;
    transfers_->Start(job.id, {EncodeAddress(job.url), resumeFrom}, *job.receiver);
}

void Downloader::OnEnded(Job& job, const TransferResult& got)
{
    job.running = false;
    job.httpStatus = got.httpStatus;
    FileReceiver& receiver = *job.receiver;
    const FileCheck* check = job.Check();
    Attempt attempt;
    switch (got.status) {
    case TransferStatus::kNoSession:
        attempt = {-2, receiver.Explain(got)};
        break;
    case TransferStatus::kNotOpened:
        // A server that cannot serve the rest of the kept part serves it whole.
        attempt = {-1, receiver.Explain(got), receiver.resumedFrom() > 0 && got.httpStatus == 416};
        break;
    case TransferStatus::kBroken:
        receiver.KeepWhatArrived();
        attempt = {0, receiver.Explain(got), receiver.wrongRange()};
        break;
    case TransferStatus::kComplete: {
        // An empty answer: the file is opened as for any success (so a file
        // that cannot be created still raises), but nothing is put in place:
        // the previous content, if any, is kept.
        if (!receiver.file() && !receiver.OpenNow(false))
            break;
        const std::int64_t size = receiver.file()->Size();
        if (size == 0)
            attempt = {0, {FailureCategory::kUnexpectedAnswer, got.httpStatus}};
        // A resumed file that came out wrong is asked for whole, once.
        else if (check && (size != check->size || job.hash->HexDigest() != check->sha256))
            attempt = {0, {FailureCategory::kCheckMismatch, got.httpStatus}, receiver.resumedFrom() > 0};
        else
            attempt = {static_cast<int>(size)};
        break;
    }
    }
    if (!job.error && attempt.retryFromZero && job.mayResume) {
        job.mayResume = false;
        // Everything the progress heard of this answer comes again.
        if (options_.progress)
            options_.progress->FileRestarted(receiver.toldProgress());
        StartAttempt(job);
        return;
    }
    // A server that refused a connection beside the others, closed it before
    // any answer (WinINet calls that a status of 0), or left it unanswered (a
    // transfer may also wait in the library's queue for a free connection
    // until it times out) is asked once more, alone, and no more files go to
    // it side by side.
    const FailureCategory why = attempt.reason.category;
    if (!job.error && job.beside && got.status == TransferStatus::kNotOpened && got.httpStatus == 0 &&
        (why == FailureCategory::kNoConnection || why == FailureCategory::kConnectionLost ||
         why == FailureCategory::kServerStatus || why == FailureCategory::kTimedOut)) {
        job.retryAlone = true;
        ownLimit_ = 1;
    }
    if (!job.error && why == FailureCategory::kWriteFailed)
        RetryAfterFullDisk(job, attempt.reason.file);
    job.attempt = attempt;
    job.done = true;
    if (attempt.result <= 0)
        job.receiver.reset();
}

}  // namespace installer
