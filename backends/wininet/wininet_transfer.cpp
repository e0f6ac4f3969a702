#include "backends/wininet/wininet_transfer.h"

#include "backends/win32/windows_api.h"

#include <wininet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/transfer_rules.h"
#include "backends/win32/wide_text.h"

namespace installer {

namespace {

using Clock = std::chrono::steady_clock;

// The body is read 10 KiB at a time into one buffer kept for the whole body.
constexpr DWORD kReadSize = 10240;
constexpr int kMaxRedirections = 10;
// How long a call whose handle was closed may take to return before it is
// left behind on its thread (Wine's calls do not end when their handle is
// closed, only when their socket gives up).
constexpr auto kAbandonAfter = std::chrono::milliseconds(200);

bool IsRedirection(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Runs the blocking calls of one transfer, one at a time, on a thread of its
// own. The thread ends when the object goes; a call that is still blocked
// then finishes on its own, touching only what it shares.
class CallThread {
public:
    CallThread() : shared_(std::make_shared<Shared>())
    {
        std::thread([shared = shared_] { Run(*shared); }).detach();
    }

    ~CallThread()
    {
        std::lock_guard lock(shared_->mutex);
        shared_->quit = true;
        shared_->wake.notify_all();
    }

    CallThread(const CallThread&) = delete;
    CallThread& operator=(const CallThread&) = delete;

    void Start(std::function<void()> call)
    {
        std::lock_guard lock(shared_->mutex);
        shared_->call = std::move(call);
        shared_->done = false;
        shared_->wake.notify_all();
    }

    // True once the call has returned.
    bool WaitUntil(Clock::time_point deadline)
    {
        std::unique_lock lock(shared_->mutex);
        return shared_->wake.wait_until(lock, deadline, [this] { return shared_->done; });
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::function<void()> call;
        bool done = true;
        bool quit = false;
    };

    static void Run(Shared& shared)
    {
        std::unique_lock lock(shared.mutex);
        for (;;) {
            shared.wake.wait(lock, [&shared] { return shared.quit || shared.call; });
            if (!shared.call)
                return;
            const std::function<void()> call = std::move(shared.call);
            shared.call = nullptr;
            lock.unlock();
            call();
            lock.lock();
            shared.done = true;
            shared.wake.notify_all();
        }
    }

    std::shared_ptr<Shared> shared_;
};

// What a call hands back; shared with the call's thread.
struct Outcome {
    BOOL ok = FALSE;
    // WinINet's error when the call failed.
    DWORD error = 0;
    DWORD got = 0;
    std::vector<char> buffer;
};

// The connection and request handles of one step of a GET (the first
// request or one redirection), closed together; closing them also ends a
// call that blocks on them.
class RequestHandles {
public:
    ~RequestHandles() { Close(); }
    void Set(HINTERNET connection, HINTERNET request)
    {
        Close();
        connection_ = connection;
        request_ = request;
    }
    HINTERNET Request() const { return request_; }
    void Close()
    {
        if (request_)
            InternetCloseHandle(request_);
        if (connection_)
            InternetCloseHandle(connection_);
        request_ = nullptr;
        connection_ = nullptr;
    }

private:
    HINTERNET connection_ = nullptr;
    HINTERNET request_ = nullptr;
};

// A header of the answer as text; empty when it is absent.
// The value of the header's occurrence number index (0: the first); empty
// when there is no such occurrence.
std::wstring QueryText(HINTERNET request, DWORD what, DWORD index = 0)
{
    DWORD size = 0;
    DWORD at = index;
    HttpQueryInfoW(request, what, nullptr, &size, &at);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
        return {};
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    at = index;
    if (!HttpQueryInfoW(request, what, text.data(), &size, &at))
        return {};
    text.resize(size / sizeof(wchar_t));
    return text;
}

// True when any Content-Encoding header names something other than identity.
bool IsEncoded(HINTERNET request)
{
    for (DWORD index = 0;; ++index) {
        const std::wstring encoding = QueryText(request, HTTP_QUERY_CONTENT_ENCODING, index);
        if (encoding.empty())
            return false;
        if (!IsIdentityEncoding(WideToUtf8(encoding)))
            return true;
    }
}

int QueryStatus(HINTERNET request)
{
    DWORD status = 0;
    DWORD size = sizeof status;
    DWORD index = 0;
    if (!HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, &index))
        return 0;
    return static_cast<int>(status);
}

std::int64_t ParseLength(const std::wstring& text)
{
    if (text.empty() || text.size() > 18)
        return -1;
    std::int64_t value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return -1;
        value = value * 10 + (c - L'0');
    }
    return value;
}

// An address of a redirection, made absolute against the address it came from.
std::wstring Combine(const std::wstring& base, const std::wstring& location)
{
    DWORD size = 0;
    InternetCombineUrlW(base.c_str(), location.c_str(), nullptr, &size, ICU_NO_ENCODE);
    if (size == 0)
        return {};
    std::wstring combined(size, L'\0');
    if (!InternetCombineUrlW(base.c_str(), location.c_str(), combined.data(), &size, ICU_NO_ENCODE))
        return {};
    combined.resize(size);
    return combined;
}

// The parts of an address that a request needs.
struct Target {
    bool secure = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring object;  // path and query, without a fragment
};

bool Crack(const std::wstring& address, Target& target)
{
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = 1;
    parts.dwUrlPathLength = 1;
    parts.dwExtraInfoLength = 1;
    if (!InternetCrackUrlW(address.c_str(), static_cast<DWORD>(address.size()), 0, &parts))
        return false;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return false;
    target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target.port = parts.nPort;
    target.object.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    target.object = target.object.substr(0, target.object.find(L'#'));
    if (target.object.empty())
        target.object = L"/";
    return !target.host.empty();
}

void SetNumber(HINTERNET handle, DWORD option, DWORD value)
{
    InternetSetOptionW(handle, option, &value, sizeof value);
}

// The category of an error of WinINet's.
FailureCategory CategoryOf(DWORD error)
{
    switch (error) {
    case ERROR_INTERNET_INVALID_URL:
    case ERROR_INTERNET_UNRECOGNIZED_SCHEME:
        return FailureCategory::kRefusedAddress;
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
    case ERROR_INTERNET_CANNOT_CONNECT:
    case ERROR_INTERNET_SERVER_UNREACHABLE:
    case ERROR_INTERNET_PROXY_SERVER_UNREACHABLE:
        return FailureCategory::kNoConnection;
    case ERROR_INTERNET_TIMEOUT:
        return FailureCategory::kTimedOut;
    case ERROR_INTERNET_CONNECTION_ABORTED:
    case ERROR_INTERNET_CONNECTION_RESET:
    case ERROR_HTTP_INVALID_SERVER_RESPONSE:
        return FailureCategory::kConnectionLost;
    case ERROR_INTERNET_INVALID_CA:
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case ERROR_INTERNET_SEC_CERT_ERRORS:
    case ERROR_INTERNET_SEC_CERT_NO_REV:
    case ERROR_INTERNET_SEC_CERT_REV_FAILED:
    case ERROR_INTERNET_SEC_CERT_REVOKED:
    case ERROR_INTERNET_SEC_INVALID_CERT:
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
        return FailureCategory::kCertificate;
    default:
        return FailureCategory::kUnknown;
    }
}

// WinINet's error as a failure: its category, code and the system's words.
TransferResult Failed(TransferStatus status, int httpStatus, DWORD error)
{
    return {status, httpStatus, CategoryOf(error), {error, SystemErrorText(error, L"wininet.dll")}};
}

// What the request asks for besides the address.
std::wstring RequestHeaders(const TransferRequest& request)
{
    std::wstring headers = L"Cache-Control: no-cache\r\nPragma: no-cache\r\n";
    // The file's own bytes: WinINet would decode gzip and deflate but not
    // tell when such a body breaks off early, while a plain body is held
    // against its announced length. A body compressed all the same is
    // refused (ReceiveAnswer).
    if (request.rangeFrom > 0)
        headers += L"Range: bytes=" + std::to_wstring(request.rangeFrom) + L"-\r\n";
    else
        headers += L"Accept-Encoding: identity\r\n";
    return headers;
}

// One GET: the handles of its current request, the thread of its blocking
// calls, and the receiver's pulse and the stall rule kept while they run.
class Exchange {
public:
    Exchange(HINTERNET internet, const TransferTimeouts& timeouts, TransferReceiver& receiver)
        : internet_(internet), timeouts_(timeouts), receiver_(receiver), stall_(timeouts)
    {
    }

    TransferResult Get(const TransferRequest& request)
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

private:
    // Opens the connection and the request of one step towards target (the
    // first request or one redirection): 0, or WinINet's error.
    DWORD OpenRequest(const Target& target)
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
        HINTERNET request = HttpOpenRequestW(connection, L"GET", target.object.c_str(), nullptr, nullptr, nullptr,
                                             flags, 0);
        if (!request) {
            const DWORD error = GetLastError();
            InternetCloseHandle(connection);
            return error;
        }
        handles_.Set(connection, request);
        SetNumber(request, INTERNET_OPTION_RECEIVE_TIMEOUT, static_cast<DWORD>(timeouts_.stallTime.count()));
        return 0;
    }

    // Sends the open request; false when it could not be sent (failure_
    // says why) or the transfer was ended meanwhile (stop_ says why).
    bool Send(const std::wstring& headers)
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

    // True when a call that ran to its end succeeded; otherwise its error
    // is what stops the transfer.
    bool Succeeded(const Outcome& outcome)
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

    // A transfer that a call's error or a stop ended.
    TransferResult Stopped(TransferStatus status, int httpStatus) const
    {
        if (callError_ == 0)
            return {status, httpStatus, stop_};
        TransferResult result = Failed(status, httpStatus, callError_);
        if (callTimedOut_)
            result.failure = FailureCategory::kTimedOut;
        return result;
    }

    // Hands a successful answer's head and body to the receiver.
    TransferResult ReceiveAnswer(int status)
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

    // Calls the receiver; what it throws ends the transfer and leaves Get
    // once the handles are closed.
    bool Hand(const std::function<bool()>& call)
    {
        try {
            return call();
        } catch (...) {
            error_ = std::current_exception();
            return false;
        }
    }

    // The receiver's pulse and the stall rule, about every kPulseInterval;
    // false ends the transfer.
    bool KeepPulse()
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

    // Runs one blocking call while keeping the pulse; false when the
    // transfer was ended meanwhile (the call is then ended by closing its
    // handles, or left behind).
    bool RunCall(std::function<void()> call)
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

    // What the receiver threw leaves Get once the handles are closed.
    TransferResult Finish(TransferResult result)
    {
        handles_.Close();
        if (error_)
            std::rethrow_exception(error_);
        return result;
    }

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

}  // namespace

// A GET side by side with others, run on a thread of its own. Its
// receiver's calls are handed to the thread that drives the transfers
// (Next), which makes them and hands the answer back; an aborted GET's calls
// are answered false without reaching the receiver.
struct WinInetTransfer::Worker {
    TransferId id = 0;
    // Touched by the driving thread only.
    TransferReceiver* receiver = nullptr;
    std::thread thread;
    // Under the session's mutex: the call the worker waits on, and its answer.
    std::function<bool()> call;
    bool answered = false;
    bool answer = false;
    bool aborted = false;
    bool finished = false;
    TransferResult result;
    std::exception_ptr error;
};

struct WinInetTransfer::Session {
    HINTERNET internet = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::unique_ptr<Worker>> workers;
    // Aborted GETs whose threads have not ended yet.
    std::vector<std::unique_ptr<Worker>> abandoned;

    ~Session()
    {
        {
            const std::lock_guard lock(mutex);
            for (const std::unique_ptr<Worker>& worker : workers)
                Refuse(*worker);
        }
        changed.notify_all();
        for (std::vector<std::unique_ptr<Worker>>* list : {&workers, &abandoned}) {
            for (const std::unique_ptr<Worker>& worker : *list) {
                if (worker->thread.joinable())
                    worker->thread.join();
            }
        }
        if (internet)
            InternetCloseHandle(internet);
    }

    // Under the mutex: the worker's calls are answered false from now on.
    static void Refuse(Worker& worker)
    {
        worker.aborted = true;
        if (worker.call) {
            worker.call = nullptr;
            worker.answer = false;
            worker.answered = true;
        }
    }

    // On the worker's thread: has the driving thread make the call, and
    // waits for its answer.
    bool Ask(Worker& worker, std::function<bool()> call)
    {
        std::unique_lock lock(mutex);
        if (worker.aborted)
            return false;
        worker.call = std::move(call);
        worker.answered = false;
        changed.notify_all();
        changed.wait(lock, [&] { return worker.answered; });
        return worker.answer;
    }

    // Ends the threads of aborted GETs that have finished.
    void Reap()
    {
        std::vector<std::unique_ptr<Worker>> done;
        {
            const std::lock_guard lock(mutex);
            const auto finished =
                std::stable_partition(abandoned.begin(), abandoned.end(),
                                      [](const std::unique_ptr<Worker>& worker) { return !worker->finished; });
            std::move(finished, abandoned.end(), std::back_inserter(done));
            abandoned.erase(finished, abandoned.end());
        }
        for (const std::unique_ptr<Worker>& worker : done) {
            if (worker->thread.joinable())
                worker->thread.join();
        }
    }
};

namespace {

// The receiver a worker's GET sees: every call goes to the driving thread.
class RelayedReceiver : public TransferReceiver {
public:
    using Ask = std::function<bool(std::function<bool(TransferReceiver&)>)>;
    explicit RelayedReceiver(Ask ask) : ask_(std::move(ask)) {}

    bool Begin(const TransferHead& head) override
    {
        return ask_([&head](TransferReceiver& receiver) { return receiver.Begin(head); });
    }
    bool Body(std::string_view piece) override
    {
        return ask_([piece](TransferReceiver& receiver) { return receiver.Body(piece); });
    }
    bool KeepGoing() override
    {
        return ask_([](TransferReceiver& receiver) { return receiver.KeepGoing(); });
    }

private:
    Ask ask_;
};

}  // namespace

WinInetTransfer::WinInetTransfer(WinInetTransferOptions options, TransferLimits limits)
    : options_(options), limits_(limits), session_(std::make_unique<Session>())
{
    limits_.connections = std::max(limits_.connections, 1);
    if (limits_.connections > 1) {
        // For the whole process, before the session: as many connections to
        // one server as transfers run side by side.
        const DWORD connections = static_cast<DWORD>(limits_.connections);
        SetNumber(nullptr, INTERNET_OPTION_MAX_CONNS_PER_SERVER, connections);
        SetNumber(nullptr, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER, connections);
    }
    // No agent (no User-Agent header at all); the system's proxy settings;
    // synchronous calls.
    session_->internet = InternetOpenW(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!session_->internet)
        return;
    SetNumber(session_->internet, INTERNET_OPTION_CONNECT_TIMEOUT,
              static_cast<DWORD>(options_.timeouts.connect.count()));
    // A read that gets nothing at all for the stall time could not keep the
    // stall rule anyway; this also ends a call that a closed handle did not.
    SetNumber(session_->internet, INTERNET_OPTION_RECEIVE_TIMEOUT,
              static_cast<DWORD>(options_.timeouts.stallTime.count()));
    // HTTP/2 over https where the system has it; a system without it (Wine)
    // refuses the option and speaks HTTP/1.1.
    if (limits_.connections > 1)
        SetNumber(session_->internet, INTERNET_OPTION_ENABLE_HTTP_PROTOCOL, HTTP_PROTOCOL_FLAG_HTTP2);
}

WinInetTransfer::~WinInetTransfer() = default;

TransferResult WinInetTransfer::Get(const TransferRequest& request, TransferReceiver& receiver)
{
    if (!session_->internet)
        return {TransferStatus::kNoSession, 0, FailureCategory::kNoSession};
    if (!HasWebScheme(request.address))
        return {TransferStatus::kNotOpened, 0, FailureCategory::kRefusedAddress};
    return Exchange(session_->internet, options_.timeouts, receiver).Get(request);
}

int WinInetTransfer::Limit(std::string_view) const { return limits_.connections; }

void WinInetTransfer::Start(TransferId id, const TransferRequest& request, TransferReceiver& receiver)
{
    Session& session = *session_;
    session.Reap();
    auto worker = std::make_unique<Worker>();
    worker->id = id;
    worker->receiver = &receiver;
    Worker& running = *worker;
    if (!session.internet || !HasWebScheme(request.address)) {
        running.result = !session.internet
                             ? TransferResult{TransferStatus::kNoSession, 0, FailureCategory::kNoSession}
                             : TransferResult{TransferStatus::kNotOpened, 0, FailureCategory::kRefusedAddress};
        running.finished = true;
    } else {
        running.thread =
            std::thread([&session, &running, request, internet = session.internet, timeouts = &options_.timeouts] {
                RelayedReceiver relay([&](std::function<bool(TransferReceiver&)> call) {
                    return session.Ask(running, [&running, call = std::move(call)] { return call(*running.receiver); });
                });
                TransferResult result;
                std::exception_ptr error;
                try {
                    result = Exchange(internet, *timeouts, relay).Get(request);
                } catch (...) {
                    error = std::current_exception();
                }
                {
                    const std::lock_guard lock(session.mutex);
                    running.result = result;
                    if (!running.error)
                        running.error = error;
                    running.finished = true;
                }
                session.changed.notify_all();
            });
    }
    const std::lock_guard lock(session.mutex);
    session.workers.push_back(std::move(worker));
}

std::optional<EndedTransfer> WinInetTransfer::Next()
{
    Session& session = *session_;
    std::unique_lock lock(session.mutex);
    for (;;) {
        if (session.workers.empty())
            return std::nullopt;
        bool progressed = false;
        for (auto at = session.workers.begin(); at != session.workers.end(); ++at) {
            Worker& worker = **at;
            if (worker.call) {
                // The receiver's call, made here, with the mutex let go.
                const std::function<bool()> call = std::move(worker.call);
                worker.call = nullptr;
                lock.unlock();
                bool answer = false;
                std::exception_ptr error;
                try {
                    answer = call();
                } catch (...) {
                    error = std::current_exception();
                }
                lock.lock();
                if (error)
                    worker.error = error;
                worker.answer = answer;
                worker.answered = true;
                session.changed.notify_all();
                progressed = true;
                break;
            }
            if (worker.finished) {
                std::unique_ptr<Worker> done = std::move(*at);
                session.workers.erase(at);
                lock.unlock();
                if (done->thread.joinable())
                    done->thread.join();
                if (done->error)
                    std::rethrow_exception(done->error);
                return EndedTransfer{done->id, done->result};
            }
        }
        if (!progressed)
            session.changed.wait(lock);
    }
}

void WinInetTransfer::Abort(TransferId id)
{
    Session& session = *session_;
    {
        const std::lock_guard lock(session.mutex);
        const auto at = std::find_if(session.workers.begin(), session.workers.end(),
                                     [id](const std::unique_ptr<Worker>& worker) { return worker->id == id; });
        if (at == session.workers.end())
            return;
        Session::Refuse(**at);
        session.abandoned.push_back(std::move(*at));
        session.workers.erase(at);
    }
    session.changed.notify_all();
}

}  // namespace installer
