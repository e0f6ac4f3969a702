#pragma once

#include "engine/failure_reason.h"
#include "engine/http_transfer.h"
#include "engine/transfer_rules.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The downloader's own receivers of an answer, and the pulse they ask; only
// the downloader's files include this.

namespace installer {

// True when nobody asks, or the pulse says go on.
inline bool Pulse(const std::function<bool()>& pulse) { return !pulse || pulse(); }

// How long a request may go without an answer from its start (the first
// pulse): forever when zero.
class AnswerClock {
public:
    explicit AnswerClock(std::chrono::milliseconds within) : within_(within) {}
    void Answered() { answered_ = true; }
    // False once the answer is late.
    bool InTime()
    {
        if (answered_ || within_.count() <= 0)
            return true;
        const Clock::time_point now = Clock::now();
        if (!askedAt_)
            askedAt_ = now;
        return now - *askedAt_ < within_;
    }

private:
    using Clock = std::chrono::steady_clock;
    std::chrono::milliseconds within_;
    bool answered_ = false;
    std::optional<Clock::time_point> askedAt_;
};

// A receiver that keeps why it refused an answer.
class ExplainingReceiver : public TransferReceiver {
public:
    // Why a transfer that did not complete ended: the receiver's reason when
    // it refused the answer, else the transfer's own; from a transfer that
    // tells none, what its status and the server's say.
    FailureReason Explain(const TransferResult& got) const
    {
        if (refusal_ != FailureCategory::kNone)
            return FileFailure(refusal_, fileError_, got.httpStatus);
        if (got.failure != FailureCategory::kNone)
            return {got.failure, got.httpStatus, got.detail};
        if (got.status == TransferStatus::kNoSession)
            return {FailureCategory::kNoSession};
        if (got.httpStatus != 0 && !IsSuccess(got.httpStatus))
            return {FailureCategory::kServerStatus, got.httpStatus};
        return {FailureCategory::kUnknown, got.httpStatus};
    }

protected:
    // Refuses the answer for this reason: returns false.
    bool Refuse(FailureCategory reason, PlatformDetail fileError = {})
    {
        refusal_ = reason;
        fileError_ = std::move(fileError);
        return false;
    }

private:
    FailureCategory refusal_ = FailureCategory::kNone;
    PlatformDetail fileError_;
};

// Keeps a small answer in memory.
class MemoryReceiver : public ExplainingReceiver {
public:
    // answerWithin: a request with no answer within it fails (time-out).
    MemoryReceiver(std::string& body, std::int64_t maxBytes, const std::function<bool()>& pulse,
                   std::chrono::milliseconds answerWithin = std::chrono::milliseconds(0))
        : body_(body), maxBytes_(maxBytes), pulse_(pulse), clock_(answerWithin)
    {
    }

    bool Begin(const TransferHead& head) override
    {
        clock_.Answered();
        // Partial content was not asked for; a body announced too large is
        // refused before any of it is kept.
        if (head.status == 206)
            return Refuse(FailureCategory::kUnexpectedAnswer);
        if (head.contentLength > maxBytes_)
            return Refuse(FailureCategory::kTooLarge);
        // Room for the announced body at once: a growing copy would hold
        // up to twice as much, and half of it twice over while it grows.
        if (head.contentLength > 0)
            body_.reserve(static_cast<std::size_t>(head.contentLength));
        return true;
    }

    bool Body(std::string_view piece) override
    {
        if (static_cast<std::int64_t>(piece.size()) > maxBytes_ - static_cast<std::int64_t>(body_.size()))
            return Refuse(FailureCategory::kTooLarge);
        body_.append(piece);
        return true;
    }

    bool KeepGoing() override { return clock_.InTime() ? Pulse(pulse_) : Refuse(FailureCategory::kTimedOut); }

private:
    std::string& body_;
    std::int64_t maxBytes_;
    const std::function<bool()>& pulse_;
    AnswerClock clock_;
};

}  // namespace installer
