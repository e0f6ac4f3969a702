#include "engine/activity_log.h"

#include "engine/codepage.h"

#include <cmath>
#include <cstddef>
#include <string>

namespace installer {
namespace {

NarrowString ZeroPadded(int value, std::size_t width)
{
    std::string digits = std::to_string(value);
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), '0');
    return NarrowString(std::move(digits));
}

// The calendar fields of a reading the stamp can show: years 1 to 9999,
// once rounded to the millisecond. Any other reading (not a number, or a
// clock far off) is shown as the start of 1970.
DateTimeParts StampedParts(TDateTime time)
{
    // Wide enough for every year the stamp shows, narrow enough to decode.
    constexpr double kBeyondStampedDays = 3'000'000;
    if (std::isfinite(time) && std::abs(time) < kBeyondStampedDays) {
        const DateTimeParts parts = DecodeDateTime(time);
        if (parts.year >= 1 && parts.year <= 9999)
            return parts;
    }
    return {1970, 1, 1, 0, 0, 0, 0};
}

}  // namespace

LogView::~LogView() = default;

NarrowString FormatLogTime(TDateTime time)
{
    const DateTimeParts parts = StampedParts(time);
    const NarrowString dash("-");
    const NarrowString dot = Ansi("·");
    return ZeroPadded(parts.year, 4) + dash + ZeroPadded(parts.month, 2) + dash + ZeroPadded(parts.day, 2) +
           NarrowString(" ") + ZeroPadded(parts.hour, 2) + dot + ZeroPadded(parts.minute, 2) + dot +
           ZeroPadded(parts.second, 2);
}

void AddLog(LogView& view, TDateTime& lastLogTime, const Clock& clock, const NarrowString& message)
{
    // Counted before this line is added, so the view may reach one line more.
    if (view.LineCount() > kMaxLogLines)
        view.Clear();
    const TDateTime now = clock.Now();
    const std::string interval = std::to_string(MilliSecondsBetween(now, lastLogTime));
    view.Add(FormatLogTime(now) + NarrowString(" (" + interval + ") - ") + message);
    lastLogTime = now;
}

}  // namespace installer
