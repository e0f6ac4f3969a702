#include "engine/transfer_rules.h"

#include <cctype>
#include <charconv>

namespace installer {

namespace {

std::int64_t ParseNumber(std::string_view text)
{
    std::int64_t value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 0 ? value : -1;
}

}  // namespace

namespace {

bool StartsWithScheme(std::string_view address, std::string_view scheme)
{
    if (address.size() < scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(address[i])) != scheme[i])
            return false;
    return true;
}

}  // namespace

bool HasWebScheme(std::string_view address)
{
    return StartsWithScheme(address, "http://") || StartsWithScheme(address, "https://");
}

bool IsHttpsAddress(std::string_view address) { return StartsWithScheme(address, "https://"); }

bool IsSuccess(long status) { return status >= 200 && status <= 299; }

bool IsIdentityEncoding(std::string_view value)
{
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    // The prefix test is blind to case; the lengths make it a whole match.
    return value.empty() || (value.size() == 8 && StartsWithScheme(value, "identity"));
}

void ReadContentRange(std::string_view value, TransferHead& head)
{
    constexpr std::string_view kUnit = "bytes ";
    const std::size_t dash = value.find('-');
    const std::size_t slash = value.find('/');
    if (value.substr(0, kUnit.size()) != kUnit || dash == std::string_view::npos || slash == std::string_view::npos ||
        slash < dash)
        return;
    head.rangeStart = ParseNumber(value.substr(kUnit.size(), dash - kUnit.size()));
    head.rangeTotal = ParseNumber(value.substr(slash + 1));
}

bool StallWatch::Moving(Clock::time_point now, std::int64_t received)
{
    samples_.push_back({now, received});
    const Clock::time_point windowStart = now - timeouts_.stallTime;
    while (samples_.size() > 1 && samples_[1].time <= windowStart)
        samples_.pop_front();
    const Sample& oldest = samples_.front();
    return oldest.time > windowStart || received - oldest.received >= timeouts_.stallBytes;
}

}  // namespace installer
