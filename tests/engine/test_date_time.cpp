#include "engine/date_time.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace installer;

namespace {

constexpr double kOneMs = 1.0 / 86'400'000;

struct KnownDate {
    DateTimeParts parts;
    TDateTime value;
};

TEST(DateTimeTest, EncodesDaysSinceDayZeroAndDecodesBack)
{
    const KnownDate cases[] = {
        {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
        {{1900, 1, 1, 12, 0, 0, 0}, 2.5},
        {{2016, 5, 17, 6, 0, 0, 0}, 42507.25},
        {{2024, 2, 29, 18, 0, 0, 0}, 45351.75},
        {{9999, 12, 31, 0, 0, 0, 0}, 2958465.0},
        {{1, 1, 1, 0, 0, 0, 0}, -693593.0},
        // Before day zero the time of day still counts forward from midnight.
        {{1899, 12, 29, 6, 0, 0, 0}, -1.25},
    };
    for (const KnownDate& c : cases) {
        const DateTimeParts& p = c.parts;
        SCOPED_TRACE(testing::Message() << p.year << "-" << p.month << "-" << p.day << " " << p.hour);
        const TDateTime value = EncodeDateTime(p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond);
        EXPECT_DOUBLE_EQ(value, c.value);
        EXPECT_EQ(DecodeDateTime(value), p);
    }
}

TEST(DateTimeTest, EveryFieldSurvivesTheRoundTrip)
{
    const DateTimeParts cases[] = {
        {2016, 5, 17, 14, 3, 27, 532}, {2016, 12, 31, 23, 59, 59, 999}, {2000, 2, 29, 0, 0, 0, 1},
        {1899, 12, 30, 9, 5, 7, 8},    {1812, 6, 24, 13, 45, 30, 250},  {2100, 3, 1, 1, 2, 3, 4},
    };
    for (const DateTimeParts& p : cases) {
        SCOPED_TRACE(testing::Message() << p.year << "-" << p.month << "-" << p.day << " ms " << p.millisecond);
        EXPECT_EQ(DecodeDateTime(EncodeDateTime(p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond)), p);
    }
}

TEST(DateTimeTest, RejectsFieldsOutOfRange)
{
    const DateTimeParts cases[] = {
        {2023, 2, 29, 0, 0, 0, 0},    {2016, 13, 1, 0, 0, 0, 0},  {2016, 4, 31, 0, 0, 0, 0},
        {2016, 5, 0, 0, 0, 0, 0},     {0, 1, 1, 0, 0, 0, 0},      {10000, 1, 1, 0, 0, 0, 0},
        {2016, 5, 17, 24, 0, 0, 0},   {2016, 5, 17, 0, 60, 0, 0}, {2016, 5, 17, 0, 0, 60, 0},
        {2016, 5, 17, 0, 0, 0, 1000}, {2016, 5, 17, -1, 0, 0, 0},
    };
    for (const DateTimeParts& p : cases) {
        EXPECT_THROW(EncodeDateTime(p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond),
                     std::invalid_argument);
    }
}

TEST(DateTimeTest, DecodingRoundsToTheNearestMillisecond)
{
    const TDateTime lastMs = EncodeDateTime(2016, 12, 31, 23, 59, 59, 999);
    EXPECT_EQ(DecodeDateTime(lastMs + 0.4 * kOneMs), (DateTimeParts{2016, 12, 31, 23, 59, 59, 999}));
    EXPECT_EQ(DecodeDateTime(lastMs + 0.6 * kOneMs), (DateTimeParts{2017, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(DecodeDateTime(lastMs - 0.6 * kOneMs), (DateTimeParts{2016, 12, 31, 23, 59, 59, 998}));
}

struct Interval {
    TDateTime a;
    TDateTime b;
    std::int64_t expected;
};

TEST(DateTimeTest, MilliSecondsBetweenRoundsEachInstantThenTakesTheDistance)
{
    const TDateTime t = EncodeDateTime(2016, 5, 17, 14, 3, 27, 532);
    const TDateTime midnight = EncodeDateTime(2016, 5, 18, 0, 0, 0, 0);
    const Interval cases[] = {
        {t, t, 0},
        {t, EncodeDateTime(2016, 5, 17, 14, 3, 26, 0), 1532},
        {EncodeDateTime(2016, 5, 17, 14, 3, 26, 0), t, 1532},
        {midnight, EncodeDateTime(2016, 5, 17, 23, 59, 59, 999), 1},
        {midnight, 0.0, 42508LL * 86'400'000},
        // 0.4 and 0.3 ms apart, but both round to the same millisecond.
        {t + 0.4 * kOneMs, t - 0.3 * kOneMs, 0},
        // 0.2 ms apart, but on either side of a half millisecond.
        {t + 0.6 * kOneMs, t + 0.4 * kOneMs, 1},
        // 29 Dec 1899 06:00 to 30 Dec 1899 06:00 is one day, not half a day.
        {-1.25, 0.25, 86'400'000},
    };
    for (const Interval& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
        EXPECT_EQ(MilliSecondsBetween(c.a, c.b), c.expected);
    }
}

}  // namespace
