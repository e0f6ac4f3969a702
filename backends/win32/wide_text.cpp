#include "backends/win32/windows_api.h"

#include "backends/win32/wide_text.h"

#include "engine/codepage.h"

namespace installer {

namespace {

// wchar_t is UTF-16 on Windows: the two string types hold the same units.
std::wstring FromUtf16(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }
std::u16string ToUtf16(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

std::wstring ToWide(const NarrowString& text) { return FromUtf16(installer::ToUtf16(text)); }

NarrowString FromWide(std::wstring_view text) { return installer::FromUtf16(ToUtf16(text)); }

std::wstring Utf8ToWide(std::string_view utf8) { return FromUtf16(Utf8ToUtf16(utf8)); }

std::string WideToUtf8(std::wstring_view text) { return Utf16ToUtf8(ToUtf16(text)); }

std::string SystemErrorText(unsigned long error, const wchar_t* module)
{
    const HMODULE source = module ? GetModuleHandleW(module) : nullptr;
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS | (source ? FORMAT_MESSAGE_FROM_HMODULE : 0),
                                        source, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr)
        return "System error " + std::to_string(error);
    std::wstring text(buffer, length);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'.' || text.back() == L' ' || text.back() == L'\r' || text.back() == L'\n'))
        text.pop_back();
    return WideToUtf8(text);
}

}  // namespace installer
