#pragma once

#include "backends/win32/windows_api.h"

namespace installer::win32 {

// Paints a panel's frame (WM_PAINT): a raised outer bevel around a lowered
// inner one, each one pixel wide.
void PaintBevels(HWND panel);

}  // namespace installer::win32
