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

TDateTime SystemClock::Now() const
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto sinceEpoch = duration_cast<milliseconds>(now.time_since_epoch());
    const std::time_t wholeSeconds =
        system_clock::to_time_t(system_clock::time_point{duration_cast<seconds>(sinceEpoch)});
    const auto millisecond = static_cast<int>(sinceEpoch.count() % 1000);
    std::tm local{};
#if defined(_WIN32)
    const bool converted = localtime_s(&local, &wholeSeconds) == 0;
#else
    const bool converted = localtime_r(&wholeSeconds, &local) != nullptr;
#endif
    if (!converted)
        throw PlatformError("Cannot read the local time");
    // A leap second reads as the last second of its minute.
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          std::min(local.tm_sec, 59), millisecond);
}

}  // namespace installer
