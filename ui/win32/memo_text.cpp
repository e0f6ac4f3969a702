#include "ui/win32/memo_text.h"

#include "ui/win32/window_text.h"

#include "backends/win32/wide_text.h"

#include <cstddef>

namespace installer::win32 {

std::u16string MemoText(HWND memo) { return WindowText(memo); }

void SetMemoText(HWND memo, const std::u16string& text) { SetTextIfDifferent(memo, text); }

int MemoLineCount(HWND memo)
{
    // The edit counts an empty line after a final line break; the memo's
    // lines do not.
    int count = static_cast<int>(SendMessageW(memo, EM_GETLINECOUNT, 0, 0));
    if (count > 0) {
        const LRESULT lastStart = SendMessageW(memo, EM_LINEINDEX, count - 1, 0);
        if (SendMessageW(memo, EM_LINELENGTH, lastStart, 0) == 0)
            --count;
    }
    return count;
}

void AppendMemoLines(HWND memo, const std::vector<std::u16string>& lines)
{
    if (lines.empty())
        return;
    // A new line after the last one, unless the text is empty or already
    // ends in a line break (its last line is then empty).
    const int length = GetWindowTextLengthW(memo);
    const LRESULT lastLine = SendMessageW(memo, EM_GETLINECOUNT, 0, 0) - 1;
    const LRESULT lastStart = SendMessageW(memo, EM_LINEINDEX, lastLine, 0);
    std::u16string added;
    if (length > 0 && SendMessageW(memo, EM_LINELENGTH, lastStart, 0) > 0)
        added = u"\r\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            added += u"\r\n";
        added += lines[i];
    }
    // At the end, without undo; the caret there keeps the last line in view.
    SendMessageW(memo, EM_SETSEL, length, length);
    SendMessageW(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(Wide(added).c_str()));
    // Then at the start of that line, so that the view does not stay scrolled
    // sideways to the end of a long path, which would hide the start of every
    // line, time stamps included.
    const LRESULT newLastStart = SendMessageW(memo, EM_LINEINDEX, static_cast<WPARAM>(-1), 0);
    SendMessageW(memo, EM_SETSEL, newLastStart, newLastStart);
    SendMessageW(memo, EM_SCROLLCARET, 0, 0);
}

LRESULT CALLBACK MemoProc(HWND memo, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR /*id*/, DWORD_PTR /*form*/)
{
    // Esc in a multi-line edit would close the window it sits in.
    if ((message == WM_KEYDOWN || message == WM_CHAR) && wParam == VK_ESCAPE)
        return 0;
    if (message == WM_NCDESTROY)
        RemoveWindowSubclass(memo, &MemoProc, 0);
    return DefSubclassProc(memo, message, wParam, lParam);
}

}  // namespace installer::win32
