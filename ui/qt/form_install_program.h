#pragma once

#include "ui/logic/design.h"
#include "ui/logic/form_handlers.h"
#include "ui/logic/form_services.h"
#include "ui/logic/form_view.h"

#include <QWidget>
#include <array>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QToolButton;

namespace installer::qt {

class ErrorBox;
class FolderChooser;
class HeldInput;

// What the window works with (ui/logic/form_services.h).
using FormServices = BasicFormServices<FolderChooser, ErrorBox>;

// The installer's one window, drawn with Qt. Its controls and handlers carry
// the names of the window's design; the work is FormLogic's: every handler
// (FormHandlers) that an event calls runs through FormLogic::Dispatch (so an
// error it raises is shown in the error box and the window stays open) and
// forwards to the logic, which sets the controls through the FormView calls.
class TFormInstallProgram : public QWidget, private FormView, public FormHandlers<QObject*> {
    Q_OBJECT

public:
    // Builds the window from its design, hidden; ProgramName is still empty.
    explicit TFormInstallProgram(const FormServices& services, QWidget* parent = nullptr);
    ~TFormInstallProgram() override;

    // The controls, owned by the window.
    QFrame* PanelTop = nullptr;
    QLabel* Label1 = nullptr;
    QToolButton* SBOpenPathDest = nullptr;
    QLineEdit* EditPathDest = nullptr;
    QPushButton* updates = nullptr;
    QPushButton* zelvar = nullptr;
    QCheckBox* CheckBoxRun = nullptr;
    QPlainTextEdit* MemoInform = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* LabelSite = nullptr;
    // StatusBar1's one panel.
    QLabel* StatusPanel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    // While an installation runs, a request to close is only remembered; the
    // window closes once the outermost run has ended and its error is shown.
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Builds the window and its controls from the design (ui/logic/design.h).
    void BuildDesign();
    // Makes one control of the design, a child of its parent there.
    template <typename Widget>
    Widget* Make(FormControl control);
    void MakeControls();
    void LayOutControls();
    // The Tab stops in the design's order; the first one has the focus.
    void SetTabOrder();
    void ConnectEvents();
    FormLink LinkOf(QObject* label) const override;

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

    std::array<QWidget*, kFormControlCount> controls_{};  // by FormControl
    FormServices services_;
    QObject* pressedLabel_ = nullptr;  // the label a left click started on
    HeldInput* heldInput_ = nullptr;   // input that waits for the end of a transfer
};

}  // namespace installer::qt
