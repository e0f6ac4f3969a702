#include "engine/narrow_string.h"

#include <gtest/gtest.h>
#include <string>

using installer::Find;
using installer::NarrowString;
using installer::RangeError;
using installer::ReplaceAll;

namespace {

struct ReplaceCase {
    const char* name;
    const char* source;
    const char* pattern;
    const char* replacement;
    const char* expected;
};

class ReplaceAllTest : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceAllTest, ReplacesEveryOccurrenceOnce)
{
    const ReplaceCase& c = GetParam();
    EXPECT_EQ(ReplaceAll(NarrowString(c.source), NarrowString(c.pattern), NarrowString(c.replacement)).Bytes(),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplaceAllTest,
    testing::Values(ReplaceCase{"replacementHoldsPattern", "aaa", "a", "aa", "aaaaaa"},
                    ReplaceCase{"noOverlap", "aaaa", "aa", "b", "bb"},
                    ReplaceCase{"emptyReplacementDeletes", "abab", "ab", "", ""},
                    ReplaceCase{"onePassOnly", "abb", "ab", "a", "ab"},
                    ReplaceCase{"emptyPattern", "abc", "", "x", "abc"}, ReplaceCase{"emptySource", "", "a", "b", ""},
                    ReplaceCase{"caseSensitive", "Krobit krobit", "krobit", "KVT", "Krobit KVT"},
                    ReplaceCase{"joinedWithPrecedingTextNotReplaced", "aab", "ab", "b", "ab"},
                    ReplaceCase{"patternLongerThanSource", "ab", "abc", "x", "ab"},
                    ReplaceCase{"siteToScheme", "www.example.org", "www.", "http://", "http://example.org"},
                    ReplaceCase{"backslashes", "Sub\\Folder\\file.dat", "\\", "/", "Sub/Folder/file.dat"},
                    ReplaceCase{"atBothEnds", "ab-ab", "ab", "<>", "<>-<>"}),
    [](const testing::TestParamInfo<ReplaceCase>& info) { return std::string(info.param.name); });

// Long inputs give the whole result; the text of a manifest line may be a
// megabyte long. Speed is measured by the benchmark, not here.
TEST(ReplaceAllTest, LongInputsGiveTheWholeResult)
{
    const std::size_t n = 1'000'000;
    const std::string backslashes(n, '\\');
    EXPECT_EQ(ReplaceAll(NarrowString(backslashes), NarrowString("\\"), NarrowString("/")).Bytes(), std::string(n, '/'));
    EXPECT_EQ(ReplaceAll(NarrowString(backslashes), NarrowString("\\"), NarrowString("\\\\")).Bytes(),
              std::string(2 * n, '\\'));
    EXPECT_EQ(ReplaceAll(NarrowString(backslashes), NarrowString("\\"), NarrowString()).Bytes(), "");
    EXPECT_EQ(ReplaceAll(NarrowString(std::string(n + 1, 'a')), NarrowString("aa"), NarrowString("b")).Bytes(),
              std::string(n / 2, 'b') + "a");

    // Nearly matching everywhere: a long pattern that fails only at its last byte.
    const std::string nearMiss = std::string(1000, 'a') + "b";
    const std::string text = std::string(n, 'a') + nearMiss + std::string(n, 'a');
    EXPECT_EQ(ReplaceAll(NarrowString(text), NarrowString(nearMiss), NarrowString("|")).Bytes(),
              std::string(n, 'a') + "|" + std::string(n, 'a'));
    EXPECT_EQ(Find(NarrowString(text), NarrowString(nearMiss)), static_cast<int>(n) + 1);
}

TEST(NarrowStringTest, FindIsOneBasedAndZeroWhenAbsent)
{
    EXPECT_EQ(Find(NarrowString("abcabc"), NarrowString("c")), 3);
    EXPECT_EQ(Find(NarrowString("abc"), NarrowString("a")), 1);
    EXPECT_EQ(Find(NarrowString("abc"), NarrowString("")), 0);
    EXPECT_EQ(Find(NarrowString(""), NarrowString("a")), 0);
    EXPECT_EQ(Find(NarrowString("ab"), NarrowString("abc")), 0);
    EXPECT_EQ(Find(NarrowString("abc"), NarrowString("B")), 0);
}

TEST(NarrowStringTest, SubstringClampsItsArguments)
{
    const NarrowString abcdef("abcdef");
    EXPECT_EQ(abcdef.Substring(0, 3).Bytes(), "abc");
    EXPECT_EQ(abcdef.Substring(-5, 2).Bytes(), "ab");
    EXPECT_EQ(NarrowString("abc").Substring(4, 1).Bytes(), "");
    EXPECT_EQ(NarrowString("abc").Substring(2, 99).Bytes(), "bc");
    EXPECT_EQ(NarrowString("abc").Substring(2, 0).Bytes(), "");
    EXPECT_EQ(NarrowString("abc").Substring(2, -1).Bytes(), "");
    EXPECT_EQ(NarrowString("abc").Substring(3, 1).Bytes(), "c");
}

TEST(NarrowStringTest, EraseIgnoresOutOfRangeRequests)
{
    struct Case {
        int index;
        int count;
        const char* expected;
    };
    for (const Case& c : {Case{2, 2, "ad"}, Case{0, 2, "abcd"}, Case{5, 1, "abcd"}, Case{2, 0, "abcd"},
                          Case{2, -3, "abcd"}, Case{3, 99, "ab"}, Case{1, 4, ""}}) {
        NarrowString text("abcd");
        text.Erase(c.index, c.count);
        EXPECT_EQ(text.Bytes(), c.expected) << "index " << c.index << " count " << c.count;
    }
}

TEST(NarrowStringTest, InsertClampsToFrontAndEnd)
{
    struct Case {
        const char* piece;
        int index;
        const char* expected;
    };
    for (const Case& c : {Case{"X", 1, "Xabc"}, Case{"X", 2, "aXbc"}, Case{"X", 4, "abcX"}, Case{"X", 0, "Xabc"},
                          Case{"X", 99, "abcX"}, Case{"", 2, "abc"}}) {
        NarrowString text("abc");
        text.Insert(NarrowString(c.piece), c.index);
        EXPECT_EQ(text.Bytes(), c.expected) << "piece " << c.piece << " index " << c.index;
    }
}

TEST(NarrowStringTest, AtRaisesRangeErrorOutsideTheText)
{
    const NarrowString text("ab");
    EXPECT_EQ(text.At(1), 'a');
    EXPECT_EQ(text.At(2), 'b');
    for (const int index : {0, 3, -1}) {
        try {
            text.At(index);
            ADD_FAILURE() << "no error for index " << index;
        } catch (const RangeError& error) {
            EXPECT_STREQ(error.what(), "Range check error");
        }
    }
    EXPECT_THROW(NarrowString().At(1), RangeError);
}

TEST(NarrowStringTest, ValueSemanticsAndEquality)
{
    NarrowString original("kvt");
    NarrowString copy = original;
    copy.Insert(NarrowString("!"), 99);
    EXPECT_EQ(original.Bytes(), "kvt");
    EXPECT_FALSE(NarrowString("kvt") == NarrowString("KVT"));
    EXPECT_TRUE(NarrowString("KVT") == NarrowString("KVT"));
    EXPECT_FALSE(NarrowString("KVT") == NarrowString("KVT "));
    EXPECT_EQ((NarrowString("a") + NarrowString("b")).Bytes(), "ab");
    EXPECT_TRUE(NarrowString().IsEmpty());
    EXPECT_EQ(NarrowString(std::string("a\0b", 3)).Length(), 3);
}

}  // namespace
