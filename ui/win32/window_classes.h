#pragma once

#include "backends/win32/windows_api.h"

namespace installer::win32 {

// The window classes of the form and of its panel.
inline constexpr wchar_t kFormClass[] = L"TFormInstallProgram";
inline constexpr wchar_t kPanelClass[] = L"InstallerPanel";

// Registers the window classes of the form and the panel, once.
void RegisterClasses(HINSTANCE instance);

// The panel's window procedure: it paints the bevels and hands its
// controls' notifications to the form.
LRESULT CALLBACK PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace installer::win32
