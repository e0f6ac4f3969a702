#include "ui/win32/window_classes.h"

#include "ui/win32/bevels.h"

namespace installer::win32 {

void RegisterClasses(HINSTANCE instance)
{
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof(existing);
    if (GetClassInfoExW(instance, kFormClass, &existing))
        return;

    WNDCLASSEXW form{};
    form.cbSize = sizeof(form);
    form.lpfnWndProc = DefWindowProcW;  // replaced per window once it knows its form
    form.hInstance = instance;
    form.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    form.lpszClassName = kFormClass;
    // The application icon of the executable's resources, large and small.
    form.hIcon = static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                               GetSystemMetrics(SM_CYICON), LR_SHARED));
    form.hIconSm = static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                 GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    RegisterClassExW(&form);

    WNDCLASSEXW panel = form;
    panel.hIcon = nullptr;
    panel.hIconSm = nullptr;
    panel.style = CS_HREDRAW | CS_VREDRAW;  // the bevel follows the width
    panel.lpszClassName = kPanelClass;
    RegisterClassExW(&panel);
}

LRESULT CALLBACK PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT:
        PaintBevels(panel);
        return 0;
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
        // The controls on the panel are the form's.
        return SendMessageW(GetParent(panel), message, wParam, lParam);
    default:
        return DefWindowProcW(panel, message, wParam, lParam);
    }
}

}  // namespace installer::win32
