#pragma once

#include "engine/failure_reason.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace installer {

// How one GET ended.
enum class TransferStatus {
    // No transfer session or handle could be made.
    kNoSession,
    // No successful answer: no connection, a refused scheme, too many
    // redirections, a final status other than 2xx, or a time-out before the
    // answer. Nothing was handed to the receiver.
    kNotOpened,
    // A successful answer whose body did not arrive whole: broken off, a read
    // error, a stall, a body that cannot be decoded, or the receiver asked to
    // stop.
    kBroken,
    // The whole body of a successful answer was handed to the receiver.
    kComplete,
};

struct TransferResult {
    TransferStatus status = TransferStatus::kNoSession;
    // The final answer's HTTP status; 0 when no answer came.
    int httpStatus = 0;
    // Why it did not complete (kNone when it did), and what the library said
    // of it: libcurl's CURLcode and error text, WinINet's error and the
    // system's text for it. A receiver that refused the answer is
    // kCancelled: the receiver knows why.
    FailureCategory failure = FailureCategory::kNone;
    PlatformDetail detail{};
};

struct TransferRequest {
    // The wire form, ASCII only (see EncodeAddress).
    std::string address;
    // Above 0: ask for the body from this byte on.
    std::int64_t rangeFrom = 0;
};

// What a successful final answer says about its body, before any of it.
struct TransferHead {
    int status = 0;
    // The announced length of the body as sent; -1 when none was announced.
    std::int64_t contentLength = -1;
    // A 206 answer: the first byte it holds and the whole file's length;
    // -1 when the answer gives none or an unreadable one.
    std::int64_t rangeStart = -1;
    std::int64_t rangeTotal = -1;
};

// Takes the answer of one GET.
class TransferReceiver {
public:
    virtual ~TransferReceiver() = default;
    // The head of the successful final answer; false refuses its body.
    virtual bool Begin(const TransferHead& head) = 0;
    // The body, decoded, piece by piece in order; false stops the transfer.
    virtual bool Body(std::string_view piece) = 0;
    // Asked about every kPulseInterval from the start of a GET to its end,
    // also while connecting or while nothing arrives; false ends it.
    virtual bool KeepGoing() { return true; }
};

inline constexpr std::chrono::milliseconds kPulseInterval{100};

// Limits that keep a transfer from hanging on a silent or trickling server.
struct TransferTimeouts {
    std::chrono::milliseconds connect{60000};
    // A transfer that receives fewer than stallBytes in any stallTime fails.
    std::chrono::milliseconds stallTime{60000};
    std::int64_t stallBytes = 1024;
};

// How many GETs to one server are in flight at once: the build's
// MAX_CONNECTIONS and MAX_STREAMS, whose defaults these are. Both at 1, files
// are fetched one after the other.
struct TransferLimits {
    // HTTP/1.1 connections to one server.
    int connections = 6;
    // Transfers over one HTTP/2 connection, never more than the server allows.
    int streams = 100;
};

// One HTTP GET at a time. Implementations open only addresses that begin
// with http:// or https:// (no scheme is guessed), follow at most 10
// redirections over http and https only (https only once the address is
// https), ask intermediaries for a fresh copy, ask for the file's own bytes
// (no content encoding) and fail a body that comes encoded all the same, and
// keep TransferTimeouts.
// An exception thrown by the receiver stops the transfer and leaves Get once
// the transfer's own resources are released.
class ConcurrentTransfer;

class HttpTransfer {
public:
    virtual ~HttpTransfer() = default;
    virtual TransferResult Get(const TransferRequest& request, TransferReceiver& receiver) = 0;
    // The same GETs several at a time, when the transfer can run them so;
    // none by default, and files are then fetched one after the other.
    virtual ConcurrentTransfer* Concurrent() { return nullptr; }
};

// Identifies a GET begun with ConcurrentTransfer::Start.
using TransferId = std::uint64_t;

// A GET begun with Start that has ended.
struct EndedTransfer {
    TransferId id = 0;
    TransferResult result;
};

// Several GETs in flight at once, every one kept to the rules of
// HttpTransfer, all driven from the one thread that calls Next: receivers are
// called only from within Next (or Get), on that thread, and must not throw.
class ConcurrentTransfer {
public:
    virtual ~ConcurrentTransfer() = default;
    // How many GETs to the server of address may be in flight at once now;
    // at least 1.
    virtual int Limit(std::string_view address) const = 0;
    // Begins a GET; its request may go out at once or once others have ended.
    virtual void Start(TransferId id, const TransferRequest& request, TransferReceiver& receiver) = 0;
    // Drives the started GETs until at least one has ended, and returns the
    // one that did; nothing when none was started. Every running receiver's
    // KeepGoing is asked about every kPulseInterval.
    virtual std::optional<EndedTransfer> Next() = 0;
    // Ends a started GET at once, without a result; its receiver is not
    // called again.
    virtual void Abort(TransferId id) = 0;
};

}  // namespace installer
