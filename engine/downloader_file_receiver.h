#pragma once

#include "engine/downloader.h"
#include "engine/downloader_job.h"
#include "engine/downloader_receivers.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

// The downloader's receiver of a file's answer, into its part file; only the
// downloader's files include this.

namespace installer {

// Names the size and hash that a kept part was received for.
inline std::string ResumeLabel(const FileCheck& check) { return std::to_string(check.size) + " " + check.sha256; }

// Receives one answer into the part file of what the job's way receives
// (the file, or a patch or copy of it), hashing as it goes when that has a
// check. Never throws: what receiving raises is kept in the
// job.
class Downloader::FileReceiver : public ExplainingReceiver {
public:
    FileReceiver(Downloader& owner, Job& job, std::int64_t resumeFrom)
        : owner_(owner), job_(job), check_(job.PartCheck()), resumeFrom_(resumeFrom),
          clock_(owner.sites_.size() > 1 ? owner.options_.firstAnswerTimeout : std::chrono::milliseconds(0))
    {
    }

    bool Begin(const TransferHead& head) override
    {
        clock_.Answered();
        try {
            return Accept(head);
        } catch (...) {
            Raised();
            return Refuse(FailureCategory::kCancelled);
        }
    }

    bool Body(std::string_view piece) override
    {
        owner_.CountReceived(piece.size());
        toldProgress_ += piece.size();
        const std::int64_t size = file_->Size() + static_cast<std::int64_t>(piece.size());
        if (check_ && size > check_->size) {
            // The answer runs past the file's end: none of its bytes can be
            // trusted, and a range that ran past asks for the whole file.
            overran_ = true;
            wrongRange_ = resumeFrom_ > 0;
            return Refuse(FailureCategory::kCheckMismatch);
        }
        if (size > owner_.options_.maxBytes)
            return Refuse(FailureCategory::kTooLarge);
        if (!file_->Write(piece.data(), piece.size()))
            return Refuse(FailureCategory::kWriteFailed, file_->LastError());
        if (check_)
            job_.hash->Update(piece);
        return true;
    }

    bool KeepGoing() override
    {
        // With another site to go to, a server that has not answered in
        // time is not waited for (the clock starts as the transfer does).
        if (!clock_.InTime())
            return Refuse(FailureCategory::kTimedOut);
        try {
            return Pulse(owner_.options_.pulse);
        } catch (...) {
            Raised();
            return false;
        }
    }

    // Opens the part of an answer without a body, or a kept part complete
    // already; false when that raised.
    bool OpenNow(bool continueKept)
    {
        try {
            file_ = owner_.OpenPart(job_, continueKept);
            return true;
        } catch (...) {
            Raised();
            return false;
        }
    }

    // After a broken transfer: what arrived of a checked file is kept for
    // the next download to resume, only when every byte of it came in an
    // answer that kept to its range; otherwise the part goes.
    void KeepWhatArrived()
    {
        if (file_ && check_ && !wrongRange_ && !overran_ && file_->Size() > 0 && file_->Size() < check_->size)
            file_->KeepForResume(job_.partLabel);
    }

    // A checked file received whole and found right, but not to be put in
    // place: kept with its label, for the next download to place.
    void KeepComplete()
    {
        if (file_ && check_)
            file_->KeepForResume(job_.partLabel);
    }

    std::int64_t resumedFrom() const { return resumeFrom_; }
    // What the progress heard of this answer: the kept part it went on from
    // and the bytes that arrived.
    std::uint64_t toldProgress() const { return toldProgress_; }
    // Bytes the progress heard of for this file by another receiver (a
    // patch or copy it was decoded from), told again if it is restarted.
    void AlsoTold(std::uint64_t bytes) { toldProgress_ += bytes; }
    // A kept part that is the whole file, told to the progress as resumed
    // at its full size.
    void ResumedWhole(std::uint64_t size)
    {
        if (owner_.options_.progress) {
            owner_.options_.progress->PartResumed(size);
            toldProgress_ += size;
        }
    }
    bool wrongRange() const { return wrongRange_; }
    std::unique_ptr<OutputFile>& file() { return file_; }

private:
    bool Accept(const TransferHead& head)
    {
        if (head.status == 206) {
            // Partial content is only ever the rest of a kept part, announced
            // as that rest, to its end.
            if (resumeFrom_ == 0)
                return Refuse(FailureCategory::kUnexpectedAnswer);
            if (head.rangeStart != resumeFrom_ || (check_ && head.rangeTotal != check_->size) ||
                (check_ && head.contentLength >= 0 && head.contentLength != check_->size - resumeFrom_)) {
                wrongRange_ = true;
                return Refuse(FailureCategory::kUnexpectedAnswer);
            }
        } else if (resumeFrom_ > 0) {
            // The range was ignored: the whole file follows.
            resumeFrom_ = 0;
            job_.hash->Reset();
        }
        if (head.contentLength > owner_.options_.maxBytes - resumeFrom_)
            return Refuse(FailureCategory::kTooLarge);
        file_ = owner_.OpenPart(job_, resumeFrom_ > 0);
        if (file_->Size() != resumeFrom_) {
            wrongRange_ = true;
            return Refuse(FailureCategory::kUnexpectedAnswer);
        }
        if (resumeFrom_ > 0 && owner_.options_.progress) {
            owner_.options_.progress->PartResumed(static_cast<std::uint64_t>(resumeFrom_));
            toldProgress_ += static_cast<std::uint64_t>(resumeFrom_);
        }
        return true;
    }

    void Raised()
    {
        job_.error = std::current_exception();
        job_.errorReason = owner_.lastFailure_;
    }

    Downloader& owner_;
    Job& job_;
    const FileCheck* check_;
    std::int64_t resumeFrom_;
    AnswerClock clock_;
    bool wrongRange_ = false;
    bool overran_ = false;
    std::uint64_t toldProgress_ = 0;
    std::unique_ptr<OutputFile> file_;
};

}  // namespace installer
