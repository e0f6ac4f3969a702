#pragma once

#include "backends/win32/windows_api.h"

#include <string>
#include <vector>

namespace installer::win32 {

// The memo (a multi-line edit) as the window's logic reads and writes it:
// lines joined by CR LF, as the edit holds them.

std::u16string MemoText(HWND memo);
void SetMemoText(HWND memo, const std::u16string& text);
// The lines, without the empty one the edit counts after a final line break.
int MemoLineCount(HWND memo);
// The lines after the last one, appended in one edit, the last one in view.
void AppendMemoLines(HWND memo, const std::vector<std::u16string>& lines);

// The memo's subclass procedure (SetWindowSubclass, id 0): keeps Esc from
// closing the window.
LRESULT CALLBACK MemoProc(HWND memo, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR form);

}  // namespace installer::win32
