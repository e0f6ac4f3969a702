#pragma once

#include "backends/win32/windows_api.h"

namespace installer {

// Paints a text label (a static control) as a left-aligned one draws itself:
// its background and colours as its parent gives them (WM_CTLCOLORSTATIC),
// its text in its font on one line from the top left, clipped to the label.
// Every character stands where GetTextExtentExPointW measures it, so the text
// is exactly as wide as a label sized to its measured extent. Wine draws some
// glyphs wider than it measures them (the full stop and the colon of Tahoma),
// and a label sized to its text lost its last character when the control
// drew it by itself.
void PaintLabelText(HWND label, HDC dc);

}  // namespace installer
