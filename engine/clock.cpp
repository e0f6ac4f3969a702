#include "engine/clock.h"

#include <algorithm>
#include <ctime>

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

using namespace std::chrono;

// The local calendar fields of a second since 1970; false when the C library
// cannot tell them (Windows' cannot before 1970).
bool LocalFields(std::time_t when, std::tm& fields)
{
#if defined(_WIN32)
    return localtime_s(&fields, &when) == 0;
#else
    return localtime_r(&when, &fields) != nullptr;
#endif
}

// How far the local time is ahead of UTC at that second. Where the library
// cannot tell, the zone's offset at the start of 1970 stands in, and UTC
// where it cannot tell that either: the clock always gives a time.
seconds LocalOffset(sys_seconds at)
{
    std::time_t when = system_clock::to_time_t(at);
    std::tm fields{};
    if (!LocalFields(when, fields)) {
        when = 0;
        if (!LocalFields(when, fields))
            return seconds{0};
    }
    // A leap second reads as the last second of its minute.
    const sys_seconds asUtc = sys_days{year{fields.tm_year + 1900} / (fields.tm_mon + 1) / fields.tm_mday} +
                              hours{fields.tm_hour} + minutes{fields.tm_min} + seconds{std::min(fields.tm_sec, 59)};
    return asUtc - sys_seconds{seconds{when}};
}

}  // namespace

TDateTime SystemDateTime(system_clock::time_point at, bool utc)
{
    // Rounded down, also before 1970, so that the milliseconds count forward
    // from the start of their second.
    const sys_seconds second = floor<seconds>(at);
    const auto millisecond = static_cast<int>(duration_cast<milliseconds>(at - second).count());
    const sys_seconds shown = utc ? second : second + LocalOffset(second);
    const sys_days day = floor<days>(shown);
    const year_month_day date{day};
    const auto secondOfDay = (shown - day).count();
    return EncodeDateTime(static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
                          static_cast<int>(static_cast<unsigned>(date.day())), static_cast<int>(secondOfDay / 3600),
                          static_cast<int>(secondOfDay / 60 % 60), static_cast<int>(secondOfDay % 60), millisecond);
}

TDateTime SystemClock::Now() const { return SystemDateTime(system_clock::now(), false); }

TDateTime SystemClock::UtcNow() const { return SystemDateTime(system_clock::now(), true); }

}  // namespace installer
