#include "engine/clock.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "engine/errors.h"

namespace installer {

Clock::~Clock() = default;

SystemClock::SystemClock()
{
    // The zone is read once: the per-call conversion below does not look at
    // the zone's files again.
#if defined(_WIN32)
    _tzset();
#else
    tzset();
#endif
}

namespace {

// The system clock's time as calendar fields, local or UTC, to the millisecond.
TDateTime SystemTime(bool utc)
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto sinceEpoch = duration_cast<milliseconds>(now.time_since_epoch());
    const std::time_t wholeSeconds =
        system_clock::to_time_t(system_clock::time_point{duration_cast<seconds>(sinceEpoch)});
    const auto millisecond = static_cast<int>(sinceEpoch.count() % 1000);
    std::tm fields{};
#if defined(_WIN32)
    const bool converted = (utc ? gmtime_s(&fields, &wholeSeconds) : localtime_s(&fields, &wholeSeconds)) == 0;
#else
    const bool converted = (utc ? gmtime_r(&wholeSeconds, &fields) : localtime_r(&wholeSeconds, &fields)) != nullptr;
#endif
    if (!converted)
        throw PlatformError(utc ? "Cannot read the UTC time" : "Cannot read the local time");
    // A leap second reads as the last second of its minute.
    return EncodeDateTime(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min,
                          std::min(fields.tm_sec, 59), millisecond);
}

}  // namespace

TDateTime SystemClock::Now() const { return SystemTime(false); }

TDateTime SystemClock::UtcNow() const { return SystemTime(true); }

}  // namespace installer
