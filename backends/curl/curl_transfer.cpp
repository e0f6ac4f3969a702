#include "backends/curl/curl_transfer.h"

#include "engine/transfer_rules.h"

#include <algorithm>
#include <chrono>
#include <curl/curl.h>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace installer {

namespace {

using Clock = std::chrono::steady_clock;

// Large reads keep the number of calls per file low; libcurl's own default
// is 16 KiB.
constexpr long kReceiveBuffer = 100L * 1024;

// The Content-Range of a 206 answer.
void ReadContentRangeHeader(CURL* handle, TransferHead& head)
{
    curl_header* header = nullptr;
    if (curl_easy_header(handle, "Content-Range", 0, CURLH_HEADER, -1, &header) == CURLHE_OK && header->value)
        ReadContentRange(header->value, head);
}

// True when any Content-Encoding header of the answer names an encoding.
bool IsEncoded(CURL* handle)
{
    curl_header* header = nullptr;
    for (size_t index = 0; curl_easy_header(handle, "Content-Encoding", index, CURLH_HEADER, -1, &header) == CURLHE_OK;
         ++index) {
        if (!IsIdentityEncoding(header->value ? header->value : ""))
            return true;
        if (index + 1 >= header->amount)
            break;
    }
    return false;
}

// What the body callback shares with Get.
struct Receipt {
    CURL* handle = nullptr;
    TransferReceiver* receiver = nullptr;
    // An encoded body was refused: only the file's own bytes were asked for.
    bool encoded = false;
    bool begun = false;
    // The receiver refused the head or a piece of the body.
    bool refused = false;
    std::int64_t received = 0;
    std::exception_ptr error;
};

// Called by libcurl with the body of the final answer (the bodies of followed
// redirections are skipped by libcurl itself). The head is handed over with
// the first piece. Exceptions must not cross libcurl, so they are kept for
// Get.
size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    Receipt& receipt = *static_cast<Receipt*>(user);
    const size_t length = size * count;
    try {
        if (!receipt.begun) {
            long status = 0;
            curl_easy_getinfo(receipt.handle, CURLINFO_RESPONSE_CODE, &status);
            // An error page is never handed on.
            if (!IsSuccess(status))
                return 0;
            receipt.begun = true;
            // Not the file's own bytes, and whether such a body arrived
            // whole cannot be told.
            if (IsEncoded(receipt.handle)) {
                receipt.encoded = true;
                return 0;
            }
            TransferHead head;
            head.status = static_cast<int>(status);
            curl_off_t announced = -1;
            if (curl_easy_getinfo(receipt.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK)
                head.contentLength = announced;
            if (status == 206)
                ReadContentRangeHeader(receipt.handle, head);
            if (!receipt.receiver->Begin(head)) {
                receipt.refused = true;
                return 0;
            }
        }
        receipt.received += static_cast<std::int64_t>(length);
        if (length == 0 || receipt.receiver->Body(std::string_view(data, length)))
            return length;
        receipt.refused = true;
        return 0;
    } catch (...) {
        receipt.error = std::current_exception();
        return 0;
    }
}

// Sets what this GET asks for besides what the session always asks for, and
// where its body goes.
bool SetRequestOptions(CURL* handle, const TransferRequest& request, Receipt& receipt)
{
    const bool ranged = request.rangeFrom > 0;
    const std::string range = ranged ? std::to_string(request.rangeFrom) + "-" : std::string();
    return curl_easy_setopt(handle, CURLOPT_URL, request.address.c_str()) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_WRITEDATA, &receipt) == CURLE_OK &&
           // What began over TLS never goes on in the clear.
           curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR,
                            IsHttpsAddress(request.address) ? "https" : "http,https") == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_RANGE, ranged ? range.c_str() : nullptr) == CURLE_OK &&
           // The file's own bytes, always: a server's compressed copy may be
           // stale (a .gz not rebuilt with the file), and compressing files
           // that do not shrink only slows their transfer.
           curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "identity") == CURLE_OK;
}

// What stopped a transfer before libcurl ended it.
enum class Stop { kNone, kFailed, kStalled, kCancelled };

// The category of what libcurl ended a transfer with.
FailureCategory CategoryOf(CURLcode result)
{
    switch (result) {
    case CURLE_OK:
        return FailureCategory::kNone;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return FailureCategory::kRefusedAddress;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return FailureCategory::kNoConnection;
    case CURLE_OPERATION_TIMEDOUT:
        return FailureCategory::kTimedOut;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return FailureCategory::kConnectionLost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return FailureCategory::kCertificate;
    case CURLE_BAD_CONTENT_ENCODING:
        return FailureCategory::kUndecodable;
    case CURLE_TOO_MANY_REDIRECTS:
        return FailureCategory::kServerStatus;
    default:
        return FailureCategory::kUnknown;
    }
}

FailureCategory CategoryOf(Stop stop)
{
    switch (stop) {
    case Stop::kStalled:
        return FailureCategory::kTimedOut;
    case Stop::kCancelled:
        return FailureCategory::kCancelled;
    case Stop::kFailed:
    case Stop::kNone:
        break;
    }
    return FailureCategory::kUnknown;
}

// A GET that libcurl ended with result, and why.
TransferResult Failed(TransferStatus status, int httpStatus, const Receipt& receipt, CURLcode result,
                      const char* errorText)
{
    if (receipt.refused)
        return {status, httpStatus, FailureCategory::kCancelled};
    if (receipt.encoded)
        return {status, httpStatus, FailureCategory::kUndecodable};
    // The server's own answer: an error page that OnBody refused, or one
    // without a body.
    if (!receipt.begun && httpStatus != 0 && !IsSuccess(httpStatus) &&
        (result == CURLE_OK || result == CURLE_WRITE_ERROR))
        return {status, httpStatus, FailureCategory::kServerStatus};
    return {
        status, httpStatus, CategoryOf(result), {result, *errorText != '\0' ? errorText : curl_easy_strerror(result)}};
}

// What the GET came to, once its handle is out of the session. errorText:
// what libcurl wrote in the session's error buffer.
TransferResult Conclude(Receipt& receipt, CURLcode result, long status, Stop stop, const char* errorText)
{
    const int httpStatus = static_cast<int>(status);
    if (stop != Stop::kNone)
        return {receipt.begun ? TransferStatus::kBroken : TransferStatus::kNotOpened, httpStatus, CategoryOf(stop)};
    if (!receipt.begun && IsSuccess(status) && result == CURLE_OK) {
        // A successful answer without a body.
        receipt.begun = true;
        TransferHead head;
        head.status = httpStatus;
        head.contentLength = 0;
        if (!receipt.receiver->Begin(head))
            return {TransferStatus::kBroken, httpStatus, FailureCategory::kCancelled};
    }
    if (result == CURLE_OK && (receipt.begun || IsSuccess(status)))
        return {TransferStatus::kComplete, httpStatus};
    // A 2xx answer that failed before its first byte was opened too.
    return Failed(receipt.begun || IsSuccess(status) ? TransferStatus::kBroken : TransferStatus::kNotOpened, httpStatus,
                  receipt, result, errorText);
}

// An easy handle of the session's pool, with its own error buffer.
struct Handle {
    CURL* easy = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};
    Handle() = default;
    ~Handle()
    {
        if (easy)
            curl_easy_cleanup(easy);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// A GET in the session.
struct Active {
    Active(TransferId given, std::unique_ptr<Handle> taken, TransferReceiver& receiver, const TransferTimeouts& timeouts)
        : id(given), handle(std::move(taken)), stall(timeouts)
    {
        receipt.handle = handle->easy;
        receipt.receiver = &receiver;
    }
    TransferId id;
    std::unique_ptr<Handle> handle;
    Receipt receipt;
    StallWatch stall;
};

// A GET that has ended, and what its receiver raised.
struct Ended {
    EndedTransfer transfer;
    std::exception_ptr error;
};

}  // namespace

// The transfer session: one multi handle holding the pool of keep-alive
// connections, the GETs in flight, and the easy handles they reuse.
struct CurlTransfer::Session {
    bool globalReady = false;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    std::vector<std::unique_ptr<Handle>> idle;
    std::vector<std::unique_ptr<Active>> active;
    std::deque<Ended> ended;
    // An https server answered over HTTP/2: its transfers share connections.
    bool multiplexed = false;
    Clock::time_point nextPulse{};

    ~Session()
    {
        for (const std::unique_ptr<Active>& transfer : active)
            curl_multi_remove_handle(multi, transfer->handle->easy);
        active.clear();
        idle.clear();
        if (multi)
            curl_multi_cleanup(multi);
        curl_slist_free_all(headers);
        if (globalReady)
            curl_global_cleanup();
    }

    std::vector<std::unique_ptr<Active>>::iterator Find(TransferId id)
    {
        return std::find_if(active.begin(), active.end(),
                            [id](const std::unique_ptr<Active>& transfer) { return transfer->id == id; });
    }

    // Takes an ended GET out of the session, its handle back to the pool,
    // and queues what it came to. An unfinished transfer closes its
    // connection (or its stream) here; a finished one's goes back to the pool.
    void Finish(std::vector<std::unique_ptr<Active>>::iterator at, CURLcode result, Stop stop)
    {
        std::unique_ptr<Active> transfer = std::move(*at);
        active.erase(at);
        CURL* easy = transfer->handle->easy;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        long version = 0;
        if (curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK && version == CURL_HTTP_VERSION_2_0)
            multiplexed = true;
        curl_multi_remove_handle(multi, easy);
        Ended done{{transfer->id, {}}, transfer->receipt.error};
        if (!done.error) {
            try {
                done.transfer.result = Conclude(transfer->receipt, result, status, stop, transfer->handle->errorText);
            } catch (...) {
                done.error = std::current_exception();
            }
        }
        idle.push_back(std::move(transfer->handle));
        ended.push_back(std::move(done));
    }

    // Drives the GETs until the one wanted (any, when none is named) has
    // ended, keeping every receiver's pulse and the stall rule about every
    // kPulseInterval.
    std::optional<Ended> Drive(std::optional<TransferId> wanted)
    {
        for (;;) {
            const auto found = std::find_if(ended.begin(), ended.end(),
                                            [&](const Ended& done) { return !wanted || done.transfer.id == *wanted; });
            if (found != ended.end()) {
                Ended done = std::move(*found);
                ended.erase(found);
                return done;
            }
            if (active.empty())
                return std::nullopt;
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                while (!active.empty())
                    Finish(active.begin(), CURLE_ABORTED_BY_CALLBACK, Stop::kFailed);
                continue;
            }
            int queued = 0;
            while (const CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                const auto at = std::find_if(active.begin(), active.end(), [&](const std::unique_ptr<Active>& transfer) {
                    return transfer->handle->easy == message->easy_handle;
                });
                if (at != active.end())
                    Finish(at, message->data.result, Stop::kNone);
            }
            // A receiver that raised ends its transfer at once.
            for (auto at = active.begin(); at != active.end();) {
                if ((*at)->receipt.error)
                    Finish(at, CURLE_ABORTED_BY_CALLBACK, Stop::kNone);
                else
                    ++at;
            }
            const Clock::time_point now = Clock::now();
            if (now >= nextPulse) {
                nextPulse = now + kPulseInterval;
                Pulse(now);
            }
            if (!ended.empty())
                continue;
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextPulse - Clock::now());
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<long long>(wait.count(), 0)), nullptr);
        }
    }

    // Ends the GETs that stalled or whose receiver says to stop.
    void Pulse(Clock::time_point now)
    {
        for (auto at = active.begin(); at != active.end();) {
            Active& transfer = **at;
            Stop stop = Stop::kNone;
            try {
                if (!transfer.stall.Moving(now, transfer.receipt.received))
                    stop = Stop::kStalled;
                else if (!transfer.receipt.receiver->KeepGoing())
                    stop = Stop::kCancelled;
            } catch (...) {
                transfer.receipt.error = std::current_exception();
            }
            if (stop != Stop::kNone || transfer.receipt.error)
                Finish(at, CURLE_ABORTED_BY_CALLBACK, stop);
            else
                ++at;
        }
    }
};

namespace {

// What every GET of the session asks for; set once per handle, since libcurl
// keeps options from one transfer to the next.
bool SetHandleOptions(CURL* handle, char* errorText, curl_slist* headers, const CurlTransferOptions& options)
{
    return
        // Only the web: no other scheme, also not after a redirection.
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
        // The origin's copy, never an intermediary's.
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.timeouts.connect.count())) ==
            CURLE_OK &&
        // Time-outs by signal would disturb the window's process.
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBuffer) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnBody) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText) == CURLE_OK &&
        // HTTP/2 over TLS when the server offers it by ALPN, HTTP/1.1
        // otherwise and over plain http.
        curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS)) == CURLE_OK &&
        (options.caFile.empty() || curl_easy_setopt(handle, CURLOPT_CAINFO, options.caFile.c_str()) == CURLE_OK) &&
        (options.userAgent.empty() ||
         curl_easy_setopt(handle, CURLOPT_USERAGENT, options.userAgent.c_str()) == CURLE_OK);
}

}  // namespace

CurlTransfer::CurlTransfer(CurlTransferOptions options, TransferLimits limits)
    : options_(std::move(options)), limits_(limits)
{
    limits_.connections = std::max(limits_.connections, 1);
    limits_.streams = std::max(limits_.streams, 1);
    auto session = std::make_unique<Session>();
    session->globalReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!session->globalReady)
        return;
    session->multi = curl_multi_init();
    for (const char* header : {"Cache-Control: no-cache", "Pragma: no-cache"}) {
        curl_slist* longer = curl_slist_append(session->headers, header);
        if (!longer)
            return;
        session->headers = longer;
    }
    if (!session->multi ||
        curl_multi_setopt(session->multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(limits_.connections)) !=
            CURLM_OK ||
        // Transfers share an HTTP/2 connection, as many as the limit and the
        // server allow.
        curl_multi_setopt(session->multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX) != CURLM_OK ||
        curl_multi_setopt(session->multi, CURLMOPT_MAX_CONCURRENT_STREAMS, static_cast<long>(limits_.streams)) !=
            CURLM_OK)
        return;
    // The first handle, made now: a session that cannot make one has none.
    auto first = std::make_unique<Handle>();
    first->easy = curl_easy_init();
    if (first->easy && SetHandleOptions(first->easy, first->errorText, session->headers, options_)) {
        session->idle.push_back(std::move(first));
        session_ = std::move(session);
    }
}

CurlTransfer::~CurlTransfer() = default;

int CurlTransfer::Limit(std::string_view address) const
{
    if (session_ && session_->multiplexed && IsHttpsAddress(address))
        return std::max(limits_.streams, limits_.connections);
    return limits_.connections;
}

void CurlTransfer::Start(TransferId id, const TransferRequest& request, TransferReceiver& receiver)
{
    if (!session_)
        return;
    Session& session = *session_;
    if (!HasWebScheme(request.address)) {
        session.ended.push_back({{id, {TransferStatus::kNotOpened, 0, FailureCategory::kRefusedAddress}}, {}});
        return;
    }
    std::unique_ptr<Handle> handle;
    if (!session.idle.empty()) {
        handle = std::move(session.idle.back());
        session.idle.pop_back();
    } else {
        handle = std::make_unique<Handle>();
        handle->easy = curl_easy_init();
        if (!handle->easy || !SetHandleOptions(handle->easy, handle->errorText, session.headers, options_)) {
            session.ended.push_back({{id, {TransferStatus::kNoSession, 0, FailureCategory::kNoSession}}, {}});
            return;
        }
    }
    auto transfer = std::make_unique<Active>(id, std::move(handle), receiver, options_.timeouts);
    CURL* easy = transfer->handle->easy;
    transfer->handle->errorText[0] = '\0';
    // A transfer over https waits for a connection that may carry it beside
    // others rather than opening one of its own.
    const long pipeWait = IsHttpsAddress(request.address) ? 1L : 0L;
    if (!SetRequestOptions(easy, request, transfer->receipt) ||
        curl_easy_setopt(easy, CURLOPT_PIPEWAIT, pipeWait) != CURLE_OK ||
        curl_multi_add_handle(session.multi, easy) != CURLM_OK) {
        session.idle.push_back(std::move(transfer->handle));
        session.ended.push_back({{id, {TransferStatus::kNoSession, 0, FailureCategory::kNoSession}}, {}});
        return;
    }
    if (session.active.empty())
        session.nextPulse = Clock::now();
    session.active.push_back(std::move(transfer));
}

std::optional<EndedTransfer> CurlTransfer::Next()
{
    if (!session_)
        return std::nullopt;
    std::optional<Ended> done = session_->Drive(std::nullopt);
    if (!done)
        return std::nullopt;
    if (done->error)
        std::rethrow_exception(done->error);
    return done->transfer;
}

void CurlTransfer::Abort(TransferId id)
{
    if (!session_)
        return;
    Session& session = *session_;
    const auto at = session.Find(id);
    if (at != session.active.end()) {
        std::unique_ptr<Active> transfer = std::move(*at);
        session.active.erase(at);
        curl_multi_remove_handle(session.multi, transfer->handle->easy);
        session.idle.push_back(std::move(transfer->handle));
    }
    session.ended.erase(std::remove_if(session.ended.begin(), session.ended.end(),
                                       [id](const Ended& done) { return done.transfer.id == id; }),
                        session.ended.end());
}

TransferResult CurlTransfer::Get(const TransferRequest& request, TransferReceiver& receiver)
{
    if (!session_)
        return {TransferStatus::kNoSession, 0, FailureCategory::kNoSession};
    // Its own number, never one that Start is given by the downloader.
    constexpr TransferId kOwnGet = ~TransferId{0};
    Start(kOwnGet, request, receiver);
    std::optional<Ended> done = session_->Drive(kOwnGet);
    if (!done)
        return {TransferStatus::kNoSession, 0, FailureCategory::kNoSession};
    if (done->error)
        std::rethrow_exception(done->error);
    return done->transfer.result;
}

}  // namespace installer
