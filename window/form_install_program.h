#pragma once

#include <QWidget>

#include <memory>

#include "date_time.h"
#include "destination_roots.h"
#include "install_workflow.h"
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
class Downloader;
class ErrorBox;
class FileSystem;
class FolderChooser;
class HttpTransfer;
class MemoLog;
class Shell;

// What the window works with, handed in so that tests can replace each part.
struct FormServices {
    Shell& shell;
    FolderChooser& folderChooser;
    ErrorBox& errorBox;
    FileSystem& fileSystem;
    const Clock& clock;
    DestinationRoots roots;
    // The HTTP transfer for downloads; the window makes its own on libcurl
    // when none is given.
    HttpTransfer* http = nullptr;
};

// The installer's one window. Its controls and handlers carry the names of the
// window's design; every handler that an event calls runs through RunHandler,
// so an error it raises is shown in the error box and the window stays open.
// It is the installation's host: the install button runs RunInstall on it.
class TFormInstallProgram : public QWidget, public InstallHost {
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

    // The activity log, the downloader and its folder helpers; the work is
    // done by the engine.
    void AddLog(const NarrowString& message) override;
    int DownloadFile(const NarrowString& url, const NarrowString& localPath,
                     const FileCheck* check = nullptr) override;
    int DownloadToMemory(const NarrowString& url, std::int64_t maxBytes, std::string& body) override;
    bool SaveFile(const NarrowString& localPath, const std::string& content) override;
    bool EnsureDirectory(const NarrowString& folder, bool logWanted);
    static NarrowString ExtractFileFolder(const NarrowString& path);

    // What the installation reads from and does to the window.
    std::u16string DestinationText() const override;
    std::u16string SiteAddressText() const override;
    NarrowString ProductKey() const override { return ProgramName; }
    bool RunAfterInstall() const override;
    void ClearLog() override;
    void ProcessMessages() override;
    void SetCancelCaption(const NarrowString& caption) override;
    void ShellOpen(const NarrowString& target) override;
    void OpenDestinationFolder() override;
    void CloseWindow() override;

    // The time of the previous log line; zero until the window is shown.
    TDateTime LastLogTime = 0;
    // The product key, set once by the program entry before the window is shown.
    NarrowString ProgramName;

protected:
    void showEvent(QShowEvent* event) override;
    // While an installation runs, a request to close is only remembered; the
    // window closes once the outermost run has ended and its error is shown.
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    using Handler = void (TFormInstallProgram::*)(QObject*);
    // Calls a handler for an event, guarded, then performs a close that was
    // held back while a run was in progress.
    void Dispatch(Handler handler, QObject* sender);

private:
    void BuildDesign();
    void ConnectEvents();
    void ProposeDestination();

    FormServices services_;
    std::unique_ptr<HttpTransfer> ownHttp_;  // when the services bring none
    std::unique_ptr<MemoLog> log_;
    std::unique_ptr<Downloader> downloader_;
    QObject* pressedLabel_ = nullptr;  // the label a left click started on
    int runDepth_ = 0;                 // installation runs in progress, nested ones included
    bool closeDeferred_ = false;       // a close was asked for during a run
};

}  // namespace installer
