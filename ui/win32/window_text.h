#pragma once

#include "backends/win32/windows_api.h"

#include <string>

namespace installer::win32 {

// Text of a window as UTF-16.
std::u16string WindowText(HWND window);

// Sets a window's text, unless it has that text already.
void SetTextIfDifferent(HWND window, const std::u16string& text);

}  // namespace installer::win32
