#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "engine/clock.h"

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

}  // namespace
