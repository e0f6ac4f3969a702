#pragma once

#include "engine/http_transfer.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <string_view>

namespace installer {

// What every HttpTransfer keeps, whatever library carries the bytes.

// True for an address that begins with http:// or https:// (any case).
// Libraries guess a scheme for an address without one; it is not opened.
bool HasWebScheme(std::string_view address);
// True for an address that begins with https:// (any case): what began over
// TLS is never followed in the clear.
bool IsHttpsAddress(std::string_view address);

// A final answer whose body is the file: 2xx. Anything else is never saved.
bool IsSuccess(long status);

// True for a Content-Encoding value that names no encoding: empty, or
// "identity" in any case, spaces around it allowed.
bool IsIdentityEncoding(std::string_view value);

// Reads "bytes <first>-<last>/<total>" of a 206 answer into head; leaves
// -1 where the value is missing or unreadable.
void ReadContentRange(std::string_view value, TransferHead& head);

// Samples of the bytes received, enough to tell what arrived within the
// last stallTime.
class StallWatch {
public:
    using Clock = std::chrono::steady_clock;

    explicit StallWatch(const TransferTimeouts& timeouts) : timeouts_(timeouts) {}

    // False once fewer than stallBytes arrived within the last stallTime.
    bool Moving(Clock::time_point now, std::int64_t received);

private:
    struct Sample {
        Clock::time_point time;
        std::int64_t received;
    };
    TransferTimeouts timeouts_;
    std::deque<Sample> samples_;
};

}  // namespace installer
