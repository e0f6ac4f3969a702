#pragma once

#include "engine/narrow_string.h"

#include <string>
#include <string_view>

namespace installer {

// Every call into Windows takes wide text. The engine's narrow text is
// Windows-1251 whatever the system's ANSI code page is, so it is converted
// here, through the engine's own table, and never by an ANSI ("A") call.
std::wstring ToWide(const NarrowString& text);
// A character Windows-1251 lacks becomes '?'.
NarrowString FromWide(std::wstring_view text);

// UTF-8 and wide text, for messages and the wire.
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view text);

// The system's text for an error code (GetLastError), in UTF-8 and without
// the trailing full stop and line break, to follow a message of our own.
// module: a loaded module whose own messages are asked first (WinINet's
// errors are worded in wininet.dll).
std::string SystemErrorText(unsigned long error, const wchar_t* module = nullptr);

// The window's texts are UTF-16 both in the logic (char16_t) and in the
// system's wide calls (wchar_t, 16 bits on Windows): the same units.
inline std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }
inline std::u16string Utf16(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }

}  // namespace installer
