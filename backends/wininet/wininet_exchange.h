#pragma once

#include "backends/win32/windows_api.h"

#include "engine/http_transfer.h"
#include "engine/transfer_rules.h"

#include "backends/wininet/wininet_calls.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <wininet.h>

namespace installer::wininet {

struct Target;

void SetNumber(HINTERNET handle, DWORD option, DWORD value);

// One GET: the handles of its current request, the thread of its blocking
// calls, and the receiver's pulse and the stall rule kept while they run.
class Exchange {
public:
    Exchange(HINTERNET internet, const TransferTimeouts& timeouts, TransferReceiver& receiver);

    TransferResult Get(const TransferRequest& request);

private:
    // Opens the connection and the request of one step towards target (the
    // first request or one redirection): 0, or WinINet's error.
    DWORD OpenRequest(const Target& target);

    // Sends the open request; false when it could not be sent (failure_
    // says why) or the transfer was ended meanwhile (stop_ says why).
    bool Send(const std::wstring& headers);

    // True when a call that ran to its end succeeded; otherwise its error
    // is what stops the transfer.
    bool Succeeded(const Outcome& outcome);

    // A transfer that a call's error or a stop ended.
    TransferResult Stopped(TransferStatus status, int httpStatus) const;

    // Hands a successful answer's head and body to the receiver.
    TransferResult ReceiveAnswer(int status);

    // Calls the receiver; what it throws ends the transfer and leaves Get
    // once the handles are closed.
    bool Hand(const std::function<bool()>& call);

    // The receiver's pulse and the stall rule, about every kPulseInterval;
    // false ends the transfer.
    bool KeepPulse();

    // Runs one blocking call while keeping the pulse; false when the
    // transfer was ended meanwhile (the call is then ended by closing its
    // handles, or left behind).
    bool RunCall(std::function<void()> call);

    // What the receiver threw leaves Get once the handles are closed.
    TransferResult Finish(TransferResult result);

    HINTERNET internet_;
    const TransferTimeouts& timeouts_;
    TransferReceiver& receiver_;
    CallThread calls_;
    RequestHandles handles_;
    StallWatch stall_;
    std::int64_t received_ = 0;
    Clock::time_point nextPulse_ = Clock::now();
    std::exception_ptr error_;
    // Why the transfer was stopped: by the stall rule or the receiver's pulse.
    FailureCategory stop_ = FailureCategory::kNone;
    // The error of the last call that failed, and whether it failed by
    // the receive time-out.
    DWORD callError_ = 0;
    bool callTimedOut_ = false;
    Clock::time_point callStarted_{};
};

}  // namespace installer::wininet
