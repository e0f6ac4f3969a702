#pragma once

#include <cstdint>

namespace installer {

// A local date and time: whole days since 30 December 1899, the fraction
// being the time of day. Before that day the fraction still counts forward
// from midnight, so -1.25 is 29 December 1899, 06:00.
using TDateTime = double;

// The calendar fields of a date-time.
struct DateTimeParts {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;

    friend bool operator==(const DateTimeParts&, const DateTimeParts&) = default;
};

// Throws std::invalid_argument for a field out of its range (year 1..9999,
// a day the month lacks, hour 0..23, minute and second 0..59, ms 0..999).
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond);

// Rounds to the nearest millisecond first, so 23:59:59.9996 reads as
// 00:00:00.000 of the next day. For values within years 1..9999.
DateTimeParts DecodeDateTime(TDateTime value);

// Each instant rounded to the nearest millisecond, then the absolute
// difference: never negative, whichever comes first. A value that is not a
// number gives 0; one beyond some 127 million years from day zero (or
// infinite) counts as that far.
std::int64_t MilliSecondsBetween(TDateTime a, TDateTime b);

}  // namespace installer
