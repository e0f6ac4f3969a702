#include "engine/codepage.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>

using namespace installer;

namespace {

// Every letter with a case pair in the code page, written as text so that
// the byte values come from the code page, not from this file.
constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZАБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯЁЂЃЄЅІЇЈЉЊЋЌЎЏҐ";
constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyzабвгдежзийклмнопрстуфхцчшщъыьэюяёђѓєѕіїјљњћќўџґ";

TEST(CodepageTest, LowerCaseCharFoldsExactlyTheCasePairsOfTheCodePage)
{
    const std::string upper = Ansi(kUpper).Bytes();
    const std::string lower = Ansi(kLower).Bytes();
    ASSERT_EQ(upper.size(), 73u);
    ASSERT_EQ(lower.size(), upper.size());
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        const std::size_t pair = upper.find(byte);
        const char expected = pair == std::string::npos ? byte : lower[pair];
        SCOPED_TRACE(b);
        EXPECT_EQ(LowerCaseChar(byte), expected);
    }
    // A few pairs by their bytes: Ё/ё, А/а, Ґ/ґ, Ѓ/ѓ.
    EXPECT_EQ(LowerCaseChar('\xA8'), '\xB8');
    EXPECT_EQ(LowerCaseChar('\xC0'), '\xE0');
    EXPECT_EQ(LowerCaseChar('\xA5'), '\xB4');
    EXPECT_EQ(LowerCaseChar('\x81'), '\x83');
}

TEST(CodepageTest, LowerCaseFoldsTheAlphabetsOfNames)
{
    const std::u16string upper = u"AZÀÉÞΑΩАЯЀЏҐ";
    const std::u16string lower = u"azàéþαωаяѐџґ";
    ASSERT_EQ(upper.size(), lower.size());
    for (std::size_t i = 0; i < upper.size(); ++i) {
        EXPECT_EQ(LowerCase(upper[i]), lower[i]) << i;
        EXPECT_EQ(LowerCase(lower[i]), lower[i]) << i;
    }
    // No letter, or a letter without a capital of these alphabets.
    for (const char16_t c : std::u16string_view(u"09._×ß΢№€µ\u4E00"))
        EXPECT_EQ(LowerCase(c), c) << int(c);
}

TEST(CodepageTest, RussianLiteralsBecomeWindows1251Bytes)
{
    EXPECT_EQ(Ansi("Установить").Bytes(), "\xD3\xF1\xF2\xE0\xED\xEE\xE2\xE8\xF2\xFC");
    EXPECT_EQ(Ansi("Ёё №·").Bytes(), "\xA8\xB8 \xB9\xB7");
    EXPECT_EQ(Ansi("plain ASCII").Bytes(), "plain ASCII");
}

TEST(CodepageTest, EveryByteRoundTripsThroughUtf16)
{
    std::string all;
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const NarrowString text(all);
    const std::u16string wide = ToUtf16(text);
    ASSERT_EQ(wide.size(), all.size());
    EXPECT_EQ(FromUtf16(wide), text);
    EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
}

// A megabyte of text with every character of the code page converts whole.
TEST(CodepageTest, LongTextsConvertWhole)
{
    std::string all;
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    std::string bytes;
    while (bytes.size() < 1'000'000)
        bytes += all;
    const NarrowString text(bytes);
    const std::u16string wide = ToUtf16(text);
    ASSERT_EQ(wide.size(), bytes.size());
    EXPECT_EQ(FromUtf16(wide), text);
    EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
    EXPECT_EQ(FromUtf16(std::u16string(1'000'000, u'\u4E00')).Bytes(), std::string(1'000'000, '?'));
}

TEST(CodepageTest, CharactersOutsideTheCodePageBecomeQuestionMarks)
{
    struct Case {
        std::u16string wide;
        const char* narrow;
    };
    for (const Case& c : {Case{u"Straße", "Stra?e"}, Case{u"日本", "??"}, Case{u"a\U0001F600b", "a?b"},
                          Case{u"Привет ü", "\xCF\xF0\xE8\xE2\xE5\xF2 ?"}}) {
        EXPECT_EQ(FromUtf16(c.wide).Bytes(), c.narrow);
    }
    EXPECT_EQ(ToUtf16(FromUtf16(u"Папка ü")), u"Папка ?");
}

TEST(CodepageTest, Utf8ConversionsKeepEveryCharacter)
{
    const std::string utf8 = "Каталог \xF0\x9F\x98\x80 ünï";
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(utf8)), utf8);
    EXPECT_EQ(Utf8ToUtf16("\xFF"), u"\uFFFD");
}

TEST(CodepageTest, MalformedUtf8StandsForNoCharacter)
{
    struct Case {
        const char* bytes;
        std::u16string text;
    };
    for (const Case& c : {Case{"\xC0\xAE\xC0\xAE\xC0\xAF", u"\uFFFD\uFFFD\uFFFD"},  // overlong "../"
                          Case{"\xE0\x80\xAF", u"\uFFFD"},                          // overlong '/'
                          Case{"\xED\xA0\x80", u"\uFFFD"},                          // a lone surrogate
                          Case{"\xF4\x90\x80\x80", u"\uFFFD"},                      // beyond U+10FFFF
                          Case{"a\xD0", u"a\uFFFD"},                                // cut short
                          Case{"\xF4\x8F\xBF\xBF", u"\U0010FFFF"}})                 // the last character
        EXPECT_EQ(Utf8ToUtf16(c.bytes), c.text) << c.bytes;
    // In the code page they all become '?'.
    EXPECT_EQ(FromUtf8("\xC0\xAE\xC0\xAE\xC0\xAF").Bytes(), "???");
}

}  // namespace
