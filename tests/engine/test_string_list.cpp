#include "engine/codepage.h"
#include "engine/errors.h"
#include "engine/file_system.h"
#include "engine/string_list.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using namespace installer;
using namespace std::string_literals;
using namespace std::string_view_literals;

namespace {

std::vector<NarrowString> Lines(const StringList& list)
{
    std::vector<NarrowString> lines;
    for (int i = 0; i < list.Count(); ++i)
        lines.push_back(list[i]);
    return lines;
}

struct FindCase {
    const char* text;  // UTF-8
    int expected;
};

TEST(StringListTest, IndexOfIgnoresTheCaseOfLatinAndCyrillicLettersOnly)
{
    StringList list;
    for (const char* line : {"alpha", "[UpdateFiles]", "Ёлка", "ПРИВЕТ", "Їжак Ґ", "a b", "Alpha", "·", "@"})
        list.Add(Ansi(line));
    const FindCase cases[] = {
        {"ALPHA", 0},
        {"[updatefiles]", 1},
        {"ёЛКА", 2},
        {"привет", 3},
        {"їЖАК ґ", 4},
        {"Ab", -1},
        {"alph", -1},
        {" alpha", -1},
        {"", -1},
        // Bytes 0x20 apart that are not a letter and its other case.
        {"{UpdateFiles}", -1},
        {"—", -1},
        {"`", -1},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(list.IndexOf(Ansi(c.text)), c.expected);
    }
}

TEST(StringListTest, IndexOutsideTheListThrows)
{
    StringList list;
    list.Add(NarrowString("only"));
    EXPECT_EQ(list.At(0), NarrowString("only"));
    EXPECT_THROW(list.At(1), std::out_of_range);
    EXPECT_THROW(list[-1], std::out_of_range);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_THROW(list.At(0), std::out_of_range);
}

std::string Utf16Le(std::u16string_view text)
{
    std::string bytes = "\xFF\xFE";
    for (const char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

struct SplitCase {
    std::string bytes;
    std::vector<NarrowString> lines;
};

// The manifest tests cover the ordinary encodings and breaks; these are the
// corners of decoding and splitting.
TEST(StringListTest, LoadFromTextCorners)
{
    const SplitCase cases[] = {
        {"", {}},
        {"\xEF\xBB\xBF", {}},
        {"\n", {NarrowString()}},
        {"a\n\rb", {NarrowString("a"), NarrowString(), NarrowString("b")}},
        {"a\r\r\nb\r\n\r\n", {NarrowString("a"), NarrowString(), NarrowString("b"), NarrowString()}},
        {"\0a"s, {}},
        // Without a mark every byte is a code-page character, 0x98 included.
        {"\x98\xFF\xB7", {NarrowString("\x98\xFF\xB7")}},
        {"\xEF\xBB\xBF"
         "a\xFF"
         "b",
         {NarrowString("a?b")}},
        // A character outside the basic plane is one substitute; an odd last
        // byte is half a character and dropped.
        {Utf16Le(u"a\U0001F600b") + "x", {NarrowString("a?b")}},
        {Utf16Le(u"a\0b"sv), {NarrowString("a")}},
    };
    StringList list;
    for (const SplitCase& c : cases) {
        list.Add(NarrowString("left over"));
        list.LoadFromText(c.bytes);
        EXPECT_EQ(Lines(list), c.lines) << testing::PrintToString(c.bytes);
    }
}

}  // namespace
