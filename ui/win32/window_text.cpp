#include "ui/win32/window_text.h"

#include "backends/win32/wide_text.h"

#include <cstddef>

namespace installer::win32 {

std::u16string WindowText(HWND window)
{
    const int length = GetWindowTextLengthW(window);
    if (length <= 0)
        return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
    return Utf16(text);
}

void SetTextIfDifferent(HWND window, const std::u16string& text)
{
    if (WindowText(window) != text)
        SetWindowTextW(window, Wide(text).c_str());
}

}  // namespace installer::win32
