// Prints what the running installer window shows, in UTF-8: its caption, the
// caption of its Cancel button and its log, one line each; with the argument
// "status", its status bar's text alone. Exit code 1 when there is no such
// window. For the end-to-end runs, from outside the installer's process.
#include "backends/win32/windows_api.h"

#include "backends/win32/wide_text.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <string_view>

namespace {

// Asked of the window itself: GetWindowText does not ask a control of
// another process for its text.
std::wstring TextOf(HWND window)
{
    std::wstring text(static_cast<std::size_t>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0)) + 1, L'\0');
    text.resize(
        static_cast<std::size_t>(SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
    return text;
}

// The button among the panel's children whose caption is not the install
// button's: the panel holds two push buttons, install first.
HWND CancelButton(HWND panel)
{
    HWND button = nullptr;
    for (int i = 0; i < 2; ++i)
        button = FindWindowExW(panel, button, L"Button", nullptr);
    return button;
}

}  // namespace

int main(int argc, char** argv)
{
    HWND form = FindWindowW(L"TFormInstallProgram", nullptr);
    if (form == nullptr)
        return 1;
    std::wstring text;
    if (argc > 1 && std::string_view(argv[1]) == "status") {
        // A status bar answers WM_GETTEXT with its first panel's text.
        text = TextOf(FindWindowExW(form, nullptr, STATUSCLASSNAMEW, nullptr)) + L"\n";
    } else {
        HWND panel = FindWindowExW(form, nullptr, L"InstallerPanel", nullptr);
        HWND memo = FindWindowExW(form, nullptr, L"Edit", nullptr);
        text = TextOf(form) + L"\n" + TextOf(CancelButton(panel)) + L"\n" + TextOf(memo) + L"\n";
    }
    const std::string utf8 = installer::WideToUtf8(text);
    _setmode(_fileno(stdout), _O_BINARY);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    return 0;
}
