#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace installer {

// How one GET ended.
enum class TransferStatus {
    // No transfer session or handle could be made.
    kNoSession,
    // No successful answer: no connection, a refused scheme, too many
    // redirections, a final status other than 2xx, or a time-out before the
    // answer. Nothing was handed to the body sink.
    kNotOpened,
    // A successful answer whose body did not arrive whole: broken off, a read
    // error, a time-out, or the sink asked to stop.
    kBroken,
    // The whole body of a successful answer was handed to the sink (maybe none).
    kComplete,
};

// Takes the body of a successful final answer piece by piece, in order, at
// most kTransferPieceSize bytes at a time; false stops the transfer.
using BodySink = std::function<bool(std::string_view piece)>;

inline constexpr std::size_t kTransferPieceSize = 10240;

// One HTTP GET at a time. Implementations open only addresses that begin
// with http:// or https:// (no scheme is guessed), follow redirections over
// http and https only, ask intermediaries for a fresh copy and never block
// forever. An exception thrown by the sink stops the transfer and leaves Get
// once the transfer's own resources are released.
class HttpTransfer {
public:
    virtual ~HttpTransfer() = default;
    // address: the wire form, ASCII only (see EncodeAddress).
    virtual TransferStatus Get(const std::string& address, const BodySink& sink) = 0;
};

}  // namespace installer
