#pragma once

#include "engine/date_time.h"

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

// The computer's clock in its local time zone, to the millisecond.
class SystemClock : public Clock {
public:
    SystemClock();
    TDateTime Now() const override;
    TDateTime UtcNow() const override;
};

}  // namespace installer
