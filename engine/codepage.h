#pragma once

#include "engine/narrow_string.h"

#include <string>
#include <string_view>

namespace installer {

// Windows-1251 stands for the system's single-byte code page: every narrow
// string is read and written through it when it crosses to UTF-16.

// Each byte gives one UTF-16 character.
std::u16string ToUtf16(const NarrowString& text);
// A character the code page lacks becomes '?'.
NarrowString FromUtf16(std::u16string_view text);

// UTF-8 crossings, for the file system and the wire on this platform.
std::string ToUtf8(const NarrowString& text);
NarrowString FromUtf8(std::string_view utf8);
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view text);

// The UTF-8 form of text with every byte that keep() refuses written as %XX
// (upper-case hex), as addresses carry it on the wire.
std::string PercentEncodedUtf8(const NarrowString& text, bool (*keep)(unsigned char byte));

// The lower case of a letter of the alphabets a name of this program is
// written in: Latin (ASCII and Latin-1), Greek and Cyrillic (А-Я, Ѐ-Џ, Ґ).
// Every other character comes back unchanged.
char16_t LowerCase(char16_t c);
// The same for one code-page character: Latin A-Z and every Cyrillic capital
// of Windows-1251 (А-Я, Ё, Ђ, Ѓ, Є, Ѕ, І, Ї, Ј, Љ, Њ, Ћ, Ќ, Ў, Џ, Ґ) fold to
// their small letters; every other byte comes back unchanged.
char LowerCaseChar(char c);

// The program's own literals: the sources hold them in UTF-8, the program
// uses them as code-page text. This is the one place that converts them.
inline NarrowString Ansi(std::string_view utf8Literal) { return FromUtf8(utf8Literal); }

}  // namespace installer
