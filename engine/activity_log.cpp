#include "engine/activity_log.h"

#include <cstddef>
#include <string>

#include "engine/codepage.h"

namespace installer {
namespace {

NarrowString ZeroPadded(int value, std::size_t width)
{
    std::string digits = std::to_string(value);
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), '0');
    return NarrowString(std::move(digits));
}

}  // namespace

LogView::~LogView() = default;

NarrowString FormatLogTime(TDateTime time)
{
    const DateTimeParts parts = DecodeDateTime(time);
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
