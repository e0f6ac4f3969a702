#pragma once

#include "backends/win32/windows_api.h"

#include <string>

namespace installer::win32 {

// The hints of a window's controls: one tooltip control, owned by form.
HWND CreateHints(HWND form);

// Shows text as the hint of control, a control of form.
void AddHint(HWND hints, HWND form, HWND control, const std::u16string& text);

}  // namespace installer::win32
