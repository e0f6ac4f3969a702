#include "ui/win32/error_box.h"

#include "ui/logic/error_text.h"

#include "backends/win32/wide_text.h"

#include <vector>

namespace installer::win32 {

std::u16string ExecutablePath()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length < buffer.size())
            return Utf16(std::wstring_view(buffer.data(), length));
        buffer.resize(buffer.size() * 2);  // a long path was cut short
    }
}

MessageErrorBox::MessageErrorBox() : title_(ApplicationTitle(ExecutablePath())) {}

void MessageErrorBox::Show(HWND owner, const std::u16string& message)
{
    MessageBoxW(owner, Wide(ErrorBoxText(message)).c_str(), Wide(title_).c_str(), MB_ICONERROR | MB_OK);
}

}  // namespace installer::win32
