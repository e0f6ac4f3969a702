// The window's logic without a toolkit: what the Qt window's tests cannot
// see from outside.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "activity_log.h"
#include "branding.h"
#include "codepage.h"
#include "error_text.h"
#include "fake_form_view.h"
#include "view_log.h"

using namespace installer;
using namespace installer::test;

namespace {

struct BrandingCase {
    const char* name;
    const char* key;
    std::u16string memo;
    std::u16string branded;
    int writes;  // the memo is written only by a pass that changes its text
};

class BrandingTest : public testing::TestWithParam<BrandingCase> {};

TEST_P(BrandingTest, EachPassGoesThroughTheNarrowStringAndWritesOnlyAChange)
{
    const BrandingCase& c = GetParam();
    FakeFormView view;
    view.memo = c.memo;
    BrandTexts(NarrowString(c.key), {NarrowString("www.example.org"), NarrowString("krobit@example.org")}, view);
    EXPECT_EQ(view.memo, c.branded);
    EXPECT_EQ(view.memoWrites, c.writes);
}

INSTANTIATE_TEST_SUITE_P(
    Passes, BrandingTest,
    testing::Values(
        BrandingCase{"unknown_key", "Zed", u"Программа Krobit\r\nkrobit@example.org", u"Программа Zed\r\nkrobit@example.org", 1},
        BrandingCase{"KVT_two_passes", "KVT", u"Программа Krobit\r\nkrobit@", u"Программа KVT\r\nKVT@", 2},
        BrandingCase{"nothing_to_replace", "KVT", u"Программа\r\n", u"Программа\r\n", 0},
        BrandingCase{"key_equal_to_the_word", "Krobit", u"Программа Krobit", u"Программа Krobit", 0},
        // A letter outside the code page comes back as '?' from the first pass.
        BrandingCase{"outside_the_code_page", "Krobit", u"日本 Krobit", u"?? Krobit", 1},
        // Line breaks come back as CR LF, the memo's own form.
        BrandingCase{"line_breaks", "Zed", u"Krobit\nA\rB", u"Zed\r\nA\r\nB", 1}),
    [](const testing::TestParamInfo<BrandingCase>& info) { return std::string(info.param.name); });

// A clock that moves on by one millisecond at every reading.
class TickingClock : public Clock {
public:
    TDateTime Now() const override
    {
        now += 1.0 / 86'400'000;
        return now;
    }
    mutable TDateTime now = 45000.5;
};

// The log as it was before lines waited for a frame: each one appended at once.
class ImmediateView : public LogView {
public:
    int LineCount() const override { return static_cast<int>(lines.size()); }
    void Clear() override { lines.clear(); }
    void Add(const NarrowString& line) override { lines.push_back(ToUtf16(line)); }
    std::vector<std::u16string> lines;
};

// Frames are measured on a monotonic time that the test moves by hand.
struct ManualTime {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    MonotonicClock Clock()
    {
        return [this] { return now; };
    }
};

struct LimitCase {
    const char* name;
    int shownBefore;  // lines in the memo when the run begins writing
    int lines;        // lines written
};

class LogLimitTest : public testing::TestWithParam<LimitCase> {};

TEST_P(LogLimitTest, HoldsTheLinesThatAppendingEachAtOnceHeld)
{
    const LimitCase& c = GetParam();
    FakeFormView view;
    ImmediateView reference;
    for (int i = 0; i < c.shownBefore; ++i) {
        view.memoLines.push_back(u"before");
        reference.lines.push_back(u"before");
    }
    ManualTime time;
    ViewLog log(view, time.Clock());
    TickingClock clock, referenceClock;
    TDateTime last = clock.now, referenceLast = clock.now;

    for (int i = 0; i < c.lines; ++i) {
        const NarrowString message("line " + std::to_string(i));
        AddLog(log, last, clock, message);
        AddLog(reference, referenceLast, referenceClock, message);
        // A file takes a millisecond, and the workflow lets the window draw after each.
        time.now += std::chrono::milliseconds(1);
        log.ShowIfDue();
    }
    log.Show();

    EXPECT_EQ(view.memoLines, reference.lines);
    // Far fewer appends than lines: one per frame.
    EXPECT_LE(view.appends, c.lines / 30 + 2);
}

INSTANTIATE_TEST_SUITE_P(
    AroundTheLimit, LogLimitTest,
    testing::Values(LimitCase{"short_run", 0, 5}, LimitCase{"up_to_the_limit", 0, kMaxLogLines + 1},
                    LimitCase{"one_past_the_limit", 0, kMaxLogLines + 2},
                    LimitCase{"across_the_limit", 15, kMaxLogLines + 40},
                    LimitCase{"memo_already_over_it", kMaxLogLines + 1, 3},
                    LimitCase{"two_clears", 0, 2 * kMaxLogLines + 10}),
    [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST(ViewLogTest, WaitingLinesAreShownTogetherOncePerFrame)
{
    FakeFormView view;
    ManualTime time;
    ViewLog log(view, time.Clock());
    log.Add(NarrowString("a"));
    log.Add(NarrowString("b"));
    EXPECT_EQ(log.LineCount(), 2);
    EXPECT_TRUE(view.memoLines.empty());

    log.ShowIfDue();  // nothing shown yet: due at once
    EXPECT_EQ(view.memoLines, (std::vector<std::u16string>{u"a", u"b"}));
    EXPECT_EQ(view.appends, 1);

    log.Add(NarrowString("c"));
    time.now += kLogFrame - std::chrono::milliseconds(1);
    log.ShowIfDue();
    EXPECT_EQ(view.appends, 1);
    EXPECT_EQ(log.LineCount(), 3);
    time.now += std::chrono::milliseconds(1);
    log.ShowIfDue();
    EXPECT_EQ(view.appends, 2);
    EXPECT_EQ(view.memoLines.back(), u"c");

    // Shown on demand whatever the time; nothing waiting, nothing appended.
    log.Add(NarrowString("d"));
    log.Show();
    log.Show();
    EXPECT_EQ(view.appends, 3);

    // The workflow's own clear empties the memo at once and drops what waits.
    log.Add(NarrowString("e"));
    log.ClearNow();
    EXPECT_TRUE(view.memoLines.empty());
    EXPECT_EQ(log.LineCount(), 0);
    log.Show();
    EXPECT_TRUE(view.memoLines.empty());
}

struct TitleCase {
    std::u16string path;
    std::u16string title;
};

TEST(ApplicationTitleTest, LowerCaseAfterTheFirstCharacterInEveryAlphabetOfAFileName)
{
    const TitleCase cases[] = {
        {u"/usr/bin/Install-KVT", u"Install-kvt"},
        {u"/opt/Установка-КВТ.bin", u"Установка-квт"},
        {u"/opt/ЁЖИК-ЁЖ", u"Ёжик-ёж"},
        {u"/opt/ÀÉÎÕÜ×", u"Àéîõü×"},
        {u"/opt/ΑΒΓ", u"Αβγ"},
        {u"/opt/a.b/", u""},
        {u"Setup.Tool.exe", u"Setup"},
    };
    for (const TitleCase& c : cases)
        EXPECT_EQ(ApplicationTitle(c.path), c.title);
}

}  // namespace
