#include "ui/win32/bevels.h"

namespace installer::win32 {

void PaintBevels(HWND panel)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(panel, &paint);
    RECT area;
    GetClientRect(panel, &area);
    const auto frame = [dc](RECT r, int topLeft, int bottomRight) {
        HBRUSH light = GetSysColorBrush(topLeft);
        HBRUSH dark = GetSysColorBrush(bottomRight);
        RECT edge{r.left, r.top, r.right, r.top + 1};
        FillRect(dc, &edge, light);
        edge = {r.left, r.top, r.left + 1, r.bottom};
        FillRect(dc, &edge, light);
        edge = {r.left, r.bottom - 1, r.right, r.bottom};
        FillRect(dc, &edge, dark);
        edge = {r.right - 1, r.top, r.right, r.bottom};
        FillRect(dc, &edge, dark);
    };
    frame(area, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW);
    InflateRect(&area, -1, -1);
    frame(area, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT);
    EndPaint(panel, &paint);
}

}  // namespace installer::win32
