#include "ui/win32/speed_button.h"

#include <uxtheme.h>
#include <vssym32.h>

namespace installer::win32 {

namespace {

constexpr wchar_t kClassName[] = L"InstallerSpeedButton";

struct SpeedButtonState {
    HICON picture = nullptr;
    bool pressed = false;  // the left button went down here and is still held
    bool inside = false;   // ... and the mouse is over the button
};

SpeedButtonState* StateOf(HWND button)
{
    return reinterpret_cast<SpeedButtonState*>(GetWindowLongPtrW(button, GWLP_USERDATA));
}

void Paint(HWND button, const SpeedButtonState& state)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(button, &paint);
    RECT area;
    GetClientRect(button, &area);
    const bool down = state.pressed && state.inside;

    HTHEME theme = IsAppThemed() ? OpenThemeData(button, L"BUTTON") : nullptr;
    if (theme != nullptr) {
        DrawThemeBackground(theme, dc, BP_PUSHBUTTON, down ? PBS_PRESSED : PBS_NORMAL, &area, nullptr);
        CloseThemeData(theme);
    } else {
        FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
        DrawFrameControl(dc, &area, DFC_BUTTON, DFCS_BUTTONPUSH | (down ? DFCS_PUSHED : 0));
    }
    const int shift = down ? 1 : 0;
    DrawIconEx(dc, (area.right - 16) / 2 + shift, (area.bottom - 16) / 2 + shift, state.picture, 16, 16, 0, nullptr,
               DI_NORMAL);
    EndPaint(button, &paint);
}

bool IsInside(HWND button, LPARAM position)
{
    RECT area;
    GetClientRect(button, &area);
    const POINT point{static_cast<short>(LOWORD(position)), static_cast<short>(HIWORD(position))};
    return PtInRect(&area, point) != FALSE;
}

LRESULT CALLBACK SpeedButtonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam)
{
    SpeedButtonState* state = StateOf(button);
    switch (message) {
    case WM_NCCREATE: {
        auto* created = new SpeedButtonState;
        created->picture = static_cast<HICON>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(button, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
        break;
    }
    case WM_NCDESTROY:
        delete state;
        SetWindowLongPtrW(button, GWLP_USERDATA, 0);
        break;
    case WM_PAINT:
        if (state != nullptr) {
            Paint(button, *state);
            return 0;
        }
        break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // No SetFocus: the button leaves the focus where it is.
        state->pressed = true;
        state->inside = true;
        SetCapture(button);
        InvalidateRect(button, nullptr, FALSE);
        return 0;
    case WM_MOUSEMOVE:
        if (state->pressed && state->inside != IsInside(button, lParam)) {
            state->inside = !state->inside;
            InvalidateRect(button, nullptr, FALSE);
        }
        return 0;
    case WM_LBUTTONUP: {
        const bool clicked = state->pressed && IsInside(button, lParam);
        ReleaseCapture();  // WM_CAPTURECHANGED ends the press
        if (clicked) {
            SendMessageW(GetParent(button), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                         reinterpret_cast<LPARAM>(button));
        }
        return 0;
    }
    case WM_CAPTURECHANGED:
        if (state->pressed) {
            state->pressed = false;
            InvalidateRect(button, nullptr, FALSE);
        }
        return 0;
    default:
        break;
    }
    return DefWindowProcW(button, message, wParam, lParam);
}

void RegisterClassOnce(HINSTANCE instance)
{
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof(existing);
    if (GetClassInfoExW(instance, kClassName, &existing))
        return;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    windowClass.lpfnWndProc = SpeedButtonProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kClassName;
    RegisterClassExW(&windowClass);
}

}  // namespace

HWND CreateSpeedButton(HWND parent, int id, const RECT& place, HICON picture)
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    RegisterClassOnce(instance);
    return CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_VISIBLE, place.left, place.top, place.right - place.left,
                           place.bottom - place.top, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           instance, picture);
}

}  // namespace installer::win32
