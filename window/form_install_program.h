#pragma once

#include <QWidget>

#include "date_time.h"
#include "destination_roots.h"
#include "narrow_string.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QToolButton;

namespace installer {

class Clock;
class ErrorBox;
class FileSystem;
class FolderChooser;
class Shell;

// What the window works with, handed in so that tests can replace each part.
struct FormServices {
    Shell& shell;
    FolderChooser& folderChooser;
    ErrorBox& errorBox;
    FileSystem& fileSystem;
    const Clock& clock;
    DestinationRoots roots;
};

// The installer's one window. Its controls and handlers carry the names of the
// window's design; every handler that an event calls runs through RunHandler,
// so an error it raises is shown in the error box and the window stays open.
class TFormInstallProgram : public QWidget {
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

    // Handlers; Sender is the control that raised the event.
    void SBOpenPathDestClick(QObject* Sender);
    void zelvarClick(QObject* Sender);
    void updatesClick(QObject* Sender);
    void Label1Click(QObject* Sender = nullptr);
    void Label1MouseLeave(QObject* Sender);
    void Label1MouseMove(QObject* Sender);
    void LabelSiteClick(QObject* Sender);
    void EditPathDestChange(QObject* Sender);
    void FormShow(QObject* Sender);

    // The time of the previous log line; zero until the window is shown.
    TDateTime LastLogTime = 0;
    // The product key, set once by the program entry before the window is shown.
    NarrowString ProgramName;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    using Handler = void (TFormInstallProgram::*)(QObject*);
    // Calls a handler for an event, guarded.
    void Dispatch(Handler handler, QObject* sender);

private:
    void BuildDesign();
    void ConnectEvents();
    void ProposeDestination();

    FormServices services_;
    QObject* pressedLabel_ = nullptr;  // the label a left click started on
};

}  // namespace installer
