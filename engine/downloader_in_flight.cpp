#include "engine/downloader.h"
#include "engine/downloader_file_receiver.h"
#include "engine/downloader_in_place_checks.h"
#include "engine/downloader_job.h"
#include "engine/downloader_receivers.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

// The downloader's jobs side by side: which are in flight beside which, the
// retry alone and the files ahead that let go of the disk for it, and the
// waiting for a job while the others' transfers and checks go on.

namespace installer {

bool Downloader::OthersRunning(const Job& job) const
{
    return std::any_of(ahead_.begin(), ahead_.end(),
                       [&](const std::unique_ptr<Job>& other) { return other.get() != &job && other->running; });
}

void Downloader::NoteBeside(Job& job)
{
    const auto note = [&job](Job& other) {
        if (&other != &job && other.running) {
            other.beside = true;
            job.beside = true;
        }
    };
    if (current_)
        note(*current_);
    for (const std::unique_ptr<Job>& other : ahead_)
        note(*other);
}

bool Downloader::OthersFetched(const Job& job) const
{
    return (current_ && current_ != &job) ||
           std::any_of(ahead_.begin(), ahead_.end(),
                       [&](const std::unique_ptr<Job>& other) { return other.get() != &job && !other->deferred; });
}

bool Downloader::RetryAfterFullDisk(Job& job, const PlatformDetail& why)
{
    if (!IsDiskFull(why) || !(job.beside || OthersFetched(job)) || !job.ways.MayAsk())
        return false;
    job.retryAlone = true;
    job.afterFullDisk = true;
    ownLimit_ = 1;
    limitForRefusal_ = false;
    // What the progress heard of this answer comes again.
    if (options_.progress && job.receiver)
        options_.progress->FileRestarted(job.receiver->toldProgress());
    return true;
}

void Downloader::DeferAhead()
{
    for (std::unique_ptr<Job>& job : ahead_) {
        // A file found in place holds nothing.
        if (job->deferred || job->inPlace)
            continue;
        std::unique_ptr<Job> fresh = MakeJob(job->url, job->localPath, job->Check());
        fresh->deferred = true;
        fresh->foldersMade = std::move(job->foldersMade);
        if (job->checking)
            checks_->Forget(job->id);
        if (options_.progress && job->receiver)
            options_.progress->FileRestarted(job->receiver->toldProgress());
        // Its ways are chosen again when it is taken: planned at its listed
        // size meanwhile.
        if (options_.progress && job->waysChosen && job->check && WireSize(*job) != job->check->size)
            options_.progress->WireSizeChanged(static_cast<std::uint64_t>(WireSize(*job)),
                                               static_cast<std::uint64_t>(job->check->size));
        // Its transfer ends and its part goes, then what an earlier run kept
        // for it (a patch's or copy's too).
        const NarrowString object = job->partTarget;
        Recycle(std::exchange(job, std::move(fresh)));
        files_.RemoveKeptPart(job->localPath);
        if (!object.IsEmpty() && object != job->localPath)
            files_.RemoveKeptPart(object);
    }
}

void Downloader::RetryAlone(Job& job)
{
    if (job.afterFullDisk) {
        DeferAhead();
    } else {
        // Once the transfers beside it have ended.
        for (const std::unique_ptr<Job>& other : ahead_) {
            if (!other->deferred)
                WaitFor(*other);
        }
    }
    // No new transfer starts beside it (ownLimit_).
    job.retriedAlone = !job.afterFullDisk;
    job.retryAlone = false;
    job.afterFullDisk = false;
    job.beside = false;
    job.done = false;
    job.receiver.reset();
    StartAttempt(job);
    WaitFor(job);
}

Downloader::Job* Downloader::FindJob(TransferId id, Job& current)
{
    if (current.id == id)
        return &current;
    for (const std::unique_ptr<Job>& job : ahead_) {
        if (job->id == id)
            return job.get();
    }
    return nullptr;
}

void Downloader::CollectChecks(Job* current)
{
    for (const InPlaceChecks::Result& result : checks_->Take()) {
        Job* job = current && current->id == result.id ? current : nullptr;
        for (const std::unique_ptr<Job>& announced : ahead_) {
            if (announced->id == result.id)
                job = announced.get();
        }
        if (!job || !job->checking)
            continue;
        job->checking = false;
        if (result.inPlace) {
            job->inPlace = true;
            job->done = true;
        } else {
            // Another content in place: the base of a patch, if one is listed.
            job->inPlaceSha256 = result.sha256;
            StartAttempt(*job);
        }
    }
}

void Downloader::AwaitCheck(Job& job)
{
    while (job.checking) {
        // The transfers of later files are driven meanwhile: left unread
        // while files in place are hashed, they would stall.
        if (OthersRunning(job)) {
            if (const std::optional<EndedTransfer> ended = transfers_->Next()) {
                if (Job* owner = FindJob(ended->id, job))
                    OnEnded(*owner, ended->result);
            }
        } else {
            checks_->Await(kPulseInterval);
        }
        CollectChecks(&job);
        // Cancelled meanwhile: its transfer, asked for now, ends at once.
        if (job.checking && !Pulse(options_.pulse)) {
            checks_->Forget(job.id);
            job.checking = false;
            StartAttempt(job);
        }
    }
}

void Downloader::WaitFor(Job& job)
{
    while (!job.done) {
        CollectChecks(&job);
        if (job.checking)
            AwaitCheck(job);
        if (job.done)
            break;
        const std::optional<EndedTransfer> ended = transfers_->Next();
        if (!ended) {
            // Nothing is in flight that could end it.
            job.running = false;
            job.attempt = {-2, {FailureCategory::kNoSession}};
            job.done = true;
            break;
        }
        if (Job* owner = FindJob(ended->id, job))
            OnEnded(*owner, ended->result);
    }
}

}  // namespace installer
