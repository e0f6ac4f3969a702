#include "engine/codepage.h"
#include "engine/narrow_string.h"
#include "engine/windows_names.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>

using namespace installer;
using namespace std::string_view_literals;

namespace {

struct NameCase {
    const char* name;
    std::string_view entry;  // UTF-8
    bool expected;
};

TEST(WindowsNamesTest, IsWindowsName)
{
    const NameCase cases[] = {
        {"plain file", "readme.txt", true},
        {"folders", "Data\\Sub\\file.dat", true},
        {"forward slashes", "Data/Sub/file.dat", true},
        {"Cyrillic", "Данные\\Файл ёлки.txt", true},
        {"leading dot and space", ".config\\ a.txt", true},
        {"dots inside", "a.b.c", true},
        {"angle bracket", "a<b.txt", false},
        {"colon in a folder", "C:x\\a.txt", false},
        {"quote", "say\"hi\".txt", false},
        {"pipe", "a|b", false},
        {"question mark", "what?.txt", false},
        {"asterisk in a folder", "*\\a.txt", false},
        {"tab", "a\tb", false},
        {"NUL byte", "a\0b"sv, false},
        {"byte 1F", "a\x1F", false},
        {"DEL is allowed", "a\x7F", true},
        {"trailing dot", "readme.", false},
        {"trailing space", "readme ", false},
        {"folder with a trailing dot", "Data.\\a.txt", false},
        {"folder with a trailing space", "Data \\a.txt", false},
        {"CON", "CON", false},
        {"con with an extension", "con.txt", false},
        {"nul with two extensions", "nul.tar.gz", false},
        {"Com1 with an extension", "Com1.log", false},
        {"PRN", "pRn", false},
        {"LPT9", "LPT9.dat", false},
        {"AUX as a folder", "Files\\AUX\\a.txt", false},
        {"spaces before the extension", "CON .txt", false},
        {"CONSOLE", "CONSOLE.txt", true},
        {"COM0", "COM0", true},
        {"LPT10", "LPT10", true},
        {"COM without a number", "COM.txt", true},
        {"device name as an extension", "notes.con", true},
        {"device name inside", "xNUL", true},
        {"Cyrillic look-alike", "СОМ1", true},
        // Bytes B9, B2, B3: ¹ ² ³ in Latin-1, but №, І, і here.
        {"COM and byte B9", "COM№", true},
        {"LPT and byte B2", "LPTІ", true},
        {"COM and byte B3", "COMі.txt", true},
        // For the path rules to judge.
        {"empty", "", true},
        {"doubled separator", "a\\\\b", true},
        {"leading separator", "\\a", true},
        {"dot and dot-dot", ".\\..\\a", true},
    };
    ASSERT_EQ(Ansi("№Іі").Bytes(), "\xB9\xB2\xB3");
    ASSERT_EQ(Ansi("a\0b"sv).Bytes(), "a\0b"sv);
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsWindowsName(Ansi(c.entry)), c.expected);
    }
}

struct KeyCase {
    const char* name;
    const char* a;  // UTF-8
    const char* b;
    bool same;
};

TEST(WindowsNamesTest, EqualKeysExactlyForOneFile)
{
    const KeyCase cases[] = {
        {"Latin case in a folder", "Data\\a.txt", "DATA\\A.TXT", true},
        {"Cyrillic case", "Данные.dat", "данные.dat", true},
        {"Cyrillic case in a folder", "ПАПКА\\Файл.txt", "папка\\фАЙЛ.txt", true},
        {"Ё", "Ёлка", "ёлка", true},
        {"other Cyrillic pairs", "ЂЃЄЅІЇЈЉЊЋЌЎЏҐ", "ђѓєѕіїјљњћќўџґ", true},
        {"separators", "a/b\\c", "a\\b/c", true},
        {"trailing dot", "readme.txt.", "readme.txt", true},
        {"trailing space", "readme.txt ", "readme.txt", true},
        {"trailing dots and spaces", "readme.txt. .", "README.TXT", true},
        {"folder with a trailing dot", "Data.\\a", "data\\a", true},
        {"folder with a trailing space", "Данные \\a", "данные\\a", true},
        {"Ё is not Е", "Ёлка", "Елка", false},
        {"Ґ is not µ", "Ґ", "µ", false},
        {"Ѓ is not ‘", "Ѓ", "‘", false},
        {"— is not ·", "—", "·", false},
        {"[ is not {", "[a]", "{a}", false},
        {"@ is not `", "@", "`", false},
        {"leading dot kept", ".profile", "profile", false},
        {"leading space kept", " a", "a", false},
        {"inner dot kept", "a.b", "ab", false},
        {"folder is not a file", "a\\b", "ab", false},
        {"other folder", "x\\a.txt", "y\\a.txt", false},
        {"empty component kept", "a\\\\b", "a\\b", false},
        {"dot-dot kept", "a\\..\\b", "a\\\\b", false},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WindowsNameKey(Ansi(c.a)) == WindowsNameKey(Ansi(c.b)), c.same);
    }
}

TEST(WindowsNamesTest, KeyIsTheLowerCaseNameWithBackslashes)
{
    EXPECT_EQ(WindowsNameKey(Ansi("ПАПКА/Sub. \\Файл.TXT. ")), Ansi("папка\\sub\\файл.txt"));
    EXPECT_EQ(WindowsNameKey(Ansi("/Ёж\\")), Ansi("\\ёж\\"));
}

}  // namespace
