#pragma once

#include "backends/win32/windows_api.h"

#include "ui/logic/design.h"
#include "ui/logic/form_handlers.h"
#include "ui/logic/form_services.h"
#include "ui/logic/form_view.h"
#include "ui/win32/held_input.h"
#include "ui/win32/taskbar_progress.h"

#include <array>
#include <string>
#include <vector>

namespace installer::win32 {

class ErrorBox;
class FolderChooser;

// What the window works with (ui/logic/form_services.h).
using FormServices = BasicFormServices<FolderChooser, ErrorBox>;

// The installer's one window in plain Win32. Its controls and handlers carry
// the names of the window's design; the work is FormLogic's: every handler
// (FormHandlers) that an event calls runs through FormLogic::Dispatch (so an
// error it raises is shown in the error box and the window stays open) and
// forwards to the logic, which sets the controls through the FormView calls.
class TFormInstallProgram : private FormView, public FormHandlers<HWND> {
public:
    // Builds the window from its design, hidden; ProgramName is still empty.
    explicit TFormInstallProgram(const FormServices& services);
    ~TFormInstallProgram() override;
    TFormInstallProgram(const TFormInstallProgram&) = delete;
    TFormInstallProgram& operator=(const TFormInstallProgram&) = delete;

    // The window's handle; null once the window is closed.
    HWND Handle() const { return handle_; }
    // Shows the window. The first time FormShow runs before the window
    // appears, and the window is centred on the screen.
    void Show();
    // Lets the window's keyboard interface (Tab between the controls) take a
    // message of the message loop; true when it did.
    bool TakeDialogMessage(MSG& message);

    // The controls, owned by the window.
    HWND PanelTop = nullptr;
    HWND Label1 = nullptr;
    HWND SBOpenPathDest = nullptr;
    HWND EditPathDest = nullptr;
    HWND updates = nullptr;
    HWND zelvar = nullptr;
    HWND CheckBoxRun = nullptr;
    HWND MemoInform = nullptr;
    HWND StatusBar1 = nullptr;
    HWND LabelSite = nullptr;
    // The hints of Label1, LabelSite and updates.
    HWND Hints = nullptr;

    // The text colour a link label is drawn in now.
    COLORREF LinkColour(HWND label) const;

private:
    FormLink LinkOf(HWND label) const override;

    static LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK LinkProc(HWND label, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                     DWORD_PTR form);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleLinkMessage(HWND label, UINT message, WPARAM wParam, LPARAM lParam);
    void HandleCommand(HWND control, int code);
    LRESULT ControlColour(HWND control, HDC dc);

    // Builds the window and its controls from the design (ui/logic/design.h).
    void BuildDesign();
    void MakeFonts();
    void CreateFormWindow();
    void CreateControls();
    HWND CreateControl(const ControlDesign& design, HWND parent, int id);
    // Every control in its font; the labels sized to their texts in it, the
    // fitted captions' fonts made smaller where they would be cut.
    void SetFonts();
    void SubclassControls();
    void AddHints();
    // The field of a control, and the design of a control's handle (nullptr
    // for a window that is none of them).
    HWND& Control(FormControl control);
    const ControlDesign* DesignOfControl(HWND control) const;
    void SizeLabelToText(HWND label);
    // A check box of the design's fitCaption in the largest size of its font
    // with which its whole caption fits its width (FittingFontSize).
    void FitCaption(const ControlDesign& design);
    void Layout(int width, int height);
    void FreeResources();

    // FormView: what the logic reads and sets.
    std::u16string Caption() const override;
    void SetCaption(const std::u16string& caption) override;
    std::u16string DestinationText() const override;
    void SetDestinationText(const std::u16string& text) override;
    void SetInstallCaption(const std::u16string& caption) override;
    void SetCancelCaption(const std::u16string& caption) override;
    void SetInstallEnabled(bool enabled) override;
    std::u16string SiteAddress() const override;
    void SetSiteAddress(const std::u16string& address) override;
    bool RunAfterInstall() const override;
    void SetRunAfterInstall(bool checked) override;
    void SetLinkColour(FormLink label, Colour colour) override;
    void SetStatus(const StatusShown& status) override;
    std::u16string MemoText() const override;
    void SetMemoText(const std::u16string& text) override;
    int MemoLineCount() const override;
    void ClearMemo() override;
    void AppendMemoLines(const std::vector<std::u16string>& lines) override;
    std::optional<std::u16string> ChooseFolder(const std::u16string& prompt, const std::u16string& startFolder) override;
    void ShowError(const std::u16string& message) override;
    void ProcessMessages() override;
    void ProcessMessagesDuringTransfer() override;
    void DeliverHeldInput() override;
    void DropHeldInput() override;
    void Close() override;

    FormServices services_;
    HWND handle_ = nullptr;
    bool built_ = false;  // every control exists: their events count from now on
    bool shown_ = false;
    HFONT formFont_ = nullptr;
    std::array<HFONT, kFormControlCount> controlFonts_{};  // the controls' own fonts, by FormControl
    HICON folderPicture_ = nullptr;
    COLORREF label1Colour_ = 0;
    COLORREF labelSiteColour_ = 0;
    HWND hoveredLabel_ = nullptr;  // the label whose mouse leave is awaited
    HWND pressedLabel_ = nullptr;  // the label a left click started on
    HWND focusBeforeDeactivation_ = nullptr;
    // The taskbar button's progress, where the system offers it.
    TaskbarProgress taskbarProgress_;
    // The user's input, held while a transfer lets the window repaint.
    HeldInput heldInput_{handle_, zelvar};
};

}  // namespace installer::win32
