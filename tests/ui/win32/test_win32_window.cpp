// The Win32 window as designed: its controls, their places, texts, hints,
// fonts, colours and keyboard order, the caption the user first sees, the
// resources of the executable, errors in the box, and Cyrillic text on a
// system whose ANSI code page is not Windows-1251. The design's values are
// checked both in the window and in the design table it is built from.

#include "tests/ui/win32/win32_window_fakes.h"
#include "ui/logic/branding.h"
#include "ui/logic/build_config.h"
#include "ui/logic/design.h"
#include "ui/logic/intro_text.h"
#include "ui/win32/folder_picture.h"

#include "engine/codepage.h"

#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace installer::win32::test {
namespace {

RECT PlaceIn(HWND control, HWND parent)
{
    RECT place;
    GetWindowRect(control, &place);
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&place), 2);
    return place;
}

SIZE ClientSize(HWND window)
{
    RECT client;
    GetClientRect(window, &client);
    return {client.right, client.bottom};
}

HWND Control(TFormInstallProgram& form, const std::string& name)
{
    const std::map<std::string, HWND> controls{
        {"FormInstallProgram", form.Handle()},
        {"PanelTop", form.PanelTop},
        {"Label1", form.Label1},
        {"EditPathDest", form.EditPathDest},
        {"SBOpenPathDest", form.SBOpenPathDest},
        {"updates", form.updates},
        {"zelvar", form.zelvar},
        {"LabelSite", form.LabelSite},
        {"CheckBoxRun", form.CheckBoxRun},
        {"MemoInform", form.MemoInform},
        {"StatusBar1", form.StatusBar1},
    };
    return controls.at(name);
}

// The label's text as drawn in its font: its width and the font's height.
SIZE TextSize(HWND label)
{
    const std::wstring text = Wide(WindowText(label));
    HDC dc = GetDC(label);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    return {extent.cx, metrics.tmHeight};
}

// The design table's entry of a control; nullptr when it has none.
const ControlDesign* TableEntry(const std::string& name)
{
    for (const ControlDesign& design : ControlDesigns()) {
        if (name == design.name)
            return &design;
    }
    return nullptr;
}

// The names of the table's controls that have a property.
std::vector<std::string> TableNames(const std::function<bool(const ControlDesign&)>& has)
{
    std::vector<std::string> names;
    for (const ControlDesign& design : ControlDesigns()) {
        if (has(design))
            names.emplace_back(design.name);
    }
    return names;
}

TEST(WindowDesign, WindowInTheTable)
{
    const FormDesign& design = WindowDesign();
    EXPECT_STREQ(design.name, "FormInstallProgram");
    EXPECT_EQ(design.caption, u"FormInstallProgram");
    EXPECT_EQ(design.clientWidth, 644);
    EXPECT_EQ(design.clientHeight, 341);
    EXPECT_EQ(design.minOuterWidth, 660);
    EXPECT_EQ(design.minOuterHeight, 380);
    EXPECT_EQ(std::u16string(design.font.face), u"Tahoma");
    EXPECT_EQ(design.font.points, 8);
    EXPECT_FALSE(design.font.bold);
    EXPECT_EQ(design.statusPanelWidth, 500);
    // One entry for each control, in the order of FormControl.
    ASSERT_EQ(ControlDesigns().size(), 10u);
    for (std::size_t i = 0; i < ControlDesigns().size(); ++i)
        EXPECT_EQ(static_cast<std::size_t>(ControlDesigns()[i].id), i);
}

struct PlaceCase {
    const char* control;
    const char* parent;
    RECT place;  // right and bottom 0: sized to its text
};

void PrintTo(const PlaceCase& c, std::ostream* out) { *out << c.control; }

class WindowPlaces : public testing::TestWithParam<PlaceCase> {};

TEST_P(WindowPlaces, ControlStandsWhereTheDesignPutsIt)
{
    const PlaceCase& c = GetParam();
    FakeServices fakes;
    auto form = fakes.MakeForm();
    form->Show();

    const SIZE client = ClientSize(form->Handle());
    EXPECT_EQ(client.cx, 644);
    EXPECT_EQ(client.cy, 341);
    HWND control = Control(*form, c.control);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(GetParent(control), Control(*form, c.parent));
    EXPECT_TRUE(IsWindowVisible(control));
    const RECT place = PlaceIn(control, GetParent(control));
    EXPECT_EQ(place.left, c.place.left);
    EXPECT_EQ(place.top, c.place.top);
    if (c.place.right == 0) {
        const SIZE text = TextSize(control);
        EXPECT_EQ(place.right - place.left, text.cx);
        EXPECT_EQ(place.bottom - place.top, text.cy);
    } else {
        EXPECT_EQ(place.right, c.place.right);
        EXPECT_EQ(place.bottom, c.place.bottom);
    }

    // The design table gives the same parent and place.
    const ControlDesign* design = TableEntry(c.control);
    ASSERT_NE(design, nullptr);
    EXPECT_STREQ(design->parent ? DesignOf(*design->parent).name : WindowDesign().name, c.parent);
    EXPECT_EQ(design->place.left, c.place.left);
    EXPECT_EQ(design->place.top, c.place.top);
    EXPECT_EQ(design->place.SizedToText(), c.place.right == 0);
    if (c.place.right != 0) {
        EXPECT_EQ(design->place.left + design->place.width, c.place.right);
        EXPECT_EQ(design->place.top + design->place.height, c.place.bottom);
    }
}

INSTANTIATE_TEST_SUITE_P(Design, WindowPlaces,
                         testing::Values(PlaceCase{"PanelTop", "FormInstallProgram", {0, 0, 644, 57}},
                                         PlaceCase{"Label1", "PanelTop", {16, 12, 0, 0}},
                                         PlaceCase{"EditPathDest", "PanelTop", {124, 9, 444, 30}},
                                         PlaceCase{"SBOpenPathDest", "PanelTop", {452, 9, 484, 30}},
                                         PlaceCase{"updates", "PanelTop", {491, 9, 561, 30}},
                                         PlaceCase{"zelvar", "PanelTop", {565, 9, 635, 30}},
                                         PlaceCase{"LabelSite", "PanelTop", {16, 38, 0, 0}},
                                         PlaceCase{"CheckBoxRun", "PanelTop", {417, 36, 634, 50}},
                                         PlaceCase{"MemoInform", "FormInstallProgram", {0, 57, 644, 322}},
                                         PlaceCase{"StatusBar1", "FormInstallProgram", {0, 322, 644, 341}}),
                         [](const testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.control); });

TEST(WindowDesign, TextsAndControlsAsDesigned)
{
    FakeServices fakes;
    auto form = fakes.MakeForm();

    EXPECT_EQ(WindowText(form->Handle()), u"FormInstallProgram");
    EXPECT_FALSE(IsWindowVisible(form->Handle()));
    EXPECT_EQ(form->LastLogTime, 0.0);
    EXPECT_EQ(WindowText(form->Label1), u"Каталог установки:");
    EXPECT_EQ(WindowText(form->EditPathDest), u"EditPathDest");
    EXPECT_EQ(WindowText(form->updates), u"Установить");
    EXPECT_EQ(WindowText(form->zelvar), u"Отмена");
    EXPECT_EQ(WindowText(form->LabelSite), Utf8ToUtf16(kDefaultSiteAddress));
    EXPECT_EQ(WindowText(form->CheckBoxRun), u"Запустить программу после установки");
    EXPECT_EQ(SendMessageW(form->CheckBoxRun, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(WindowText(form->SBOpenPathDest), u"");
    const SiteAndMailbox designed = DesignedAddresses();
    EXPECT_EQ(WindowText(form->MemoInform), ToUtf16(IntroText(designed.siteAddress, designed.supportEmail)));

    // The design table holds the same texts.
    EXPECT_EQ(DesignOf(FormControl::kLabel1).text, u"Каталог установки:");
    EXPECT_EQ(DesignOf(FormControl::kEditPathDest).text, u"EditPathDest");
    EXPECT_EQ(DesignOf(FormControl::kUpdates).text, u"Установить");
    EXPECT_EQ(DesignOf(FormControl::kZelvar).text, u"Отмена");
    EXPECT_EQ(DesignOf(FormControl::kLabelSite).text, Utf8ToUtf16(kDefaultSiteAddress));
    EXPECT_EQ(DesignOf(FormControl::kCheckBoxRun).text, u"Запустить программу после установки");
    EXPECT_EQ(DesignOf(FormControl::kMemoInform).text, ToUtf16(IntroText(designed.siteAddress, designed.supportEmail)));
    EXPECT_EQ(TableNames([](const ControlDesign& design) { return !design.text.empty(); }),
              (std::vector<std::string>{"Label1", "EditPathDest", "updates", "zelvar", "LabelSite", "CheckBoxRun",
                                        "MemoInform"}));

    // The memo: editable, both scroll bars, no wrapping, no limit but the system's.
    const LONG_PTR memo = GetWindowLongPtrW(form->MemoInform, GWL_STYLE);
    EXPECT_TRUE(memo & ES_MULTILINE);
    EXPECT_FALSE(memo & ES_READONLY);
    EXPECT_TRUE((memo & WS_HSCROLL) && (memo & WS_VSCROLL) && (memo & ES_AUTOHSCROLL));
    EXPECT_GT(SendMessageW(form->MemoInform, EM_GETLIMITTEXT, 0, 0), 0x7FFFFFFE - 1);

    // The status bar: one empty panel 500 pixels wide, empty after showing too.
    form->Show();
    std::array<int, 4> parts{};
    EXPECT_EQ(SendMessageW(form->StatusBar1, SB_GETPARTS, parts.size(), reinterpret_cast<LPARAM>(parts.data())), 1);
    EXPECT_EQ(parts[0], 500);
    EXPECT_EQ(LOWORD(SendMessageW(form->StatusBar1, SB_GETTEXTLENGTHW, 0, 0)), 0);

    // The window: resizable, with the system menu and both boxes, no menu bar.
    const LONG_PTR style = GetWindowLongPtrW(form->Handle(), GWL_STYLE);
    EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
    EXPECT_EQ(GetMenu(form->Handle()), nullptr);
}

TEST(WindowDesign, HintsOnlyOnTheLinksAndTheInstallButton)
{
    FakeServices fakes;
    auto form = fakes.MakeForm();

    std::map<HWND, std::u16string> hints;
    const auto count = static_cast<int>(SendMessageW(form->Hints, TTM_GETTOOLCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        wchar_t text[256] = {};
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof(tool);
        tool.lpszText = text;
        ASSERT_TRUE(SendMessageW(form->Hints, TTM_ENUMTOOLSW, i, reinterpret_cast<LPARAM>(&tool)));
        hints[reinterpret_cast<HWND>(tool.uId)] = Utf16(text);
    }
    const std::map<HWND, std::u16string> expected{
        {form->Label1, u"Открыть каталог"},
        {form->LabelSite, u"Перейти на сайт разработчика"},
        {form->updates, u"Скачать файлы с сайта"},
    };
    EXPECT_EQ(hints, expected);

    // The design table gives the same hints, and the same two links.
    std::map<HWND, std::u16string> tableHints;
    for (const ControlDesign& design : ControlDesigns()) {
        if (!design.hint.empty())
            tableHints[Control(*form, design.name)] = design.hint;
    }
    EXPECT_EQ(tableHints, expected);
    EXPECT_EQ(TableNames([](const ControlDesign& design) { return design.link; }),
              (std::vector<std::string>{"Label1", "LabelSite"}));

    // The links show the hand cursor.
    for (HWND link : {form->Label1, form->LabelSite}) {
        SendMessageW(link, WM_SETCURSOR, reinterpret_cast<WPARAM>(link), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
    }
}

struct FontCase {
    const char* control;
    const wchar_t* face;
    int height;  // pixels at 96 pixels per inch
    bool bold;
    BYTE charset;
};

void PrintTo(const FontCase& c, std::ostream* out) { *out << c.control; }

class WindowFonts : public testing::TestWithParam<FontCase> {};

TEST_P(WindowFonts, ControlUsesTheFontOfTheDesign)
{
    const FontCase& c = GetParam();
    FakeServices fakes;
    auto form = fakes.MakeForm();

    HWND control = Control(*form, c.control);
    auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    LOGFONTW asked{};
    ASSERT_TRUE(GetObjectW(font, sizeof(asked), &asked));
    EXPECT_STREQ(asked.lfFaceName, c.face);
    // A fitted caption's font is smaller where the caption would be cut at
    // the design's size (CheckBoxShowsItsWholeCaption).
    if (DesignOf(FormControl::kCheckBoxRun).name == std::string(c.control))
        EXPECT_LE(-asked.lfHeight, c.height);
    else
        EXPECT_EQ(asked.lfHeight, -c.height);
    EXPECT_EQ(asked.lfWeight, c.bold ? FW_BOLD : FW_NORMAL);
    EXPECT_EQ(asked.lfCharSet, c.charset);

    // The face drawn is the one asked for, and it has Cyrillic letters.
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, font);
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    WORD glyph = 0;
    GetGlyphIndicesW(dc, L"Ж", 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    if (c.charset == DEFAULT_CHARSET || std::wstring(c.face) != L"MS Sans Serif") {
        EXPECT_STREQ(face, c.face);
    }
    EXPECT_NE(glyph, 0xFFFF);

    // The design table gives the same font: the control's own, else the window's.
    const ControlDesign* design = TableEntry(c.control);
    ASSERT_NE(design, nullptr);
    const FontDesign table = design->font ? *design->font : WindowDesign().font;
    EXPECT_EQ(Wide(table.face), c.face);
    EXPECT_EQ(MulDiv(table.points, 96, 72), c.height);
    EXPECT_EQ(table.bold, c.bold);
    EXPECT_EQ(table.charset == FontCharset::kRussian ? RUSSIAN_CHARSET : DEFAULT_CHARSET, c.charset);
}

INSTANTIATE_TEST_SUITE_P(Design, WindowFonts,
                         testing::Values(FontCase{"Label1", L"Tahoma", 11, false, DEFAULT_CHARSET},
                                         FontCase{"EditPathDest", L"Tahoma", 11, false, DEFAULT_CHARSET},
                                         FontCase{"updates", L"Tahoma", 11, false, DEFAULT_CHARSET},
                                         FontCase{"zelvar", L"Tahoma", 11, false, DEFAULT_CHARSET},
                                         FontCase{"LabelSite", L"Tahoma", 11, true, DEFAULT_CHARSET},
                                         FontCase{"CheckBoxRun", L"MS Sans Serif", 11, false, RUSSIAN_CHARSET},
                                         FontCase{"MemoInform", L"Courier New", 12, false, RUSSIAN_CHARSET}),
                         [](const testing::TestParamInfo<FontCase>& info) { return std::string(info.param.control); });

TEST(WindowDesign, TabOrderAndFocus)
{
    FakeServices fakes;
    auto form = fakes.MakeForm();
    form->Show();
    SetFocus(form->EditPathDest);

    std::vector<HWND> order{form->EditPathDest};
    for (HWND next = GetNextDlgTabItem(form->Handle(), form->EditPathDest, FALSE);
         next != form->EditPathDest && order.size() < 20; next = GetNextDlgTabItem(form->Handle(), next, FALSE))
        order.push_back(next);
    EXPECT_EQ(order, (std::vector<HWND>{form->EditPathDest, form->updates, form->zelvar, form->CheckBoxRun,
                                        form->MemoInform}));
    EXPECT_EQ(TableNames([](const ControlDesign& design) { return design.tabStop; }),
              (std::vector<std::string>{"EditPathDest", "updates", "zelvar", "CheckBoxRun", "MemoInform"}));

    // Tab in the memo moves on instead of typing a tab.
    SetFocus(form->MemoInform);
    PostMessageW(form->MemoInform, WM_KEYDOWN, VK_TAB, 0);
    Pump(*form);
    EXPECT_EQ(GetFocus(), form->EditPathDest);

    // A click on the picture button opens the chooser and leaves the focus alone.
    SendMessageW(form->SBOpenPathDest, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    SendMessageW(form->SBOpenPathDest, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(fakes.chooser.calls.size(), 1u);
    EXPECT_EQ(GetFocus(), form->EditPathDest);
}

TEST(WindowDesign, DesignCaptionIsNeverShown)
{
    FakeServices fakes;
    auto form = fakes.MakeForm();
    // The last step of FormShow reads the clock: the window is hidden then.
    bool visibleDuringFormShow = true;
    fakes.clock.onNow = [&] { visibleDuringFormShow = IsWindowVisible(form->Handle()) != FALSE; };

    form->Show();

    EXPECT_FALSE(visibleDuringFormShow);
    EXPECT_TRUE(IsWindowVisible(form->Handle()));
    EXPECT_EQ(WindowText(form->Handle()), u"Установка программы KVT");
    EXPECT_EQ(WindowText(form->updates), u"Установить");
    EXPECT_EQ(WindowText(form->EditPathDest), fakes.Fallback() + u"\\Programs\\KVT");

    // Centred on the screen.
    RECT outer;
    GetWindowRect(form->Handle(), &outer);
    EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXSCREEN) - (outer.right - outer.left)) / 2);
    EXPECT_EQ(outer.top, (GetSystemMetrics(SM_CYSCREEN) - (outer.bottom - outer.top)) / 2);
}

TEST(WindowDesign, ResizingKeepsPlacesAndMinimum)
{
    FakeServices fakes;
    auto form = fakes.MakeForm();
    form->Show();

    SetWindowPos(form->Handle(), nullptr, 0, 0, 950, 600, SWP_NOMOVE | SWP_NOZORDER);
    const SIZE client = ClientSize(form->Handle());
    const RECT panel = PlaceIn(form->PanelTop, form->Handle());
    const RECT memo = PlaceIn(form->MemoInform, form->Handle());
    const RECT status = PlaceIn(form->StatusBar1, form->Handle());
    EXPECT_EQ(panel.right, client.cx);
    EXPECT_EQ(panel.bottom, 57);
    EXPECT_EQ(memo.top, 57);
    EXPECT_EQ(memo.right, client.cx);
    EXPECT_EQ(memo.bottom, client.cy - 19);
    EXPECT_EQ(status.top, client.cy - 19);
    EXPECT_EQ(status.right, client.cx);
    EXPECT_EQ(PlaceIn(form->zelvar, form->PanelTop).left, 565);
    EXPECT_EQ(PlaceIn(form->SBOpenPathDest, form->PanelTop).left, 452);
    EXPECT_EQ(PlaceIn(form->CheckBoxRun, form->PanelTop).left, 417);

    // The outer size never goes below 660 x 380.
    SetWindowPos(form->Handle(), nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
    RECT outer;
    GetWindowRect(form->Handle(), &outer);
    EXPECT_EQ(outer.right - outer.left, 660);
    EXPECT_EQ(outer.bottom - outer.top, 380);
    MINMAXINFO limits{};
    SendMessageW(form->Handle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, 660);
    EXPECT_EQ(limits.ptMinTrackSize.y, 380);
}

TEST(WindowDesign, EnterAndEscapePressNoButton)
{
    FakeServices fakes;
    auto form = fakes.MakeForm();
    form->Show();
    const std::u16string memo = WindowText(form->MemoInform);

    for (HWND target : {form->EditPathDest, form->MemoInform, form->CheckBoxRun}) {
        SetFocus(target);
        for (WPARAM key : {VK_RETURN, VK_ESCAPE}) {
            PostMessageW(target, WM_KEYDOWN, key, 0);
            PostMessageW(target, WM_CHAR, key == VK_RETURN ? L'\r' : 0x1B, 0);
            PostMessageW(target, WM_KEYUP, key, 0xC0000000);
        }
        Pump(*form);
    }
    // No installation ran (it would have cleared the memo) and nothing closed.
    ASSERT_NE(form->Handle(), nullptr);
    EXPECT_TRUE(IsWindowVisible(form->Handle()));
    EXPECT_EQ(WindowText(form->zelvar), u"Отмена");
    EXPECT_NE(WindowText(form->MemoInform).find(u"Выберите каталог установки"), std::u16string::npos);
    EXPECT_NE(WindowText(form->MemoInform), memo);  // Enter in the memo starts a new line
}

TEST(WindowDesign, LinksTurnBlueWhileHoveredAndNavyAfter)
{
    FakeServices fakes;
    auto form = fakes.MakeForm();
    form->Show();

    for (HWND link : {form->Label1, form->LabelSite}) {
        EXPECT_EQ(form->LinkColour(link), GetSysColor(COLOR_WINDOWTEXT));
        SendMessageW(link, WM_MOUSEMOVE, 0, MAKELPARAM(2, 2));
        EXPECT_EQ(form->LinkColour(link), RGB(0, 0, 255));
        SendMessageW(link, WM_MOUSELEAVE, 0, 0);
        EXPECT_EQ(form->LinkColour(link), RGB(0, 0, 128));
    }
    // The colour is the one the label is drawn in.
    HDC dc = GetDC(form->LabelSite);
    SendMessageW(form->PanelTop, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                 reinterpret_cast<LPARAM>(form->LabelSite));
    EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 128));
    SendMessageW(form->PanelTop, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                 reinterpret_cast<LPARAM>(form->CheckBoxRun));
    EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 0));
    ReleaseDC(form->LabelSite, dc);

    // In the design table only the check box has a text colour of its own: black.
    EXPECT_EQ(TableNames([](const ControlDesign& design) { return design.textColour.has_value(); }),
              std::vector<std::string>{"CheckBoxRun"});
    const Colour black = *DesignOf(FormControl::kCheckBoxRun).textColour;
    EXPECT_EQ(RGB(black.red, black.green, black.blue), RGB(0, 0, 0));
}

// A link label sized to its text shows all of it: drawn as the label draws
// itself, the text with its last character holds that character's ink more
// than the text without it. (Under Wine some glyphs are drawn wider than they
// are measured, and the last character fell outside the label.)
struct LabelCase {
    const char* name;
    const char* control;
    const char16_t* text;
};

void PrintTo(const LabelCase& c, std::ostream* out) { *out << c.name; }

class LinkLabelText : public testing::TestWithParam<LabelCase> {};

TEST_P(LinkLabelText, LastCharacterIsShown)
{
    const LabelCase& c = GetParam();
    FakeServices fakes;
    auto form = fakes.MakeForm();
    form->Show();
    HWND label = Control(*form, c.control);
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0));
    const std::u16string text = c.text;

    // Dark pixels of the label showing a text, sized to it as the window sizes it.
    const auto inkShown = [&](const std::u16string& shown, int width) {
        SetWindowTextW(label, Wide(shown).c_str());
        SetWindowPos(label, nullptr, 0, 0, width, TextSize(label).cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        HDC screen = GetDC(label);
        HDC dc = CreateCompatibleDC(screen);
        HBITMAP bitmap = CreateCompatibleBitmap(screen, width, TextSize(label).cy);
        ReleaseDC(label, screen);
        HGDIOBJ old = SelectObject(dc, bitmap);
        SendMessageW(label, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
        int ink = 0;
        for (int y = 0; y < TextSize(label).cy; ++y)
            for (int x = 0; x < width; ++x)
                ink += GetRValue(GetPixel(dc, x, y)) < 96 ? 1 : 0;
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
        return ink;
    };
    // The last character alone, drawn in the label's font and colour.
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateBitmap(40, 40, 1, 32, nullptr);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HGDIOBJ oldFont = SelectObject(dc, font);
    RECT all{0, 0, 40, 40};
    FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkMode(dc, TRANSPARENT);
    const std::wstring last = Wide(text.substr(text.size() - 1));
    TextOutW(dc, 2, 2, last.c_str(), 1);
    int glyph = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            glyph += GetRValue(GetPixel(dc, x, y)) < 96 ? 1 : 0;
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ASSERT_GT(glyph, 0);

    SetWindowTextW(label, Wide(text).c_str());
    const int width = TextSize(label).cx;
    const int whole = inkShown(text, width);
    const int withoutLast = inkShown(text.substr(0, text.size() - 1), width);
    EXPECT_GE(whole - withoutLast, glyph / 2) << "the last character's ink: " << glyph << " pixels";
}

INSTANTIATE_TEST_SUITE_P(Texts, LinkLabelText,
                         testing::Values(LabelCase{"site_port_34577", "LabelSite", u"www.127.0.0.1:34577"},
                                         LabelCase{"site_port_18931", "LabelSite", u"www.127.0.0.1:18931"},
                                         LabelCase{"site_designed", "LabelSite", u"www.example.org"},
                                         LabelCase{"site_dots", "LabelSite", u"www.a.b.c.d.e.f.g.h:1"},
                                         LabelCase{"folder_link", "Label1", u"Каталог установки:"}),
                         [](const testing::TestParamInfo<LabelCase>& info) { return std::string(info.param.name); });

// The pixels of a check box as the system draws it with a caption, in a
// font, at a width and the designed height; row by row.
std::vector<COLORREF> DrawnCheckBox(HWND parent, const std::wstring& caption, HFONT font, int width, int height)
{
    HWND box = CreateWindowExW(0, L"BUTTON", caption.c_str(), WS_CHILD | BS_AUTOCHECKBOX, 0, 0, width, height, parent,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
    SendMessageW(box, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    HDC screen = GetDC(box);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    ReleaseDC(box, screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    SendMessageW(box, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
    std::vector<COLORREF> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(GetPixel(dc, x, y));
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    DestroyWindow(box);
    return pixels;
}

// Whether a check box of a width shows its whole caption in a font: drawn
// three times as wide it has nothing to the right of that width, and at that
// width it looks the same as the wide one's part there (nothing clipped).
bool ShowsWholeCaption(HWND parent, const std::wstring& caption, HFONT font, int width, int height)
{
    const int wide = 3 * width;
    const std::vector<COLORREF> narrow = DrawnCheckBox(parent, caption, font, width, height);
    const std::vector<COLORREF> whole = DrawnCheckBox(parent, caption, font, wide, height);
    const COLORREF background = whole[static_cast<std::size_t>(wide - 1)];
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < wide; ++x) {
            const COLORREF pixel = whole[static_cast<std::size_t>(y * wide + x)];
            if (x >= width ? pixel != background : pixel != narrow[static_cast<std::size_t>(y * width + x)])
                return false;
        }
    }
    return true;
}

// The check box shows its whole caption as the system draws it: in the
// design's font where that fits, else in the largest size of that font that
// does (Wine's face for the design's font is wider than the design's).
TEST(WindowDesign, CheckBoxShowsItsWholeCaption)
{
    FakeServices fakes;
    auto form = fakes.MakeForm();
    const ControlDesign& design = DesignOf(FormControl::kCheckBoxRun);
    const std::wstring caption = Wide(WindowText(form->CheckBoxRun));
    ASSERT_EQ(caption, Wide(design.text));
    const int width = design.place.width;
    const int height = design.place.height;
    auto font = reinterpret_cast<HFONT>(SendMessageW(form->CheckBoxRun, WM_GETFONT, 0, 0));
    EXPECT_TRUE(ShowsWholeCaption(form->PanelTop, caption, font, width, height));
    RECT place;
    GetClientRect(form->CheckBoxRun, &place);
    EXPECT_EQ(place.right, width);
    EXPECT_EQ(place.bottom, height);

    // The design's font but for its size, no larger than the design's.
    LOGFONTW shown{};
    GetObjectW(font, sizeof(shown), &shown);
    EXPECT_EQ(std::wstring(shown.lfFaceName), Wide(design.font->face));
    EXPECT_EQ(shown.lfWeight, FW_NORMAL);
    EXPECT_EQ(shown.lfCharSet, RUSSIAN_CHARSET);
    const int designed = MulDiv(design.font->points, 96, 72);
    EXPECT_LE(-shown.lfHeight, designed);
    EXPECT_GT(-shown.lfHeight, 0);
    if (-shown.lfHeight < designed) {
        // Smaller only where needed: one pixel larger it would be cut.
        LOGFONTW larger = shown;
        larger.lfHeight -= 1;
        HFONT next = CreateFontIndirectW(&larger);
        EXPECT_FALSE(ShowsWholeCaption(form->PanelTop, caption, next, width, height));
        DeleteObject(next);
    }
}

TEST(WindowDesign, FolderPictureWithSeeThroughBackground)
{
    HICON picture = CreateFolderTreeIcon();
    ASSERT_NE(picture, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(picture, &info));

    HDC dc = CreateCompatibleDC(nullptr);
    const auto pixel = [dc](HBITMAP bitmap, int x, int y) {
        HGDIOBJ old = SelectObject(dc, bitmap);
        const COLORREF colour = GetPixel(dc, x, y);
        SelectObject(dc, old);
        return colour;
    };
    // The mask is set (see-through) on the background only.
    for (const POINT corner : {POINT{0, 0}, POINT{0, 15}, POINT{15, 15}, POINT{15, 0}})
        EXPECT_EQ(pixel(info.hbmMask, corner.x, corner.y), RGB(255, 255, 255));
    EXPECT_EQ(pixel(info.hbmMask, 1, 0), RGB(0, 0, 0));
    EXPECT_EQ(pixel(info.hbmColor, 1, 0), RGB(0, 0, 0));
    EXPECT_EQ(pixel(info.hbmColor, 1, 1), RGB(255, 255, 0));
    EXPECT_EQ(pixel(info.hbmColor, 6, 7), RGB(255, 255, 0));
    EXPECT_EQ(pixel(info.hbmMask, 14, 13), RGB(0, 0, 0));
    DeleteDC(dc);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(picture);
}

}  // namespace
}  // namespace installer::win32::test
