#pragma once

#include "engine/clock.h"
#include "engine/date_time.h"
#include "engine/narrow_string.h"

namespace installer {

// The lines of the window's log, as the log writer needs them.
class LogView {
public:
    virtual ~LogView();
    virtual int LineCount() const = 0;
    virtual void Clear() = 0;
    // Appends one line at the end.
    virtual void Add(const NarrowString& line) = 0;
};

// More lines than this and the next log line empties the view first.
inline constexpr int kMaxLogLines = 21600;

// "yyyy-mm-dd hh·mm·ss" in local time, 19 characters, the dots being the
// code page's middle dot. The same for every regional setting. A time
// outside the years 1 to 9999 (or not a number) reads "1970-01-01 00·00·00".
NarrowString FormatLogTime(TDateTime time);

// Appends "<stamp> (<ms since lastLogTime>) - <message>" to the view and
// moves lastLogTime to the time of this line.
void AddLog(LogView& view, TDateTime& lastLogTime, const Clock& clock, const NarrowString& message);

}  // namespace installer
