#include "engine/date_time.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace installer {
namespace {

constexpr std::int64_t kMsPerDay = 24LL * 60 * 60 * 1000;
constexpr std::chrono::sys_days kDayZero{std::chrono::year{1899} / 12 / 30};

// A date-time as a whole day number and the milliseconds into that day,
// after rounding the whole value to the millisecond.
struct DayAndTime {
    std::int64_t day;
    std::int64_t msOfDay;
};

// Readings farther than this many milliseconds from day zero (some 127
// million years) count as this far, so that the count stays defined and
// the difference of two counts fits.
constexpr double kFarthestMs = 4e18;

DayAndTime Split(TDateTime value)
{
    const std::int64_t total =
        std::llround(std::clamp(value * static_cast<double>(kMsPerDay), -kFarthestMs, kFarthestMs));
    // The day truncates toward zero; before day zero the time of day is
    // stored as a negative fraction but still counts from midnight.
    const std::int64_t day = total / kMsPerDay;
    const std::int64_t msOfDay = (total < 0 ? -total : total) % kMsPerDay;
    return {day, msOfDay};
}

}  // namespace

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    using namespace std::chrono;
    const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                              std::chrono::day{static_cast<unsigned>(day)}};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || !date.ok() || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 || millisecond > 999)
        throw std::invalid_argument("Invalid argument to date encode");

    const auto days = static_cast<double>((sys_days{date} - kDayZero).count());
    const auto msOfDay = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
    const double time = static_cast<double>(msOfDay) / static_cast<double>(kMsPerDay);
    return days >= 0 ? days + time : days - time;
}

DateTimeParts DecodeDateTime(TDateTime value)
{
    const DayAndTime split = Split(value);
    const std::chrono::year_month_day date{kDayZero + std::chrono::days{split.day}};
    DateTimeParts parts;
    parts.year = static_cast<int>(date.year());
    parts.month = static_cast<int>(static_cast<unsigned>(date.month()));
    parts.day = static_cast<int>(static_cast<unsigned>(date.day()));
    const auto ms = split.msOfDay;
    parts.hour = static_cast<int>(ms / 3'600'000);
    parts.minute = static_cast<int>(ms / 60'000 % 60);
    parts.second = static_cast<int>(ms / 1000 % 60);
    parts.millisecond = static_cast<int>(ms % 1000);
    return parts;
}

std::int64_t MilliSecondsBetween(TDateTime a, TDateTime b)
{
    // Not a time at all: no distance to tell.
    if (std::isnan(a) || std::isnan(b))
        return 0;
    // Onto one straight millisecond line, so that the sign convention of
    // the days before day zero does not bend the difference.
    const auto linear = [](TDateTime value) {
        const DayAndTime split = Split(value);
        return split.day * kMsPerDay + split.msOfDay;
    };
    const std::int64_t difference = linear(a) - linear(b);
    return difference < 0 ? -difference : difference;
}

}  // namespace installer
