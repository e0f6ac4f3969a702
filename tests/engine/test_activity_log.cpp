#include "engine/activity_log.h"
#include "engine/codepage.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using namespace installer;

namespace {

class FakeLogView : public LogView {
public:
    int LineCount() const override { return static_cast<int>(lines.size()); }
    void Clear() override
    {
        lines.clear();
        ++clears;
    }
    void Add(const NarrowString& line) override { lines.push_back(line); }

    std::vector<NarrowString> lines;
    int clears = 0;
};

class FakeClock : public Clock {
public:
    TDateTime Now() const override { return now; }
    TDateTime UtcNow() const override { return now; }
    TDateTime now = 0;
};

TDateTime At(int year, int month, int day, int hour, int minute, int second, int ms)
{
    return EncodeDateTime(year, month, day, hour, minute, second, ms);
}

class ActivityLogTest : public testing::Test {
protected:
    // Writes one line at `now` after a previous line at `last`; returns it.
    NarrowString LogAt(TDateTime last, TDateTime now, const NarrowString& message)
    {
        lastLogTime = last;
        clock.now = now;
        AddLog(view, lastLogTime, clock, message);
        EXPECT_TRUE(std::isnan(now) ? std::isnan(lastLogTime) : lastLogTime == now);
        return view.lines.empty() ? NarrowString() : view.lines.back();
    }

    FakeLogView view;
    FakeClock clock;
    TDateTime lastLogTime = 0;
};

TEST_F(ActivityLogTest, TheExampleLineByteForByte)
{
    const NarrowString line = LogAt(At(2016, 5, 17, 14, 3, 26, 0), At(2016, 5, 17, 14, 3, 27, 532), NarrowString("OK"));
    EXPECT_EQ(line.Bytes(),
              "2016-05-17 14\xB7"
              "03\xB7"
              "27 (1532) - OK");
}

struct StampCase {
    TDateTime time;
    const char* stamp;  // UTF-8
};

TEST(FormatLogTimeTest, MakesTheNineteenCharacterStamp)
{
    const StampCase cases[] = {
        {At(2016, 5, 17, 14, 3, 27, 532), "2016-05-17 14·03·27"},
        {At(2016, 5, 17, 9, 5, 7, 0), "2016-05-17 09·05·07"},
        {At(2016, 1, 2, 0, 30, 0, 0), "2016-01-02 00·30·00"},
        // Milliseconds are not shown and do not round the second up...
        {At(2016, 12, 31, 23, 59, 59, 999), "2016-12-31 23·59·59"},
        // ...but the instant itself is first rounded to the millisecond.
        {At(2016, 12, 31, 23, 59, 59, 999) + 0.6 / 86'400'000, "2017-01-01 00·00·00"},
        {At(812, 6, 24, 13, 45, 30, 0), "0812-06-24 13·45·30"},
    };
    for (const StampCase& c : cases) {
        const NarrowString stamp = FormatLogTime(c.time);
        EXPECT_EQ(stamp, Ansi(c.stamp));
        EXPECT_EQ(stamp.Length(), 19);
    }
}

struct LineCase {
    TDateTime last;
    TDateTime now;
    const char* message;   // UTF-8
    const char* expected;  // UTF-8
};

TEST_F(ActivityLogTest, LineIsStampIntervalAndMessage)
{
    const TDateTime t = At(2016, 5, 17, 9, 5, 7, 250);
    const LineCase cases[] = {
        {t, t, "same millisecond", "2016-05-17 09·05·07 (0) - same millisecond"},
        {t + 0.3 / 86'400'000, t, "under half a millisecond", "2016-05-17 09·05·07 (0) - under half a millisecond"},
        // The clock was set back: the distance, never a negative number.
        {At(2016, 5, 17, 9, 5, 12, 0), t, "back", "2016-05-17 09·05·07 (4750) - back"},
        {At(2016, 5, 16, 23, 59, 59, 999), At(2016, 5, 17, 0, 15, 0, 0), "after midnight",
         "2016-05-17 00·15·00 (900001) - after midnight"},
        // From a log time never set: a large count with no digit grouping.
        {0, At(1900, 1, 1, 0, 0, 0, 1), "first", "1900-01-01 00·00·00 (172800001) - first"},
        {t, t, "", "2016-05-17 09·05·07 (0) - "},
        {t, t, "  Скачиваем файлы... ", "2016-05-17 09·05·07 (0) -   Скачиваем файлы... "},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(LogAt(c.last, c.now, Ansi(c.message)), Ansi(c.expected));
    }
    EXPECT_EQ(view.lines.size(), std::size(cases));
    EXPECT_EQ(view.clears, 0);
}

// A clock whose reading the stamp cannot show (a year outside 1 to 9999,
// not a number) is stamped as the start of 1970; the interval is still the
// distance between the readings themselves, never negative.
TEST_F(ActivityLogTest, AReadingTheStampCannotShowIsStampedAsTheStartOf1970)
{
    const TDateTime t = At(2016, 5, 17, 9, 5, 7, 250);
    const TDateTime lastOf9999 = At(9999, 12, 31, 23, 59, 59, 999);
    const TDateTime firstOfYear1 = At(1, 1, 1, 0, 0, 0, 0);
    const TDateTime notANumber = std::numeric_limits<double>::quiet_NaN();
    const TDateTime infinity = std::numeric_limits<double>::infinity();
    const LineCase cases[] = {
        {lastOf9999, lastOf9999 + 1.0, "year 10000", "1970-01-01 00·00·00 (86400000) - year 10000"},
        {firstOfYear1, firstOfYear1 - 1.0, "year 0", "1970-01-01 00·00·00 (86400000) - year 0"},
        {t, At(1, 1, 1, 0, 0, 0, 0) - 400.0 * 365, "year -400", "1970-01-01 00·00·00 (76213472707250) - year -400"},
        {t, notANumber, "no time", "1970-01-01 00·00·00 (0) - no time"},
        {notANumber, t, "after no time", "2016-05-17 09·05·07 (0) - after no time"},
        // Counted as some 127 million years from day zero.
        {t, infinity, "infinite", "1970-01-01 00·00·00 (3999996327362492750) - infinite"},
        {t, -infinity, "minus infinite", "1970-01-01 00·00·00 (4000003672586307250) - minus infinite"},
        {t, 1e300, "far ahead", "1970-01-01 00·00·00 (3999996327362492750) - far ahead"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.expected);
        const NarrowString line = LogAt(c.last, c.now, Ansi(c.message));
        EXPECT_EQ(line, Ansi(c.expected));
        EXPECT_EQ(FormatLogTime(c.now).Length(), 19);
    }
}

TEST_F(ActivityLogTest, EachLineCountsFromThePreviousOne)
{
    lastLogTime = At(2016, 5, 17, 10, 0, 0, 0);  // the window was shown
    const int offsets[] = {1532, 1532, 1600, 70000};
    const char* expected[] = {"10·00·01 (1532) - a", "10·00·01 (0) - a", "10·00·01 (68) - a", "10·01·10 (68400) - a"};
    for (std::size_t i = 0; i < std::size(offsets); ++i) {
        clock.now = At(2016, 5, 17, 10, 0, 0, 0) + offsets[i] / 86'400'000.0;
        AddLog(view, lastLogTime, clock, NarrowString("a"));
        EXPECT_EQ(view.lines.back(), Ansi("2016-05-17 ") + Ansi(expected[i]));
    }
}

struct LimitCase {
    int linesBefore;
    bool cleared;
};

TEST_F(ActivityLogTest, ViewIsEmptiedOnlyWhenItHoldsMoreThanTheLimit)
{
    const LimitCase cases[] = {{0, false}, {21599, false}, {21600, false}, {21601, true}, {30000, true}};
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.linesBefore);
        view.lines.assign(static_cast<std::size_t>(c.linesBefore), NarrowString("old"));
        view.clears = 0;
        const NarrowString line = LogAt(0, 0, NarrowString("new"));
        EXPECT_EQ(view.clears, c.cleared ? 1 : 0);
        EXPECT_EQ(view.LineCount(), c.cleared ? 1 : c.linesBefore + 1);
        EXPECT_EQ(line, NarrowString("1899-12-30 00") + Ansi("·00·00 (0) - new"));
    }
}

}  // namespace
