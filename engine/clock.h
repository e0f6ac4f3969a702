#pragma once

#include "engine/date_time.h"

#include <chrono>

namespace installer {

// The source of the current time, so that tests can set it.
class Clock {
public:
    virtual ~Clock();
    // The current local date and time.
    virtual TDateTime Now() const = 0;
    // The current date and time in UTC.
    virtual TDateTime UtcNow() const = 0;
};

// The computer's clock in its local time zone, to the millisecond; also
// before 1970.
class SystemClock : public Clock {
public:
    SystemClock();
    TDateTime Now() const override;
    TDateTime UtcNow() const override;
};

// What SystemClock gives at an instant of the system clock: its local or UTC
// calendar time, to the millisecond. Where the C library cannot tell the
// local time of an instant (Windows' cannot before 1970) the zone's offset
// at the start of 1970 is taken.
TDateTime SystemDateTime(std::chrono::system_clock::time_point at, bool utc);

}  // namespace installer
