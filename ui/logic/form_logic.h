#pragma once

#include "ui/logic/destination_roots.h"
#include "ui/logic/form_view.h"
#include "ui/logic/handler_guard.h"
#include "ui/logic/progress_text.h"
#include "ui/logic/view_log.h"

#include "engine/date_time.h"
#include "engine/install_progress.h"
#include "engine/install_workflow.h"
#include "engine/narrow_string.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace installer {

class Clock;
class Downloader;
class FileSystem;
class HttpTransfer;
class LogFile;
class Shell;

// What the window's logic works with, handed in so that tests can replace
// each part.
struct LogicServices {
    Shell& shell;
    FileSystem& fileSystem;
    const Clock& clock;
    HttpTransfer& http;
    DestinationRoots roots;
    // Paces the drawing of the log; the steady clock when empty.
    MonotonicClock monotonic = {};
    // How the installation trusts the server: the program entry passes the
    // build's settings; none by default (plain http, no key).
    InstallSettings trust = {};
    // The log file that each run's lines and failure also go to; none when
    // not asked for.
    LogFile* logFile = nullptr;
    // The destination the command line gives, shown in place of the
    // proposed one; none when not given.
    std::optional<std::u16string> destination = {};
};

// A transfer lets the window repaint at most this often.
inline constexpr std::chrono::milliseconds kTransferRepaint{90};

// Everything the installer window does that is not drawing: the handlers of
// the design, the activity log, and the host of the installation. A view
// (Qt, Win32) forwards its events here through Dispatch and draws what the
// logic sets on it.
//
// While a run is in progress the install button is greyed: a run never starts
// inside another. While a file is being fetched the window repaints, and
// Cancel or closing the window ends the transfer as a broken one: the run
// fails, and the window closes once it has returned. All other input waits,
// in order, for the workflow's own points.
//
// The status bar follows the run: its progress from the pulse and the
// workflow's points (at most every kStatusRefresh), then the summary or why
// the run failed.
class FormLogic : public InstallHost, private ErrorReporter, private InstallProgress {
public:
    FormLogic(FormView& view, const LogicServices& services);
    ~FormLogic() override;
    FormLogic(const FormLogic&) = delete;
    FormLogic& operator=(const FormLogic&) = delete;

    // Runs one handler for an event, guarded (an error is shown in the error
    // box). Once no run is in progress any more, it then performs a close that
    // was held back during the runs, or else delivers the input held back
    // during their transfers.
    void Dispatch(const std::function<void()>& handler);

    // The view asks before the window closes: false while a run is in
    // progress, and the window then closes once the outermost run is over.
    bool CloseQuery();

    // Called by the downloader about every 100 ms while a transfer runs; false
    // ends the transfer as a broken one.
    bool TransferPulse();

    // The handlers of the design.
    void FormShow();
    void EditPathDestChange();
    void SBOpenPathDestClick();
    void zelvarClick();
    void updatesClick();
    void Label1Click();
    void LabelSiteClick();
    void Label1MouseMove(FormLink sender);
    void Label1MouseLeave(FormLink sender);

    // InstallHost: what the installation reads from and does to the window.
    std::u16string DestinationText() const override;
    std::u16string SiteAddressText() const override;
    NarrowString ProductKey() const override { return ProgramName; }
    bool RunAfterInstall() const override;
    void ClearLog() override;
    void AddLog(const NarrowString& message) override;
    void ProcessMessages() override;
    InstallProgress* Progress() override { return this; }
    void SetCancelCaption(const NarrowString& caption) override;
    void ShellOpen(const NarrowString& target) override;
    void OpenDestinationFolder() override;
    void CloseWindow() override;

    // The time of the previous log line; zero until the window is shown.
    TDateTime LastLogTime = 0;
    // The product key, set once by the program entry before the window is shown.
    NarrowString ProgramName;

private:
    // The downloader of the window's runs.
    class RunDownloader;

    // Shows the waiting log lines first.
    void ShowError(const std::u16string& message) override;
    void ProposeDestination();
    // The error that ended a run, and why, in the log file when there is one.
    void LogError(const std::exception_ptr& error);
    // A fetch of the downloader's, counted as a transfer; nothing is
    // fetched (0) once a close has ended the transfers.
    int Transfer(const std::function<int()>& fetch);

    // InstallProgress: the run's counts, which ShowProgress reads.
    void RunPlanned(int filesListed, bool sizesListed, std::uint64_t listedBytes) override;
    void BodyReceived(std::uint64_t bytes) override;
    void PartResumed(std::uint64_t keptBytes) override;
    void FileRestarted(std::uint64_t againBytes) override;
    void FilePlaced() override;
    void FileUnchanged(std::uint64_t listedSize) override;
    void WireSizeChanged(std::uint64_t fromBytes, std::uint64_t toBytes) override;
    void ServedByMirror(const NarrowString& serverFolder) override;
    // Puts the run's progress in the status bar when its text is due.
    void ShowProgress();
    // The summary after a run that ended well, else why it failed.
    void ShowRunEnd(const FailureReason& reason);
    // The failure's text in the panel, the taskbar in its error state.
    void ShowFailure(const std::u16string& text);

    FormView& view_;
    LogicServices services_;
    MonotonicClock now_;
    ViewLog log_;
    std::unique_ptr<RunDownloader> downloader_;
    int runDepth_ = 0;            // an installation run is in progress
    int transferDepth_ = 0;       // a file is being fetched
    bool closeDeferred_ = false;  // a close was asked for during a run
    bool stopTransfers_ = false;  // ... and during a transfer: every run in progress ends
    std::chrono::steady_clock::time_point lastRepaint_{};
    // The status bar's progress of the run in progress.
    ProgressMeter meter_;
    bool runPlanned_ = false;      // the manifest of this run was accepted
    std::uint64_t runBytes_ = 0;   // body bytes received in this run
    std::uint64_t fileBytes_ = 0;  // ... of the file being received
    int filesDone_ = 0;            // files placed or found unchanged
};

}  // namespace installer
