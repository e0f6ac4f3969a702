#include "ui/win32/form_install_program.h"

#include "ui/win32/design_fonts.h"
#include "ui/win32/error_box.h"
#include "ui/win32/folder_chooser.h"
#include "ui/win32/folder_picture.h"
#include "ui/win32/hints.h"
#include "ui/win32/label_text.h"
#include "ui/win32/memo_text.h"
#include "ui/win32/message_loop.h"
#include "ui/win32/speed_button.h"
#include "ui/win32/window_classes.h"
#include "ui/win32/window_text.h"

#include "backends/win32/wide_text.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>

namespace installer::win32 {

namespace {

// Control identifiers: this one for the design's first control, one more for
// each next one. None is IDOK or IDCANCEL, so Enter and Esc, which the
// keyboard interface turns into those, press nothing.
constexpr int kFirstControlId = 100;

// The window's control fields, by FormControl.
constexpr std::array<HWND TFormInstallProgram::*, kFormControlCount> kControlFields{
    &TFormInstallProgram::PanelTop,       &TFormInstallProgram::Label1,      &TFormInstallProgram::EditPathDest,
    &TFormInstallProgram::SBOpenPathDest, &TFormInstallProgram::updates,     &TFormInstallProgram::zelvar,
    &TFormInstallProgram::LabelSite,      &TFormInstallProgram::CheckBoxRun, &TFormInstallProgram::MemoInform,
    &TFormInstallProgram::StatusBar1,
};

HMENU IdOf(int id) { return reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)); }

HWND Child(HWND parent, const wchar_t* windowClass, const std::u16string& text, DWORD style, DWORD extendedStyle,
           const RECT& place, int id)
{
    return CreateWindowExW(extendedStyle, windowClass, Wide(text).c_str(), WS_CHILD | WS_VISIBLE | style, place.left,
                           place.top, place.right - place.left, place.bottom - place.top, parent, IdOf(id),
                           GetModuleHandleW(nullptr), nullptr);
}

RECT Place(const DesignRect& place)
{
    return {place.left, place.top, place.left + place.width, place.top + place.height};
}

COLORREF ColourRef(Colour colour) { return RGB(colour.red, colour.green, colour.blue); }

}  // namespace

TFormInstallProgram::TFormInstallProgram(const FormServices& services)
    : FormHandlers(*this, {services.shell,
                           services.fileSystem,
                           services.clock,
                           services.http,
                           services.roots,
                           {},
                           services.trust,
                           services.logFile,
                           services.destination}),
      services_(services)
{
    BuildDesign();
}

TFormInstallProgram::~TFormInstallProgram()
{
    if (handle_ != nullptr)
        DestroyWindow(handle_);
    FreeResources();
}

void TFormInstallProgram::FreeResources()
{
    if (formFont_ != nullptr)
        DeleteObject(formFont_);
    formFont_ = nullptr;
    for (HFONT& font : controlFonts_) {
        if (font != nullptr)
            DeleteObject(font);
        font = nullptr;
    }
    if (folderPicture_ != nullptr)
        DestroyIcon(folderPicture_);
    folderPicture_ = nullptr;
}

HWND& TFormInstallProgram::Control(FormControl control)
{
    return this->*kControlFields[static_cast<std::size_t>(control)];
}

const ControlDesign* TFormInstallProgram::DesignOfControl(HWND control) const
{
    if (control == nullptr)
        return nullptr;
    for (const ControlDesign& design : ControlDesigns()) {
        if (this->*kControlFields[static_cast<std::size_t>(design.id)] == control)
            return &design;
    }
    return nullptr;
}

void TFormInstallProgram::BuildDesign()
{
    RegisterClasses(GetModuleHandleW(nullptr));
    MakeFonts();
    label1Colour_ = labelSiteColour_ = GetSysColor(COLOR_WINDOWTEXT);
    CreateFormWindow();
    CreateControls();
    SetFonts();
    SubclassControls();
    AddHints();
    focusBeforeDeactivation_ = EditPathDest;
    built_ = true;
}

void TFormInstallProgram::MakeFonts()
{
    formFont_ = DesignFont(WindowDesign().font);
    for (const ControlDesign& design : ControlDesigns()) {
        if (design.font)
            controlFonts_[static_cast<std::size_t>(design.id)] = DesignFont(*design.font);
    }
}

void TFormInstallProgram::CreateFormWindow()
{
    const FormDesign& design = WindowDesign();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // Sized so that the client area is the design's.
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    RECT outer = Place({0, 0, design.clientWidth, design.clientHeight});
    AdjustWindowRectEx(&outer, style, FALSE, 0);
    handle_ = CreateWindowExW(0, kFormClass, Wide(design.caption).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                              outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr, instance, nullptr);
    if (handle_ == nullptr)
        throw std::runtime_error("Cannot create the window");
    SetWindowLongPtrW(handle_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(handle_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TFormInstallProgram::FormProc));
    SetFont(handle_, formFont_);
}

void TFormInstallProgram::CreateControls()
{
    folderPicture_ = CreateFolderTreeIcon();
    // In the design's order, each after its parent: Z order is the order in
    // which Tab visits them.
    int id = kFirstControlId;
    for (const ControlDesign& design : ControlDesigns())
        Control(design.id) = CreateControl(design, design.parent ? Control(*design.parent) : handle_, id++);
}

HWND TFormInstallProgram::CreateControl(const ControlDesign& design, HWND parent, int id)
{
    const RECT place = Place(design.place);
    const DWORD tabStop = design.tabStop ? WS_TABSTOP : 0;
    switch (design.kind) {
    case ControlKind::kPanel: {
        // The panel's children take part in the window's Tab order.
        HWND panel = Child(parent, kPanelClass, design.text, WS_CLIPSIBLINGS | tabStop, WS_EX_CONTROLPARENT, place, id);
        SetWindowLongPtrW(panel, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PanelProc));
        return panel;
    }
    case ControlKind::kLabel:
        return Child(parent, L"STATIC", design.text, SS_LEFT | SS_NOTIFY | SS_NOPREFIX | tabStop, 0, place, id);
    case ControlKind::kEdit:
        return Child(parent, L"EDIT", design.text, ES_AUTOHSCROLL | tabStop, WS_EX_CLIENTEDGE, place, id);
    case ControlKind::kPictureButton:
        return CreateSpeedButton(parent, id, place, folderPicture_);
    case ControlKind::kButton:
        return Child(parent, L"BUTTON", design.text, BS_PUSHBUTTON | tabStop, 0, place, id);
    case ControlKind::kCheckBox:
        return Child(parent, L"BUTTON", design.text, BS_AUTOCHECKBOX | tabStop, 0, place, id);
    case ControlKind::kMemo: {
        // Both scroll bars and no wrapping; editable; Enter starts a new line.
        HWND memo = Child(parent, L"EDIT", design.text,
                          ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_WANTRETURN | ES_NOHIDESEL | WS_VSCROLL |
                              WS_HSCROLL | tabStop,
                          WS_EX_CLIENTEDGE, place, id);
        SendMessageW(memo, EM_SETLIMITTEXT, 0, 0);  // no limit beyond the system's
        return memo;
    }
    case ControlKind::kStatusBar: {
        HWND bar = Child(parent, STATUSCLASSNAMEW, design.text,
                         SBARS_SIZEGRIP | CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER | tabStop, 0, place, id);
        int panels[] = {WindowDesign().statusPanelWidth};
        SendMessageW(bar, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(panels));
        return bar;
    }
    }
    return nullptr;
}

void TFormInstallProgram::SetFonts()
{
    for (const ControlDesign& design : ControlDesigns()) {
        HFONT own = controlFonts_[static_cast<std::size_t>(design.id)];
        SetFont(Control(design.id), own != nullptr ? own : formFont_);
    }
    for (const ControlDesign& design : ControlDesigns()) {
        if (design.align == ControlAlign::kNone && design.place.SizedToText())
            SizeLabelToText(Control(design.id));
        if (design.fitCaption)
            FitCaption(design);
    }
}

void TFormInstallProgram::FitCaption(const ControlDesign& design)
{
    HWND control = Control(design.id);
    const FontDesign& font = design.font ? *design.font : WindowDesign().font;
    const std::wstring caption = Wide(WindowText(control));
    const int designed = DesignFontHeight(font);
    const int height = FittingFontSize(designed, design.place.width, [&](int size) {
        HFONT candidate = DesignFont(font, size);
        const int needs = CheckBoxNeeds(control, candidate, caption);
        DeleteObject(candidate);
        return needs;
    });
    if (height == designed)
        return;
    HFONT& own = controlFonts_[static_cast<std::size_t>(design.id)];
    HFONT fitted = DesignFont(font, height);
    SetFont(control, fitted);
    if (own != nullptr)
        DeleteObject(own);
    own = fitted;
}

void TFormInstallProgram::SubclassControls()
{
    // The links: hand cursor, hover colours, clicks; the memo: keys.
    for (const ControlDesign& design : ControlDesigns()) {
        const auto form = reinterpret_cast<DWORD_PTR>(this);
        if (design.link)
            SetWindowSubclass(Control(design.id), &TFormInstallProgram::LinkProc, 0, form);
        else if (design.kind == ControlKind::kMemo)
            SetWindowSubclass(Control(design.id), &MemoProc, 0, form);
    }
}

void TFormInstallProgram::AddHints()
{
    Hints = CreateHints(handle_);
    for (const ControlDesign& design : ControlDesigns()) {
        if (!design.hint.empty())
            AddHint(Hints, handle_, Control(design.id), design.hint);
    }
}

void TFormInstallProgram::SizeLabelToText(HWND label)
{
    const SIZE size = MeasuredText(label, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)),
                                   Wide(WindowText(label)));
    SetWindowPos(label, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TFormInstallProgram::Layout(int width, int height)
{
    // The panel and the status bar follow the width; the memo takes the rest.
    const int panel = DesignOf(FormControl::kPanelTop).place.height;
    const int status = DesignOf(FormControl::kStatusBar1).place.height;
    const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    SetWindowPos(PanelTop, nullptr, 0, 0, width, panel, flags);
    SetWindowPos(MemoInform, nullptr, 0, panel, width, std::max(0, height - panel - status), flags);
    SetWindowPos(StatusBar1, nullptr, 0, height - status, width, status, flags);
}

void TFormInstallProgram::Show()
{
    if (handle_ == nullptr)
        return;
    if (!shown_) {
        shown_ = true;
        Dispatch(&TFormInstallProgram::FormShow, handle_);
        if (handle_ == nullptr)
            return;
        RECT outer;
        GetWindowRect(handle_, &outer);
        const int width = outer.right - outer.left;
        const int height = outer.bottom - outer.top;
        SetWindowPos(handle_, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                     (GetSystemMetrics(SM_CYSCREEN) - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ShowWindow(handle_, SW_SHOW);
    UpdateWindow(handle_);
}

bool TFormInstallProgram::TakeDialogMessage(MSG& message)
{
    return handle_ != nullptr && IsDialogMessageW(handle_, &message) != FALSE;
}

COLORREF TFormInstallProgram::LinkColour(HWND label) const
{
    return label == LabelSite ? labelSiteColour_ : label1Colour_;
}

LRESULT CALLBACK TFormInstallProgram::FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* form = reinterpret_cast<TFormInstallProgram*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (form == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    return form->HandleMessage(message, wParam, lParam);
}

LRESULT TFormInstallProgram::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND window = handle_;
    switch (message) {
    case WM_COMMAND:
        if (lParam != 0)
            HandleCommand(reinterpret_cast<HWND>(lParam), HIWORD(wParam));
        return 0;  // IDOK and IDCANCEL (Enter, Esc) among them: nothing
    case WM_CTLCOLORSTATIC:
        return ControlColour(reinterpret_cast<HWND>(lParam), reinterpret_cast<HDC>(wParam));
    case WM_SIZE:
        if (built_)
            Layout(LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_GETMINMAXINFO:
        reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = {WindowDesign().minOuterWidth,
                                                                 WindowDesign().minOuterHeight};
        return 0;
    case WM_ACTIVATE:
        // The focus goes back where it was when the window is activated again.
        if (LOWORD(wParam) == WA_INACTIVE) {
            focusBeforeDeactivation_ = GetFocus();
        } else if (focusBeforeDeactivation_ != nullptr && IsWindow(focusBeforeDeactivation_) &&
                   IsChild(window, focusBeforeDeactivation_)) {
            SetFocus(focusBeforeDeactivation_);
        } else {
            SetFocus(EditPathDest);
        }
        return 0;
    case WM_NEXTDLGCTL: {
        // Tab out of the memo.
        HWND next = LOWORD(lParam) != 0 ? reinterpret_cast<HWND>(wParam)
                                        : GetNextDlgTabItem(window, GetFocus(), wParam != 0);
        if (next != nullptr)
            SetFocus(next);
        return 0;
    }
    case WM_CLOSE:
        // While an installation runs the close is only remembered.
        if (logic_.CloseQuery())
            DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_NCDESTROY:
        handle_ = nullptr;
        built_ = false;
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        return DefWindowProcW(window, message, wParam, lParam);
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

void TFormInstallProgram::HandleCommand(HWND control, int code)
{
    if (!built_)
        return;  // the controls' own start-up texts are no user's change
    if (control == EditPathDest && code == EN_CHANGE)
        Dispatch(&TFormInstallProgram::EditPathDestChange, EditPathDest);
    else if (control == updates && code == BN_CLICKED)
        Dispatch(&TFormInstallProgram::updatesClick, updates);
    else if (control == zelvar && code == BN_CLICKED)
        Dispatch(&TFormInstallProgram::zelvarClick, zelvar);
    else if (control == SBOpenPathDest && code == BN_CLICKED)
        Dispatch(&TFormInstallProgram::SBOpenPathDestClick, SBOpenPathDest);
}

LRESULT TFormInstallProgram::ControlColour(HWND control, HDC dc)
{
    const ControlDesign* design = DesignOfControl(control);
    if (design != nullptr && design->link)
        SetTextColor(dc, LinkColour(control));
    else if (design != nullptr && design->textColour)
        SetTextColor(dc, ColourRef(*design->textColour));
    else
        return DefWindowProcW(handle_, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                              reinterpret_cast<LPARAM>(control));
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

LRESULT CALLBACK TFormInstallProgram::LinkProc(HWND label, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR /*id*/,
                                               DWORD_PTR form)
{
    return reinterpret_cast<TFormInstallProgram*>(form)->HandleLinkMessage(label, message, wParam, lParam);
}

LRESULT TFormInstallProgram::HandleLinkMessage(HWND label, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(label, &paint);
        PaintLabelText(label, dc);
        EndPaint(label, &paint);
        return 0;
    }
    case WM_PRINTCLIENT:
        PaintLabelText(label, reinterpret_cast<HDC>(wParam));
        return 0;
    case WM_SETCURSOR:
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
    case WM_MOUSEMOVE:
        if (hoveredLabel_ != label) {
            // Ask for the leave; the system sends it once.
            TRACKMOUSEEVENT track{};
            track.cbSize = sizeof(track);
            track.dwFlags = TME_LEAVE;
            track.hwndTrack = label;
            if (TrackMouseEvent(&track))
                hoveredLabel_ = label;
        }
        Dispatch(&TFormInstallProgram::Label1MouseMove, label);
        break;
    case WM_MOUSELEAVE:
        if (hoveredLabel_ == label)
            hoveredLabel_ = nullptr;
        Dispatch(&TFormInstallProgram::Label1MouseLeave, label);
        return 0;
    case WM_LBUTTONDOWN:
        pressedLabel_ = label;
        break;
    case WM_LBUTTONUP: {
        // A click: pressed and released with the left button on the same label.
        RECT area;
        GetClientRect(label, &area);
        const POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        const bool clicked = pressedLabel_ == label && PtInRect(&area, point);
        pressedLabel_ = nullptr;
        if (clicked) {
            Dispatch(label == Label1 ? &TFormInstallProgram::Label1Click : &TFormInstallProgram::LabelSiteClick, label);
        }
        break;
    }
    case WM_NCDESTROY:
        RemoveWindowSubclass(label, &TFormInstallProgram::LinkProc, 0);
        break;
    default:
        break;
    }
    return DefSubclassProc(label, message, wParam, lParam);
}

FormLink TFormInstallProgram::LinkOf(HWND label) const
{
    return label == LabelSite ? FormLink::kSite : FormLink::kFolder;
}

std::u16string TFormInstallProgram::Caption() const { return WindowText(handle_); }

void TFormInstallProgram::SetCaption(const std::u16string& caption) { SetTextIfDifferent(handle_, caption); }

std::u16string TFormInstallProgram::DestinationText() const { return WindowText(EditPathDest); }

void TFormInstallProgram::SetDestinationText(const std::u16string& text)
{
    SetTextIfDifferent(EditPathDest, text);  // EN_CHANGE runs EditPathDestChange
}

void TFormInstallProgram::SetInstallCaption(const std::u16string& caption) { SetTextIfDifferent(updates, caption); }

void TFormInstallProgram::SetCancelCaption(const std::u16string& caption) { SetTextIfDifferent(zelvar, caption); }

void TFormInstallProgram::SetInstallEnabled(bool enabled) { EnableWindow(updates, enabled ? TRUE : FALSE); }

std::u16string TFormInstallProgram::SiteAddress() const { return WindowText(LabelSite); }

void TFormInstallProgram::SetSiteAddress(const std::u16string& address)
{
    SetTextIfDifferent(LabelSite, address);
    SizeLabelToText(LabelSite);
}

bool TFormInstallProgram::RunAfterInstall() const
{
    return SendMessageW(CheckBoxRun, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TFormInstallProgram::SetRunAfterInstall(bool checked)
{
    SendMessageW(CheckBoxRun, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TFormInstallProgram::SetLinkColour(FormLink label, Colour colour)
{
    HWND control = label == FormLink::kSite ? LabelSite : Label1;
    COLORREF& current = label == FormLink::kSite ? labelSiteColour_ : label1Colour_;
    if (current == ColourRef(colour))
        return;
    current = ColourRef(colour);
    InvalidateRect(control, nullptr, TRUE);
}

void TFormInstallProgram::SetStatus(const StatusShown& status)
{
    // The status bar's one panel (index 0), drawn sunken; a tab in its text is no column break.
    SendMessageW(StatusBar1, SB_SETTEXTW, 0 | SBT_NOTABPARSING, reinterpret_cast<LPARAM>(Wide(status.text).c_str()));
    taskbarProgress_.Show(handle_, status);
}

std::u16string TFormInstallProgram::MemoText() const { return win32::MemoText(MemoInform); }

void TFormInstallProgram::SetMemoText(const std::u16string& text) { win32::SetMemoText(MemoInform, text); }

int TFormInstallProgram::MemoLineCount() const { return win32::MemoLineCount(MemoInform); }

void TFormInstallProgram::ClearMemo() { SetWindowTextW(MemoInform, L""); }

void TFormInstallProgram::AppendMemoLines(const std::vector<std::u16string>& lines)
{
    win32::AppendMemoLines(MemoInform, lines);
}

std::optional<std::u16string> TFormInstallProgram::ChooseFolder(const std::u16string& prompt,
                                                                const std::u16string& startFolder)
{
    return services_.folderChooser.Choose(handle_, prompt, startFolder);
}

void TFormInstallProgram::ShowError(const std::u16string& message) { services_.errorBox.Show(handle_, message); }

void TFormInstallProgram::ProcessMessages() { ProcessWaitingMessages(*this); }

void TFormInstallProgram::ProcessMessagesDuringTransfer() { heldInput_.ProcessMessagesDuringTransfer(); }

void TFormInstallProgram::DeliverHeldInput() { heldInput_.Deliver(); }

void TFormInstallProgram::DropHeldInput() { heldInput_.Drop(); }

void TFormInstallProgram::Close()
{
    if (handle_ != nullptr)
        SendMessageW(handle_, WM_CLOSE, 0, 0);
}

}  // namespace installer::win32
