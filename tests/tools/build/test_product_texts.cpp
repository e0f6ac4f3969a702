// The product's texts as the build converts them for the installer: the
// code page, CR LF line breaks, and the characters it refuses.
#include "tools/build/product_texts.h"

#include "engine/codepage.h"

#include <gtest/gtest.h>
#include <string>

namespace installer {
namespace {

struct TextCase {
    const char* name;
    std::string file;
    std::string text;  // UTF-8 here, expected in the code page
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class IntroTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(IntroTextTest, LinesInTheCodePageJoinedByCrLf)
{
    const TextCase& c = GetParam();
    EXPECT_EQ(IntroTextInCodePage(c.file, "intro.txt"), Ansi(c.text).Bytes());
}

INSTANTIATE_TEST_SUITE_P(Files, IntroTextTest,
                         testing::Values(TextCase{"cyrillic", "Программа Сова\nсайт @SITE_ADDRESS@",
                                                  "Программа Сова\r\nсайт @SITE_ADDRESS@"},
                                         TextCase{"every_line_break", "a\r\nb\rc\nd", "a\r\nb\r\nc\r\nd"},
                                         TextCase{"editors_final_break_left_out", "a\n", "a"},
                                         TextCase{"only_one_final_break_left_out", "a\r\n\r\n", "a\r\n"},
                                         TextCase{"empty_lines_stay", "a\n\n\nb", "a\r\n\r\n\r\nb"},
                                         TextCase{"byte_order_mark_left_out", "\xEF\xBB\xBFП.S.", "П.S."},
                                         TextCase{"tab_and_quotes", "\t\"Установить\" \\", "\t\"Установить\" \\"},
                                         TextCase{"empty", "", ""}),
                         [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(IntroTextTest, RefusesWhatTheWindowCouldNotShowNamingTheLine)
{
    struct Case {
        const char* name;
        std::string file;
        const char* said;
    };
    for (const Case& c : {Case{"outside the code page", "ok\nПрограмма 日本\n", "intro.txt, line 2: \"Программа 日本\""},
                          Case{"not UTF-8", "ok\nok\n\xFF\xFE", "intro.txt, line 3"},
                          Case{"a control character", "a\x01", "intro.txt, line 1: a control character"},
                          Case{"NUL", std::string("a\0b", 3), "line 1: a control character"}}) {
        try {
            IntroTextInCodePage(c.file, "intro.txt");
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const ProductTextError& error) {
            EXPECT_NE(std::string(error.what()).find(c.said), std::string::npos) << c.name << ": " << error.what();
        }
    }
    EXPECT_EQ(LineInCodePage("Сова", "name"), Ansi("Сова").Bytes());
    EXPECT_THROW(LineInCodePage("Sova\nNotes", "name"), ProductTextError);
}

TEST(CppLiteralTest, EveryByteWrittenSoThatItReadsBack)
{
    // Octal escapes never swallow a digit that follows; quotes and
    // backslashes are escaped; a line break starts a new source line.
    EXPECT_EQ(CppLiteral("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(CppLiteral(Ansi("Я1").Bytes()), "\"\\3371\"");
    EXPECT_EQ(CppLiteral("a\r\nb\r\n"), "\"a\\r\\n\"\n    \"b\\r\\n\"");
    EXPECT_EQ(CppLiteral("\t\x7F"), "\"\\t\\177\"");
}

}  // namespace
}  // namespace installer
