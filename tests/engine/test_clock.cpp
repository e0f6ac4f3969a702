#include "engine/clock.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <string>

using namespace installer;

namespace {

// Puts the process in a fixed time zone for one test and back afterwards.
class FixedTimeZone {
public:
    explicit FixedTimeZone(const char* tz)
    {
        if (const char* old = std::getenv("TZ"))
            previous_ = old;
        Set(tz);
    }
    ~FixedTimeZone()
    {
        if (previous_)
            Set(previous_->c_str());
        else
            Unset();
    }

private:
    static void Set(const char* tz)
    {
#if defined(_WIN32)
        _putenv_s("TZ", tz);
        _tzset();
#else
        setenv("TZ", tz, 1);
        tzset();
#endif
    }
    static void Unset()
    {
#if defined(_WIN32)
        _putenv_s("TZ", "");
        _tzset();
#else
        unsetenv("TZ");
        tzset();
#endif
    }

    std::optional<std::string> previous_;
};

std::int64_t MsSinceUnixEpoch(std::chrono::system_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

TEST(SystemClockTest, GivesLocalAndUtcTimeToTheMillisecond)
{
    // UTC+05:30, with no daylight saving: local = UTC + 5.5 hours; UTC is UTC
    // whatever the zone.
    const FixedTimeZone zone("XST-05:30");
    constexpr std::int64_t kUnixEpochDay = 25569;  // 1 Jan 1970 in days since 30 Dec 1899
    constexpr std::int64_t kMsPerDay = 86'400'000;
    struct Case {
        const char* name;
        TDateTime (SystemClock::*read)() const;
        std::int64_t offsetMs;
    };
    for (const Case& c : {Case{"local", &SystemClock::Now, 330LL * 60 * 1000}, Case{"UTC", &SystemClock::UtcNow, 0}}) {
        const SystemClock clock;
        const std::int64_t before = MsSinceUnixEpoch(std::chrono::system_clock::now());
        const TDateTime now = (clock.*c.read)();
        const std::int64_t after = MsSinceUnixEpoch(std::chrono::system_clock::now());

        const std::int64_t nowMs = std::llround(now * kMsPerDay) - kUnixEpochDay * kMsPerDay - c.offsetMs;
        EXPECT_LE(before, nowMs) << c.name;
        EXPECT_LE(nowMs, after) << c.name;
    }
}

// A clock set before 1970: the milliseconds still count forward from the
// start of their second, in UTC and in the local zone (where the C library
// cannot tell it, as Windows' cannot before 1970, the zone's offset then).
TEST(SystemClockTest, ReadsAClockSetBefore1970)
{
    using namespace std::chrono;
    const FixedTimeZone zone("XST-05:30");
    const sys_days epoch{year{1970} / 1 / 1};
    const sys_days in1960{year{1960} / 3 / 1};
    struct Case {
        system_clock::time_point at;
        bool utc;
        DateTimeParts expected;
    };
    const Case cases[] = {
        {epoch - milliseconds{1}, true, {1969, 12, 31, 23, 59, 59, 999}},
        {epoch - milliseconds{1}, false, {1970, 1, 1, 5, 29, 59, 999}},
        {epoch - milliseconds{1500}, true, {1969, 12, 31, 23, 59, 58, 500}},
        {in1960 + hours{12} + milliseconds{250}, true, {1960, 3, 1, 12, 0, 0, 250}},
        {in1960 + hours{12} + milliseconds{250}, false, {1960, 3, 1, 17, 30, 0, 250}},
        {epoch + days{16938} + milliseconds{50607532}, false, {2016, 5, 17, 19, 33, 27, 532}},
    };
    for (const Case& c : cases) {
        const DateTimeParts& e = c.expected;
        SCOPED_TRACE(testing::Message() << e.year << "-" << e.month << "-" << e.day << (c.utc ? " UTC" : " local"));
        EXPECT_EQ(DecodeDateTime(SystemDateTime(c.at, c.utc)), e);
    }
}

}  // namespace
