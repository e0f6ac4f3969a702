#include "backends/curl/curl_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <string_view>

#include "engine/transfer_rules.h"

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
    // Only the file's own bytes were asked for: an encoded body is refused.
    bool identityOnly = false;
    // An encoded body was refused for that.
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
            // Whether such a body arrived whole cannot be told.
            if (receipt.identityOnly && IsEncoded(receipt.handle)) {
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
    receipt.identityOnly = ranged || !request.acceptEncodings;
    const std::string range = ranged ? std::to_string(request.rangeFrom) + "-" : std::string();
    return curl_easy_setopt(handle, CURLOPT_URL, request.address.c_str()) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_WRITEDATA, &receipt) == CURLE_OK &&
           // What began over TLS never goes on in the clear.
           curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR,
                            IsHttpsAddress(request.address) ? "https" : "http,https") == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_RANGE, ranged ? range.c_str() : nullptr) == CURLE_OK &&
           // Every encoding libcurl can decode, which shrinks text on slow
           // links, where a hash will tell a stream cut short (libcurl does
           // not); the file's own bytes otherwise, and for a range.
           curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, receipt.identityOnly ? "identity" : "") == CURLE_OK;
}

// What stopped a transfer before libcurl ended it.
enum class Stop { kNone, kFailed, kStalled, kCancelled };

// Drives the transfer until it ends, keeping the receiver's pulse and the
// stall rule about every kPulseInterval; says what stopped it before its end,
// if anything did.
Stop Perform(CURLM* multi, Receipt& receipt, const TransferTimeouts& timeouts)
{
    StallWatch stall(timeouts);
    Clock::time_point nextPulse = Clock::now();
    for (int running = 1;;) {
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            return Stop::kFailed;
        if (running == 0 || receipt.error)
            return Stop::kNone;
        const Clock::time_point now = Clock::now();
        if (now >= nextPulse) {
            nextPulse = now + kPulseInterval;
            Stop stop = Stop::kNone;
            try {
                if (!stall.Moving(now, receipt.received))
                    stop = Stop::kStalled;
                else if (!receipt.receiver->KeepGoing())
                    stop = Stop::kCancelled;
            } catch (...) {
                receipt.error = std::current_exception();
            }
            if (stop != Stop::kNone || receipt.error)
                return stop;
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextPulse - Clock::now());
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<long long>(wait.count(), 0)), nullptr);
    }
}

// How the transfer of handle ended: libcurl's result, or
// CURLE_ABORTED_BY_CALLBACK for one that was stopped.
CURLcode TakeResult(CURLM* multi, CURL* handle, Stop stop)
{
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    int queued = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == handle && stop == Stop::kNone)
            result = message->data.result;
    }
    return result;
}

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

}  // namespace

// The transfer session: one multi handle holding the pool of idle keep-alive
// connections, and the one easy handle that every GET reuses.
struct CurlTransfer::Session {
    bool globalReady = false;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    // libcurl's words for the failure of the last transfer.
    char errorText[CURL_ERROR_SIZE] = {};

    ~Session()
    {
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        curl_slist_free_all(headers);
        if (globalReady)
            curl_global_cleanup();
    }
};

CurlTransfer::CurlTransfer(CurlTransferOptions options) : options_(std::move(options))
{
    auto session = std::make_unique<Session>();
    session->globalReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!session->globalReady)
        return;
    session->multi = curl_multi_init();
    session->easy = curl_easy_init();
    for (const char* header : {"Cache-Control: no-cache", "Pragma: no-cache"}) {
        curl_slist* longer = curl_slist_append(session->headers, header);
        if (!longer)
            return;
        session->headers = longer;
    }
    if (session->multi && session->easy && SetSessionOptions(*session))
        session_ = std::move(session);
}

CurlTransfer::~CurlTransfer() = default;

// What every GET of the session asks for; set once, since libcurl keeps
// options from one transfer to the next.
bool CurlTransfer::SetSessionOptions(Session& session) const
{
    CURL* handle = session.easy;
    return
        // Only the web: no other scheme, also not after a redirection.
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
        // The origin's copy, never an intermediary's.
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, session.headers) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.timeouts.connect.count())) ==
            CURLE_OK &&
        // Time-outs by signal would disturb the window's process.
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBuffer) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnBody) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, session.errorText) == CURLE_OK &&
        (options_.caFile.empty() || curl_easy_setopt(handle, CURLOPT_CAINFO, options_.caFile.c_str()) == CURLE_OK);
}

TransferResult CurlTransfer::Get(const TransferRequest& request, TransferReceiver& receiver)
{
    if (!session_)
        return {TransferStatus::kNoSession, 0, FailureCategory::kNoSession};
    if (!HasWebScheme(request.address))
        return {TransferStatus::kNotOpened, 0, FailureCategory::kRefusedAddress};

    CURL* handle = session_->easy;
    Receipt receipt;
    receipt.handle = handle;
    receipt.receiver = &receiver;
    if (!SetRequestOptions(handle, request, receipt) || curl_multi_add_handle(session_->multi, handle) != CURLM_OK)
        return {TransferStatus::kNoSession, 0, FailureCategory::kNoSession};
    session_->errorText[0] = '\0';

    const Stop stop = Perform(session_->multi, receipt, options_.timeouts);
    const CURLcode result = TakeResult(session_->multi, handle, stop);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // An unfinished transfer closes its connection here; a finished one
    // goes back to the pool.
    curl_multi_remove_handle(session_->multi, handle);

    if (receipt.error)
        std::rethrow_exception(receipt.error);
    return Conclude(receipt, result, status, stop, session_->errorText);
}

}  // namespace installer
