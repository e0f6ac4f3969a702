#include "ui/win32/design_fonts.h"

#include "backends/win32/wide_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace installer::win32 {

int DesignFontHeight(const FontDesign& design)
{
    HDC screen = GetDC(nullptr);
    const int height = MulDiv(design.points, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(nullptr, screen);
    return height;
}

HFONT DesignFont(const FontDesign& design, int height)
{
    LOGFONTW font{};
    font.lfHeight = -height;
    font.lfWeight = design.bold ? FW_BOLD : FW_NORMAL;
    // The system picks another face with Cyrillic letters where the one asked
    // for has none in that character set.
    font.lfCharSet = design.charset == FontCharset::kRussian ? RUSSIAN_CHARSET : DEFAULT_CHARSET;
    font.lfOutPrecision = OUT_DEFAULT_PRECIS;
    font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    font.lfQuality = DEFAULT_QUALITY;
    font.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
    lstrcpynW(font.lfFaceName, Wide(design.face).c_str(), LF_FACESIZE);
    return CreateFontIndirectW(&font);
}

HFONT DesignFont(const FontDesign& design) { return DesignFont(design, DesignFontHeight(design)); }

SIZE MeasuredText(HWND control, HFONT font, const std::wstring& text)
{
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return {extent.cx, metrics.tmHeight};
}

// A control that draws its caption by itself draws it as DrawTextW does, and
// Wine draws some faces wider than it measures them.
int DrawnTextWidth(HWND control, HFONT font, const std::wstring& text)
{
    const SIZE measured = MeasuredText(control, font, text);
    const int width = 2 * measured.cx + 2 * measured.cy;  // room for any overhang
    const int height = measured.cy;
    if (width <= 0 || height <= 0)
        return measured.cx;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(control);
    HDC dc = CreateCompatibleDC(screen);
    ReleaseDC(control, screen);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    int inkEnd = 0;
    if (bitmap != nullptr && bits != nullptr) {
        HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
        HGDIOBJ oldFont = SelectObject(dc, font);
        RECT area{0, 0, width, height};
        FillRect(dc, &area, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkMode(dc, TRANSPARENT);
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area, DT_LEFT | DT_TOP | DT_SINGLELINE);
        GdiFlush();
        // The rightmost column that is not white, in any row.
        const auto* pixels = static_cast<const std::uint32_t*>(bits);
        for (int y = 0; y < height; ++y) {
            const std::uint32_t* row = pixels + static_cast<std::ptrdiff_t>(y) * width;
            for (int x = width - 1; x >= inkEnd; --x) {
                if ((row[x] & 0xFFFFFFu) != 0xFFFFFFu) {
                    inkEnd = x + 1;
                    break;
                }
            }
        }
        SelectObject(dc, oldFont);
        SelectObject(dc, oldBitmap);
        DeleteObject(bitmap);
    }
    DeleteDC(dc);
    return std::max<int>(measured.cx, inkEnd);
}

int CheckBoxNeeds(HWND box, HFONT font, const std::wstring& caption)
{
    HDC dc = GetDC(box);
    HGDIOBJ old = SelectObject(dc, font);
    int digit = 0;
    GetCharWidth32W(dc, L'0', L'0', &digit);
    SelectObject(dc, old);
    ReleaseDC(box, dc);
    return GetSystemMetrics(SM_CXMENUCHECK) + digit / 2 + DrawnTextWidth(box, font, caption);
}

void SetFont(HWND control, HFONT font) { SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE); }

}  // namespace installer::win32
