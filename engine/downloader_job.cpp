#include "engine/downloader_job.h"

#include "engine/downloader.h"
#include "engine/downloader_file_receiver.h"
#include "engine/downloader_in_place_checks.h"
#include "engine/server_layout.h"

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
    if (!sites_.empty()) {
        const std::string folder = sites_.front().serverFolder.Bytes() + "/";
        if (url.Bytes().size() > folder.size() && url.Bytes().starts_with(folder)) {
            job->onSites = true;
            job->relative = NarrowString(url.Bytes().substr(folder.size()));
        }
    }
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
        // A file of another size is read too when a listed patch makes the
        // file from some earlier content: its hash tells whether it is one.
        const FileFacts facts = files_.Examine(job.localPath);
        if (facts.kind == FileFacts::Kind::kFile && facts.links == 1 &&
            (facts.size == check->size || (job.onSites && patched_.count(check->sha256) != 0))) {
            if (std::any_of(ahead_.begin(), ahead_.end(),
                            [](const std::unique_ptr<Job>& other) { return !other->deferred; })) {
                job.checking = true;
                checks_->Submit(job.id, job.localPath, *check);
                return;
            }
            job.hash->Reset();
            if (HashFile(job.localPath, *job.hash)) {
                job.inPlaceSha256 = job.hash->HexDigest();
                if (facts.size == check->size && job.inPlaceSha256 == check->sha256) {
                    job.inPlace = true;
                    job.done = true;
                    return;
                }
            }
        }
    }
    StartAttempt(job);
}

void Downloader::StartAttempt(Job& job)
{
    if (!job.waysChosen)
        ChooseWays(job);
    SetPart(job);
    const FileCheck* check = job.PartCheck();
    BackgroundSha256& hash = *job.hash;
    hash.Reset();
    job.receiver.reset();
    std::int64_t resumeFrom = 0;
    bool keptWhole = false;
    if (check && job.mayResume) {
        // Only a part received for this very size and hash is continued; one
        // received whole with that hash is put in place as it is (a patch or
        // copy kept whole is asked for again: it is decoded as it arrives).
        const std::optional<KeptPart> kept = files_.FindKeptPart(job.partTarget);
        if (kept && kept->label == job.partLabel && kept->size > 0 && kept->size <= check->size &&
            (kept->size < check->size || !WayObject(job)) && HashFile(kept->path, hash)) {
            if (kept->size < check->size)
                resumeFrom = kept->size;
            else
                keptWhole = hash.HexDigest() == check->sha256;
        }
        if (resumeFrom == 0)
            hash.Reset();
    }

    job.receiver = std::make_unique<FileReceiver>(*this, job, resumeFrom);
    job.fromKeptWhole = false;
    if (keptWhole) {
        if (job.receiver->OpenNow(true) && job.receiver->file()->Size() == check->size) {
            // A part resumed at its full size: none of it is to be received.
            job.receiver->ResumedWhole(static_cast<std::uint64_t>(check->size));
            job.attempt = {static_cast<int>(check->size)};
            job.fromKeptWhole = true;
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
    job.ways.Ask();
    transfers_->Start(job.id, {EncodeAddress(WayAddress(job)), resumeFrom}, *job.receiver);
}

NarrowString Downloader::WayAddress(const Job& job) const
{
    if (!job.onSites)
        return job.url;
    const FileWays::Step& step = job.ways.Current();
    const NarrowString folder = sites_[step.site].serverFolder + NarrowString("/");
    switch (step.way) {
    case FetchWay::kPatch:
    case FetchWay::kCopy: {
        const StoreObject* object = WayObject(job);
        const char* suffix = step.way == FetchWay::kPatch ? kStorePatchSuffix : kStoreCopySuffix;
        return folder + NarrowString(StoreObjectPath(storeFolder_.Bytes(), object->sha256, suffix));
    }
    case FetchWay::kStore:
        return folder + NarrowString(StoreObjectPath(storeFolder_.Bytes(), job.check->sha256));
    case FetchWay::kPlain:
        break;
    }
    return folder + job.relative;
}

bool Downloader::SkipsRetryAlone(const Job& job) const
{
    return job.onSites && ranking_.HasFailed(job.ways.Current().site) && job.ways.MayAsk() &&
           job.ways.SiteLeft(ranking_);
}

bool Downloader::FailOver(Job& job, TransferStatus status, const Attempt& attempt)
{
    if (!job.onSites || job.error)
        return false;
    const std::optional<WayOutcome> outcome = OutcomeOf(status, attempt.reason.httpStatus, attempt.reason.category);
    if (!outcome)
        return false;
    // A site without the object has not failed; one that failed otherwise
    // is tried last by the files to come. A patch or copy that does not
    // make the file is the publication's, not the site's.
    if (*outcome == WayOutcome::kSiteFailed || (*outcome == WayOutcome::kBadBody && !WayObject(job)))
        ranking_.Failed(job.ways.Current().site);
    const std::int64_t wireBefore = WireSize(job);
    if (!job.ways.After(*outcome, ranking_))
        return false;
    // What the progress heard of the failed way comes again; a part kept
    // of it is told again as the next way goes on from it.
    if (options_.progress && job.receiver && job.receiver->toldProgress() > 0)
        options_.progress->FileRestarted(job.receiver->toldProgress());
    if (options_.progress && WireSize(job) != wireBefore)
        options_.progress->WireSizeChanged(static_cast<std::uint64_t>(wireBefore),
                                           static_cast<std::uint64_t>(WireSize(job)));
    // Refused alone as well as beside others: the site was down, not at
    // its limit of connections, and files go side by side again.
    if (job.retriedAlone && limitForRefusal_) {
        ownLimit_ = 0;
        limitForRefusal_ = false;
    }
    job.retriedAlone = false;
    job.mayResume = true;
    job.beside = false;
    StartAttempt(job);
    return true;
}

void Downloader::OnEnded(Job& job, const TransferResult& got)
{
    job.running = false;
    job.httpStatus = got.httpStatus;
    FileReceiver& receiver = *job.receiver;
    const FileCheck* check = job.PartCheck();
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
        // A patch or copy received right is decoded into the file.
        if (attempt.result > 0 && WayObject(job))
            attempt = DecodeObject(job, attempt);
        break;
    }
    }
    if (attempt.result <= 0)
        RequestFailed(WayAddress(job), got.httpStatus);
    if (!job.error && attempt.retryFromZero && job.mayResume && job.ways.MayAsk()) {
        job.mayResume = false;
        // Everything the progress heard of this answer comes again.
        if (options_.progress)
            options_.progress->FileRestarted(job.receiver->toldProgress());
        StartAttempt(job);
        return;
    }
    // A server that refused a connection beside the others, closed it before
    // any answer (WinINet calls that a status of 0), or left it unanswered (a
    // transfer may also wait in the library's queue for a free connection
    // until it times out) is asked once more, alone, and no more files go to
    // it side by side.
    const FailureCategory why = attempt.reason.category;
    // With sites, the same holds: the refusal may be the server's limit of
    // connections rather than a site that is down, and only a refusal
    // alone sends the file on to the next site, unless its site failed
    // for another file meanwhile.
    if (!job.error && job.beside && got.status == TransferStatus::kNotOpened && got.httpStatus == 0 &&
        (why == FailureCategory::kNoConnection || why == FailureCategory::kConnectionLost ||
         why == FailureCategory::kServerStatus || why == FailureCategory::kTimedOut) &&
        job.ways.MayAsk() && !SkipsRetryAlone(job)) {
        job.retryAlone = true;
        if (ownLimit_ != 1)
            limitForRefusal_ = true;
        ownLimit_ = 1;
    }
    // A full disk is the disk's, whatever site: no other way mends it.
    if (!job.error && why == FailureCategory::kWriteFailed)
        RetryAfterFullDisk(job, attempt.reason.file);
    if (!job.retryAlone && attempt.result <= 0 && FailOver(job, got.status, attempt))
        return;
    job.attempt = attempt;
    job.done = true;
    if (attempt.result <= 0)
        job.receiver.reset();
}

}  // namespace installer
