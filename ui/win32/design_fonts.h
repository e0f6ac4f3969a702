#pragma once

#include "backends/win32/windows_api.h"

#include "ui/logic/design.h"

#include <string>

namespace installer::win32 {

// The pixel height of a font of the design: its size in points at the
// screen's resolution.
int DesignFontHeight(const FontDesign& design);

// A font of the design, at its own size or at another pixel height. The
// caller deletes it (DeleteObject).
HFONT DesignFont(const FontDesign& design, int height);
HFONT DesignFont(const FontDesign& design);

// A text's extent in a font as the system measures it (its width) and the
// font's height: what a label is sized to.
SIZE MeasuredText(HWND control, HFONT font, const std::wstring& text);

// How far a text drawn by the system in a font reaches from where it starts:
// its measured width, or the end of its drawn ink where that lies further.
int DrawnTextWidth(HWND control, HFONT font, const std::wstring& text);

// The width a check box needs to show its caption whole in a font: the
// check box's glyph, the gap the control leaves after it (half the width of
// a digit in its font) and the caption as drawn.
int CheckBoxNeeds(HWND box, HFONT font, const std::wstring& caption);

// Gives a control a font, without redrawing it.
void SetFont(HWND control, HFONT font);

}  // namespace installer::win32
