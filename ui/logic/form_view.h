#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace installer {

// The two labels that act as links: Label1 (the destination folder) and
// LabelSite (the web site).
enum class FormLink { kFolder, kSite };

struct Colour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

// What the status bar shows and, where the system has one, the window's
// taskbar button.
struct StatusShown {
    enum class Progress {
        kNone,     // no progress on the taskbar button
        kRunning,  // done of total
        kFailed,   // the run failed at done of total
    };
    // The status bar's one panel: the program's own plain text, never markup.
    std::u16string text;
    Progress progress = Progress::kNone;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

// The installer window as its logic sees it, whatever draws it. Texts are
// UTF-16, as the toolkits hold them. Every call comes from the window's thread.
class FormView {
public:
    virtual ~FormView();

    // The window's caption.
    virtual std::u16string Caption() const = 0;
    virtual void SetCaption(const std::u16string& caption) = 0;

    // EditPathDest. Setting a text that differs from the current one runs the
    // change handler (FormLogic::EditPathDestChange, guarded) before returning;
    // an equal text changes nothing.
    virtual std::u16string DestinationText() const = 0;
    virtual void SetDestinationText(const std::u16string& text) = 0;

    // The captions of the install button (updates) and the Cancel button (zelvar).
    virtual void SetInstallCaption(const std::u16string& caption) = 0;
    virtual void SetCancelCaption(const std::u16string& caption) = 0;
    // Greys the install button, or gives it back: a greyed button takes no
    // click, so the user sees why nothing happens.
    virtual void SetInstallEnabled(bool enabled) = 0;

    // LabelSite's caption; the label is sized to it.
    virtual std::u16string SiteAddress() const = 0;
    virtual void SetSiteAddress(const std::u16string& address) = 0;

    // CheckBoxRun.
    virtual bool RunAfterInstall() const = 0;
    virtual void SetRunAfterInstall(bool checked) = 0;

    virtual void SetLinkColour(FormLink label, Colour colour) = 0;

    // StatusBar1's panel, and the taskbar button's progress where there is one.
    virtual void SetStatus(const StatusShown& status) = 0;

    // MemoInform's whole text, its lines joined by CR LF.
    virtual std::u16string MemoText() const = 0;
    // Replaces the whole text; every line break in it is CR LF.
    virtual void SetMemoText(const std::u16string& text) = 0;
    // The memo's lines; 0 when it is empty.
    virtual int MemoLineCount() const = 0;
    virtual void ClearMemo() = 0;
    // Appends the lines after the memo's last line, all in one go.
    virtual void AppendMemoLines(const std::vector<std::u16string>& lines) = 0;

    // The folder chooser, modal over the window: the chosen folder's full
    // path, or nothing when the user cancels.
    virtual std::optional<std::u16string> ChooseFolder(const std::u16string& prompt,
                                                       const std::u16string& startFolder) = 0;
    // The error box: error icon, one OK button, the application title, and
    // the message as ErrorBoxText gives it.
    virtual void ShowError(const std::u16string& message) = 0;

    // A point where the workflow lets the window work: the input held back
    // during transfers is delivered first, in order, then every event that is
    // waiting is handled.
    virtual void ProcessMessages() = 0;
    // During a transfer: painting and the other events that are no input are
    // handled, and so are a click of the Cancel button and a request to close
    // the window; every other input to the window is held back, in order.
    virtual void ProcessMessagesDuringTransfer() = 0;
    // Delivers the input held back, in order, as if it came now.
    virtual void DeliverHeldInput() = 0;
    // Forgets the input held back: the window is closing.
    virtual void DropHeldInput() = 0;

    // Asks the window to close; it calls FormLogic::CloseQuery, which may
    // hold the close back while a run is in progress.
    virtual void Close() = 0;
};

}  // namespace installer
