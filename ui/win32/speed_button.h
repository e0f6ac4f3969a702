#pragma once

#include "backends/win32/windows_api.h"

namespace installer::win32 {

// A picture button that never takes the keyboard focus: it draws itself as a
// push button with the icon in its middle and tells its parent of a click
// (press and release of the left button over it) as BN_CLICKED.
HWND CreateSpeedButton(HWND parent, int id, const RECT& place, HICON picture);

}  // namespace installer::win32
