// The status bar's progress text: Russian number forms, the measured rate and
// time left, and that nothing shown goes back.

#include "ui/logic/progress_text.h"

#include "engine/codepage.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <string>

using namespace installer;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t KB = 1024;
constexpr std::uint64_t MB = 1024 * KB;
constexpr std::uint64_t GB = 1024 * MB;

// Texts are compared in UTF-8 so a failure reads; "\u00A0" is the no-break space.
std::string Utf8(const NarrowString& text) { return ToUtf8(text); }

struct FormatCase {
    std::uint64_t value;
    const char* text;  // UTF-8
};

TEST(FormatCountTest, GroupsFiveDigitsAndMore)
{
    const FormatCase cases[] = {
        {0, "0"},
        {999, "999"},
        {2000, "2000"},
        {9999, "9999"},
        {10000, "10\u00A0000"},
        {20000, "20\u00A0000"},
        {123456, "123\u00A0456"},
        {1234567, "1\u00A0234\u00A0567"},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(Utf8(FormatCount(c.value)), c.text) << c.value;
    // In the code page, the group separator is the single byte 0xA0.
    EXPECT_EQ(FormatCount(20000).Bytes(),
              "20\xA0"
              "000");
}

TEST(FormatFileCountTest, TakesTheFormTheNumberAsks)
{
    const FormatCase cases[] = {
        {0, "0 файлов"},     {1, "1 файл"},       {2, "2 файла"},        {4, "4 файла"},
        {5, "5 файлов"},     {11, "11 файлов"},   {12, "12 файлов"},     {14, "14 файлов"},
        {20, "20 файлов"},   {21, "21 файл"},     {22, "22 файла"},      {101, "101 файл"},
        {111, "111 файлов"}, {112, "112 файлов"}, {2000, "2000 файлов"}, {10001, "10\u00A0001 файл"},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(Utf8(FormatFileCount(c.value)), c.text) << c.value;
}

TEST(FormatSizeTest, LargestUnitReachedOneDecimalBelowAHundred)
{
    const FormatCase cases[] = {
        {0, "0 Б"},
        {1023, "1023 Б"},
        {1024, "1,0 КБ"},
        {1536, "1,5 КБ"},
        {10188, "9,9 КБ"},    // 9.949 KB
        {10189, "10,0 КБ"},   // 9.950 KB
        {102348, "99,9 КБ"},  // 99.949 KB
        {102349, "100 КБ"},   // 99.950 KB: rounds to 100, so no decimal
        {1023 * KB, "1023 КБ"},
        {MB - 1, "1,0 МБ"},  // would round to 1024 КБ
        {3 * MB / 2, "1,5 МБ"},
        {954 * MB, "954 МБ"},
        {954 * MB + MB / 2, "955 МБ"},
        {11 * MB + MB / 5, "11,2 МБ"},
        {3 * GB / 2, "1,5 ГБ"},
        {20000 * GB, "20\u00A0000 ГБ"},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(Utf8(FormatSize(c.value)), c.text) << c.value;
}

TEST(FormatSizeOfTest, BothNumbersInTheUnitOfTheLarger)
{
    struct Case {
        std::uint64_t part;
        std::uint64_t whole;
        const char* text;
    };
    const Case cases[] = {
        {312 * MB, 954 * MB, "312 из 954 МБ"},   {0, 954 * MB, "0,0 из 954 МБ"},
        {512 * KB, 954 * MB, "0,5 из 954 МБ"},   {500, 900, "500 из 900 Б"},
        {700 * MB, 3 * GB / 2, "0,7 из 1,5 ГБ"}, {1100, 1000, "1,1 из 1,0 КБ"},  // more came than was listed
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8(FormatSizeOf(c.part, c.whole)), c.text) << c.part << " / " << c.whole;
}

TEST(FormatDurationTest, SecondsMinutesHours)
{
    struct Case {
        std::chrono::seconds duration;
        const char* text;
    };
    const Case cases[] = {
        {0s, "0 с"},
        {57s, "57 с"},
        {60s, "1 мин"},
        {85s, "1 мин 25 с"},
        {3599s, "59 мин 59 с"},
        {3600s, "1 ч"},
        {1h + 3min, "1 ч 3 мин"},
        {1h + 3min + 29s, "1 ч 3 мин"},
        {1h + 3min + 30s, "1 ч 4 мин"},
        {1h + 59min + 30s, "2 ч"},
        {-5s, "0 с"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8(FormatDuration(c.duration)), c.text) << c.duration.count();
}

TEST(FormatRateTest, SizePerSecond)
{
    EXPECT_EQ(Utf8(FormatRate(11.2 * MB)), "11,2 МБ/с");
    EXPECT_EQ(Utf8(FormatRate(300.4)), "300 Б/с");
    EXPECT_EQ(Utf8(FormatRate(-1)), "0 Б/с");
}

// A run with sizes, fed a pulse every 100 ms.
class ProgressMeterTest : public testing::Test {
protected:
    using TimePoint = ProgressMeter::TimePoint;

    void SetUp() override { meter.Start(t0, 2000, true, 954 * MB); }

    // Pulses from the last one to `until`, bytes arriving evenly at
    // bytesPerSecond; returns the text after the last.
    std::string ReceiveUntil(std::chrono::milliseconds until, std::uint64_t bytesPerSecond)
    {
        while (clock < until) {
            clock += 100ms;
            bytes += bytesPerSecond / 10;
            meter.Received(t0 + clock, bytes);
        }
        return Utf8(meter.Text());
    }

    const TimePoint t0 = TimePoint{} + 1000h;
    ProgressMeter meter;
    std::chrono::milliseconds clock{0};
    std::uint64_t bytes = 0;
};

TEST_F(ProgressMeterTest, RateAndTimeLeftAppearOnceTheSamplesSpanTwoSeconds)
{
    EXPECT_EQ(Utf8(meter.Text()), "Файл 0 из 2000 · 0,0 из 954 МБ");
    EXPECT_EQ(ReceiveUntil(1900ms, 10 * MB), "Файл 0 из 2000 · 19,0 из 954 МБ");
    // (954 - 20) MB at 10 MB/s: 93.4 s, rounded up.
    EXPECT_EQ(ReceiveUntil(2000ms, 10 * MB), "Файл 0 из 2000 · 20,0 из 954 МБ · 10,0 МБ/с · осталось 1 мин 34 с");
    // The separators are the code page's middle dot.
    EXPECT_NE(meter.Text().Bytes().find(" \xB7 "), std::string::npos);
}

TEST_F(ProgressMeterTest, RateIsMeasuredOverTheLastFiveSeconds)
{
    ReceiveUntil(10s, 10 * MB);
    // After a fall to 2 MB/s the window holds 2.5 s of each rate: 6 MB/s;
    // then only the new rate, once the old one has left the window.
    const std::string mixed = ReceiveUntil(12500ms, 2 * MB);
    EXPECT_NE(mixed.find(" · 6,0 МБ/с · "), std::string::npos) << mixed;
    const std::string settled = ReceiveUntil(15s, 2 * MB);
    EXPECT_NE(settled.find(" · 2,0 МБ/с · "), std::string::npos) << settled;
    // Bursts at 20 MB/s and pauses, half a second each: once the window
    // holds only them, they read as a steady 10 MB/s.
    ReceiveUntil(20s, 10 * MB);
    for (int half = 0; half < 20; ++half) {
        const std::string text = ReceiveUntil(clock + 500ms, half % 2 == 0 ? 20 * MB : 0);
        if (clock >= 20s + kRateWindow) {
            EXPECT_NE(text.find(" · 10,0 МБ/с · "), std::string::npos) << text;
        }
    }
}

TEST_F(ProgressMeterTest, TimeLeftStaysUntilNothingArrivedForAWholeWindow)
{
    ReceiveUntil(10s, 4 * MB);
    const std::string before = ReceiveUntil(clock + 4900ms, 0);
    EXPECT_NE(before.find("осталось"), std::string::npos) << before;
    const std::string stalled = ReceiveUntil(clock + 100ms, 0);
    EXPECT_EQ(stalled, "Файл 0 из 2000 · 40,0 из 954 МБ · 0 Б/с");
    // One pulse with bytes brings it back.
    EXPECT_NE(ReceiveUntil(clock + 100ms, 1 * MB).find("осталось"), std::string::npos);
}

TEST_F(ProgressMeterTest, NothingGoesBack)
{
    EXPECT_EQ(ReceiveUntil(5s, 10 * MB), "Файл 0 из 2000 · 50,0 из 954 МБ · 10,0 МБ/с · осталось 1 мин 31 с");
    // A transfer begun again reports a lower count: the figure stays, and the
    // pulse counts as one in which nothing new came.
    meter.Received(t0 + 5100ms, 20 * MB);
    EXPECT_EQ(Utf8(meter.Text()), "Файл 0 из 2000 · 50,0 из 954 МБ · 9,8 МБ/с · осталось 1 мин 33 с");
    meter.Received(t0 + 5200ms, 51 * MB);
    EXPECT_EQ(Utf8(meter.Text()), "Файл 0 из 2000 · 51,0 из 954 МБ · 9,8 МБ/с · осталось 1 мин 33 с");
}

TEST_F(ProgressMeterTest, FilesDoneCountAndUnchangedFilesLeaveTheTotal)
{
    // The number is of the files done: placed, or found unchanged.
    meter.FilePlaced();
    meter.FileUnchanged(10 * MB);
    meter.FileUnchanged(5 * MB);
    EXPECT_EQ(Utf8(meter.Text()), "Файл 3 из 2000 · 0,0 из 939 МБ");
    for (int i = 3; i < 2000; ++i)
        meter.FilePlaced();
    EXPECT_EQ(Utf8(meter.Text()), "Файл 2000 из 2000 · 0,0 из 939 МБ");
}

TEST_F(ProgressMeterTest, DoneIsTheBytesReceivedOfThoseLeftAndAllOnceFinished)
{
    EXPECT_EQ(meter.Done().done, 0u);
    EXPECT_EQ(meter.Done().total, 954 * MB);
    meter.Received(t0 + 1s, 100 * MB);
    meter.FileUnchanged(4 * MB);
    // What an earlier run kept of a file need not come again either.
    meter.PartKept(10 * MB);
    EXPECT_EQ(meter.Done().done, 100 * MB);
    EXPECT_EQ(meter.Done().total, 940 * MB);
    EXPECT_EQ(Utf8(meter.Text()), "Файл 1 из 2000 · 100 из 940 МБ");
    // More than was listed never reads as more than all of it.
    meter.Received(t0 + 2s, 2 * GB);
    EXPECT_EQ(meter.Done().done, 940 * MB);
    meter.Finish(t0 + 3s);
    EXPECT_EQ(meter.Done().done, 2000u);
    EXPECT_EQ(meter.Done().total, 2000u);

    // Without sizes, the files done of the files listed.
    ProgressMeter files;
    files.Start(t0, 10, false, 0);
    files.FilePlaced();
    files.FilePlaced();
    EXPECT_EQ(files.Done().done, 2u);
    EXPECT_EQ(files.Done().total, 10u);
}

TEST_F(ProgressMeterTest, SummaryAtTheEndAndNothingAfterIt)
{
    // The time taken is rounded to the nearest second.
    meter.Received(t0 + 84600ms, 954 * MB);
    meter.Finish(t0 + 84600ms);
    EXPECT_EQ(Utf8(meter.Text()), "Установлено: 2000 файлов, 954 МБ за 1 мин 25 с");
    meter.Received(t0 + 90s, 2 * GB);
    meter.FilePlaced();
    EXPECT_EQ(Utf8(meter.Text()), "Установлено: 2000 файлов, 954 МБ за 1 мин 25 с");

    meter.Start(t0, 21, true, 3 * MB / 2);
    meter.Received(t0 + 2600ms, 3 * MB / 2);
    meter.Finish(t0 + 3h + 5min + 10s);
    EXPECT_EQ(Utf8(meter.Text()), "Установлено: 21 файл, 1,5 МБ за 3 ч 5 мин");
}

// The summary names the mirror that served and what the smaller ways saved.
// Each case: a run of files listed with their sizes, its events, then the
// summary after 4 s.
TEST(ProgressMeterSummaryTest, MirrorAndSmallerWays)
{
    const ProgressMeter::TimePoint t0{};
    const NarrowString m1("m1.example.net");
    const NarrowString m2("m2.example.net:8080");
    struct Case {
        const char* name;
        int files;
        std::uint64_t listed;
        std::function<void(ProgressMeter&)> events;
        std::uint64_t received;
        const char* summary;  // UTF-8
    };
    const Case cases[] = {
        {"the site alone", 5, 293 * KB, [](ProgressMeter&) {}, 293 * KB, "Установлено: 5 файлов, 293 КБ за 4 с"},
        {"the manifest from a mirror", 5, 293 * KB, [&](ProgressMeter& m) { m.ServedByMirror(m1); }, 293 * KB,
         "Установлено с зеркала m1.example.net: 5 файлов, 293 КБ за 4 с"},
        {"the mirror that served the most", 5, 293 * KB,
         [&](ProgressMeter& m) {
             m.ServedByMirror(m1);
             m.ServedByMirror(m2);
             m.ServedByMirror(m2);
         },
         293 * KB, "Установлено с зеркала m2.example.net:8080: 5 файлов, 293 КБ за 4 с"},
        {"of two that served as many, the first", 5, 293 * KB,
         [&](ProgressMeter& m) {
             m.ServedByMirror(m2);
             m.ServedByMirror(m1);
             m.ServedByMirror(m1);
             m.ServedByMirror(m2);
         },
         293 * KB, "Установлено с зеркала m2.example.net:8080: 5 файлов, 293 КБ за 4 с"},
        {"patches and copies in fewer bytes", 3, 729 * MB / 10,
         [](ProgressMeter& m) {
             m.WireSizeChanged(40 * MB, 5 * MB);
             m.WireSizeChanged(329 * MB / 10, 21 * MB / 10);
         },
         71 * MB / 10, "Установлено: 3 файла, 7,1 МБ вместо 72,9 МБ за 4 с"},
        {"both", 3, 729 * MB / 10,
         [&](ProgressMeter& m) {
             m.ServedByMirror(m1);
             m.WireSizeChanged(40 * MB, 5 * MB);
         },
         71 * MB / 10, "Установлено с зеркала m1.example.net: 3 файла, 7,1 МБ вместо 72,9 МБ за 4 с"},
        {"files found unchanged are not among those fetched", 3, 80 * MB,
         [](ProgressMeter& m) {
             m.FileUnchanged(71 * MB / 10);
             m.WireSizeChanged(40 * MB, 5 * MB);
         },
         71 * MB / 10, "Установлено: 3 файла, 7,1 МБ вместо 72,9 МБ за 4 с"},
        {"a way that fell back to the file's own content saved nothing", 3, 729 * MB / 10,
         [](ProgressMeter& m) {
             m.WireSizeChanged(40 * MB, 5 * MB);
             m.WireSizeChanged(5 * MB, 40 * MB);
             m.PartKept(60 * MB);
         },
         129 * MB / 10, "Установлено: 3 файла, 12,9 МБ за 4 с"},
        {"more came than the ways planned", 3, 729 * MB / 10,
         [](ProgressMeter& m) { m.WireSizeChanged(40 * MB, 5 * MB); }, 729 * MB / 10,
         "Установлено: 3 файла, 72,9 МБ за 4 с"},
    };
    for (const Case& c : cases) {
        ProgressMeter meter;
        meter.Start(t0, c.files, true, c.listed);
        c.events(meter);
        meter.Received(t0 + 1s, c.received);
        meter.Finish(t0 + 4s);
        EXPECT_EQ(Utf8(meter.Text()), c.summary) << c.name;
    }
    // The text is the code page's, as the rest.
    ProgressMeter meter;
    meter.Start(t0, 1, true, 1);
    meter.ServedByMirror(m1);
    meter.Finish(t0 + 4s);
    EXPECT_EQ(meter.Text().Bytes().substr(0, 22),
              "\xD3\xF1\xF2\xE0\xED\xEE\xE2\xEB\xE5\xED\xEE \xF1 \xE7\xE5\xF0\xEA\xE0\xEB\xE0 ");
}

// The bytes to receive follow the ways the files take: the progress reads
// against them, and a second start forgets the mirrors of the first.
TEST(ProgressMeterSummaryTest, WaysChangeTheBytesToReceiveAndANewRunForgetsTheMirrors)
{
    const ProgressMeter::TimePoint t0{};
    ProgressMeter meter;
    meter.Start(t0, 3, true, 729 * MB / 10);
    meter.WireSizeChanged(40 * MB, 5 * MB);
    meter.WireSizeChanged(329 * MB / 10, 21 * MB / 10);
    EXPECT_EQ(Utf8(meter.Text()), "Файл 0 из 3 · 0,0 из 7,1 МБ");
    EXPECT_EQ(meter.Done().total, 71 * MB / 10);
    meter.WireSizeChanged(5 * MB, 40 * MB);
    EXPECT_EQ(Utf8(meter.Text()), "Файл 0 из 3 · 0,0 из 42,1 МБ");

    meter.ServedByMirror(NarrowString("m1.example.net"));
    meter.Start(t0, 1, true, 10);
    meter.Received(t0 + 1s, 10);
    meter.Finish(t0 + 1s);
    EXPECT_EQ(Utf8(meter.Text()), "Установлено: 1 файл, 10 Б за 1 с");
}

TEST(AddressHostTest, HostAndPortOfTheAddress)
{
    const std::pair<const char*, const char*> cases[] = {
        {"https://m1.example.net/Updates/KVT", "m1.example.net"},
        {"http://127.0.0.1:8080/pub/Updates/KVT", "127.0.0.1:8080"},
        {"http://m2.example.net", "m2.example.net"},
    };
    for (const auto& [url, host] : cases)
        EXPECT_EQ(AddressHost(NarrowString(url)).Bytes(), host) << url;
}

TEST(ProgressMeterWithoutSizesTest, FileNumberAndItsBytes)
{
    const ProgressMeter::TimePoint t0{};
    ProgressMeter meter;
    meter.Start(t0, 10, false, 0);
    EXPECT_EQ(Utf8(meter.Text()), "Файл 1 из 10 · 0 Б");
    meter.CurrentFile(3, 3 * MB / 2);
    EXPECT_EQ(Utf8(meter.Text()), "Файл 3 из 10 · 1,5 МБ");
    // A lower count of the same file or an earlier file changes nothing.
    meter.CurrentFile(3, MB);
    meter.CurrentFile(2, 5 * MB);
    // No rate is shown without sizes, however long it runs.
    meter.Received(t0 + 10s, 20 * MB);
    EXPECT_EQ(Utf8(meter.Text()), "Файл 3 из 10 · 1,5 МБ");
    meter.CurrentFile(4, 100);
    EXPECT_EQ(Utf8(meter.Text()), "Файл 4 из 10 · 100 Б");
    meter.CurrentFile(12, 0);
    EXPECT_EQ(Utf8(meter.Text()), "Файл 10 из 10 · 0 Б");
    meter.Finish(t0 + 57s);
    EXPECT_EQ(Utf8(meter.Text()), "Установлено: 10 файлов, 20,0 МБ за 57 с");
}

TEST(ProgressMeterRefreshTest, OffersAChangedTextAtMostEveryQuarterSecond)
{
    const ProgressMeter::TimePoint t0{};
    ProgressMeter meter;
    EXPECT_FALSE(meter.TextToShow(t0));  // nothing before a run
    meter.Start(t0, 10, true, 10 * MB);
    ASSERT_TRUE(meter.TextToShow(t0));
    EXPECT_FALSE(meter.TextToShow(t0 + 100ms));  // unchanged

    meter.Received(t0 + 100ms, MB);
    EXPECT_FALSE(meter.TextToShow(t0 + 100ms));  // changed, but too soon
    const auto shown = meter.TextToShow(t0 + 250ms);
    ASSERT_TRUE(shown);
    EXPECT_EQ(Utf8(*shown), "Файл 0 из 10 · 1,0 из 10,0 МБ");

    // The summary comes at once.
    meter.Received(t0 + 300ms, 10 * MB);
    meter.Finish(t0 + 300ms);
    const auto summary = meter.TextToShow(t0 + 300ms);
    ASSERT_TRUE(summary);
    EXPECT_EQ(Utf8(*summary), "Установлено: 10 файлов, 10,0 МБ быстрее чем за секунду");
    EXPECT_FALSE(meter.TextToShow(t0 + 2s));
}

}  // namespace
