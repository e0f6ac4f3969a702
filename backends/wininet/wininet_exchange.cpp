#include "backends/wininet/wininet_exchange.h"

#include "backends/win32/wide_text.h"
#include "backends/wininet/wininet_address.h"
#include "backends/wininet/wininet_errors.h"
#include "backends/wininet/wininet_headers.h"

#include <chrono>
#include <memory>
#include <string_view>
#include <utility>

namespace installer::wininet {

namespace {

// The body is read 10 KiB at a time into one buffer kept for the whole body.
constexpr DWORD kReadSize = 10240;
constexpr int kMaxRedirections = 10;
// How long a call whose handle was closed may take to return before it is
// left behind on its thread (Wine's calls do not end when their handle is
// closed, only when their socket gives up).
constexpr auto kAbandonAfter = std::chrono::milliseconds(200);

}  // namespace

void SetNumber(HINTERNET handle, DWORD option, DWORD value)
{
    InternetSetOptionW(handle, option, &value, sizeof value);
}

Exchange::Exchange(HINTERNET internet, const TransferTimeouts& timeouts, TransferReceiver& receiver)
    : internet_(internet), timeouts_(timeouts), receiver_(receiver), stall_(timeouts)
{
}

TransferResult Exchange::Get(const TransferRequest& request)
{
    const std::wstring headers = RequestHeaders(request);
    std::wstring address = Utf8ToWide(request.address);
    // What began over TLS is never followed in the clear.
    const bool secureOnly = IsHttpsAddress(request.address);
    for (int redirections = 0;; ++redirections) {
        Target target;
        // Only the web, also after a redirection.
        if (!Crack(address, target) || (secureOnly && !target.secure))
            return Finish({TransferStatus::kNotOpened, 0, FailureCategory::kRefusedAddress});
        if (const DWORD error = OpenRequest(target); error != 0)
            return Finish(Failed(TransferStatus::kNotOpened, 0, error));
        if (!Send(headers))
            return Finish(Stopped(TransferStatus::kNotOpened, 0));
        const int status = QueryStatus(handles_.Request());
        if (!IsRedirection(status))
            return ReceiveAnswer(status);
        const std::wstring location = QueryText(handles_.Request(), HTTP_QUERY_LOCATION);
        if (redirections == kMaxRedirections || location.empty())
            return Finish({TransferStatus::kNotOpened, status, FailureCategory::kServerStatus});
        address = Combine(address, location);
    }
}

DWORD Exchange::OpenRequest(const Target& target)
{
    HINTERNET connection = InternetConnectW(internet_, target.host.c_str(), target.port, nullptr, nullptr,
                                            INTERNET_SERVICE_HTTP, 0, 0);
    if (!connection)
        return GetLastError();
    // The origin's copy, kept out of the cache; redirections are followed
    // here, where their scheme and number are checked; no cookies kept.
    const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_AUTO_REDIRECT |
                        INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI | INTERNET_FLAG_KEEP_CONNECTION |
                        (target.secure ? INTERNET_FLAG_SECURE : 0);
    HINTERNET request = HttpOpenRequestW(connection, L"GET", target.object.c_str(), nullptr, nullptr, nullptr, flags, 0);
    if (!request) {
        const DWORD error = GetLastError();
        InternetCloseHandle(connection);
        return error;
    }
    handles_.Set(connection, request);
    SetNumber(request, INTERNET_OPTION_RECEIVE_TIMEOUT, static_cast<DWORD>(timeouts_.stallTime.count()));
    return 0;
}

bool Exchange::Send(const std::wstring& headers)
{
    HINTERNET handle = handles_.Request();
    auto sent = std::make_shared<Outcome>();
    return RunCall([handle, headers, sent] {
               sent->ok = HttpSendRequestW(handle, headers.c_str(), static_cast<DWORD>(headers.size()), nullptr, 0);
               if (!sent->ok)
                   sent->error = GetLastError();
           }) &&
           Succeeded(*sent);
}

bool Exchange::Succeeded(const Outcome& outcome)
{
    if (!outcome.ok) {
        callError_ = outcome.error;
        // The receive time-out is the stall time: a call that waited that
        // long was ended by it, whatever WinINet calls the error (Wine
        // calls it a connection that was ended).
        callTimedOut_ = Clock::now() - callStarted_ >= timeouts_.stallTime;
    }
    return outcome.ok;
}

TransferResult Exchange::Stopped(TransferStatus status, int httpStatus) const
{
    if (callError_ == 0)
        return {status, httpStatus, stop_};
    TransferResult result = Failed(status, httpStatus, callError_);
    if (callTimedOut_)
        result.failure = FailureCategory::kTimedOut;
    return result;
}

TransferResult Exchange::ReceiveAnswer(int status)
{
    // An error page is never handed on.
    if (!IsSuccess(status))
        return Finish({TransferStatus::kNotOpened, status, FailureCategory::kServerStatus});
    HINTERNET handle = handles_.Request();
    TransferHead head;
    head.status = status;
    head.contentLength = ParseLength(QueryText(handle, HTTP_QUERY_CONTENT_LENGTH));
    if (status == 206)
        ReadContentRange(WideToUtf8(QueryText(handle, HTTP_QUERY_CONTENT_RANGE)), head);
    // Compressed though the file's own bytes were asked for: whether such a
    // body arrived whole cannot be told here, so it is not taken as the file.
    if (IsEncoded(handle))
        return Finish({TransferStatus::kBroken, status, FailureCategory::kUndecodable});
    if (!Hand([&] { return receiver_.Begin(head); }))
        return Finish({TransferStatus::kBroken, status, FailureCategory::kCancelled});

    auto read = std::make_shared<Outcome>();
    read->buffer.resize(kReadSize);
    for (;;) {
        const bool ran = RunCall([handle, read] {
            read->ok = InternetReadFile(handle, read->buffer.data(), kReadSize, &read->got);
            if (!read->ok)
                read->error = GetLastError();
        });
        // A read error, a stall or a stop.
        if (!ran || !Succeeded(*read))
            return Finish(Stopped(TransferStatus::kBroken, status));
        if (read->got == 0)
            break;
        received_ += read->got;
        if (!Hand([&] { return receiver_.Body(std::string_view(read->buffer.data(), read->got)); }))
            return Finish({TransferStatus::kBroken, status, FailureCategory::kCancelled});
    }
    // WinINet ends a body that breaks off before its announced length
    // without an error.
    if (head.contentLength >= 0 && received_ != head.contentLength)
        return Finish({TransferStatus::kBroken, status, FailureCategory::kConnectionLost});
    return Finish({TransferStatus::kComplete, status});
}

bool Exchange::Hand(const std::function<bool()>& call)
{
    try {
        return call();
    } catch (...) {
        error_ = std::current_exception();
        return false;
    }
}

bool Exchange::KeepPulse()
{
    const Clock::time_point now = Clock::now();
    if (now < nextPulse_)
        return true;
    nextPulse_ = now + kPulseInterval;
    return Hand([&] {
        if (!stall_.Moving(now, received_))
            stop_ = FailureCategory::kTimedOut;
        else if (!receiver_.KeepGoing())
            stop_ = FailureCategory::kCancelled;
        return stop_ == FailureCategory::kNone;
    });
}

bool Exchange::RunCall(std::function<void()> call)
{
    callStarted_ = Clock::now();
    calls_.Start(std::move(call));
    while (!calls_.WaitUntil(nextPulse_)) {
        if (!KeepPulse()) {
            handles_.Close();
            calls_.WaitUntil(Clock::now() + kAbandonAfter);
            return false;
        }
    }
    if (KeepPulse())
        return true;
    handles_.Close();
    return false;
}

TransferResult Exchange::Finish(TransferResult result)
{
    handles_.Close();
    if (error_)
        std::rethrow_exception(error_);
    return result;
}

}  // namespace installer::wininet
