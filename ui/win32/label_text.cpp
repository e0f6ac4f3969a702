#include "ui/win32/label_text.h"

#include <string>
#include <vector>

namespace installer {

void PaintLabelText(HWND label, HDC dc)
{
    RECT area;
    GetClientRect(label, &area);
    auto brush = reinterpret_cast<HBRUSH>(SendMessageW(GetParent(label), WM_CTLCOLORSTATIC,
                                                       reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(label)));
    FillRect(dc, &area, brush != nullptr ? brush : GetSysColorBrush(COLOR_BTNFACE));

    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(label)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(label, text.data(), static_cast<int>(text.size()))));
    if (text.empty())
        return;
    HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
    // Each character's advance: where it ends less where the one before ends.
    const int count = static_cast<int>(text.size());
    std::vector<int> ends(text.size());
    SIZE extent{};
    GetTextExtentExPointW(dc, text.c_str(), count, 0, nullptr, ends.data(), &extent);
    std::vector<int> advances(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        advances[i] = ends[i] - (i > 0 ? ends[i - 1] : 0);
    if (!IsWindowEnabled(label))
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    SetBkMode(dc, TRANSPARENT);
    ExtTextOutW(dc, 0, 0, ETO_CLIPPED, &area, text.c_str(), static_cast<UINT>(count), advances.data());
    SelectObject(dc, oldFont);
}

}  // namespace installer
