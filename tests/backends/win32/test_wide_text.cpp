#include "backends/win32/windows_api.h"

#include "engine/codepage.h"

#include "backends/win32/wide_text.h"

#include <gtest/gtest.h>
#include <string>

namespace installer {
namespace {

// Windows-1251 on both sides, whatever the ANSI code page of this system is
// (Wine's is usually 1252, where the ANSI calls would garble Cyrillic).
TEST(WideText, NarrowTextIsWindows1251WhateverTheAnsiCodePage)
{
    const NarrowString folder = Ansi("D:\\Программы\\Ёлка №1");
    EXPECT_EQ(folder.Bytes(), "D:\\\xCF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xFB\\\xA8\xEB\xEA\xE0 \xB9\x31");
    EXPECT_EQ(ToWide(folder), L"D:\\Программы\\Ёлка №1");
    EXPECT_EQ(FromWide(L"D:\\Программы\\Ёлка №1"), folder);
    RecordProperty("AnsiCodePage", static_cast<int>(GetACP()));
}

TEST(WideText, CharacterWithoutAPlaceInTheCodePageBecomesAQuestionMark)
{
    EXPECT_EQ(FromWide(L"a\u4E2D\U0001F600b"), NarrowString("a??b"));
}

TEST(WideText, Utf8RoundTrip)
{
    EXPECT_EQ(Utf8ToWide("Справка \xF0\x9F\x98\x80"), L"Справка \U0001F600");
    EXPECT_EQ(WideToUtf8(L"Справка \U0001F600"), "Справка \xF0\x9F\x98\x80");
}

TEST(WideText, SystemErrorTextIsOneLineWithoutFullStop)
{
    const std::string text = SystemErrorText(ERROR_FILE_NOT_FOUND);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(text.back(), '.');
    EXPECT_NE(text, SystemErrorText(ERROR_ACCESS_DENIED));
}

}  // namespace
}  // namespace installer
