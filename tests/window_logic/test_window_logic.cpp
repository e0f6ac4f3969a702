// The window's logic without a toolkit: what the Qt window's tests cannot
// see from outside.

#include <gtest/gtest.h>

#include <string>

#include "branding.h"
#include "error_text.h"
#include "fake_form_view.h"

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
