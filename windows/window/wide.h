#pragma once

#include <string>
#include <string_view>

namespace installer {

// The window's texts are UTF-16 both in the logic (char16_t) and in the
// system's wide calls (wchar_t, 16 bits on Windows): the same units.
inline std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }
inline std::u16string Utf16(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }

}  // namespace installer
