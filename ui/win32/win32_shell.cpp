#include "ui/win32/win32_shell.h"

#include "backends/win32/wide_text.h"

#include <shellapi.h>

namespace installer::win32 {

void Win32Shell::Open(const NarrowString& target)
{
    // The default verb, no parameters, no working folder; failures go unreported.
    ShellExecuteW(owner_, nullptr, ToWide(target).c_str(), nullptr, nullptr, SW_RESTORE);
}

}  // namespace installer::win32
