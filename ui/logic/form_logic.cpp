#include "ui/logic/form_logic.h"

#include "ui/logic/branding.h"
#include "ui/logic/build_config.h"
#include "ui/logic/failure_text.h"
#include "ui/logic/form_view.h"
#include "ui/logic/handler_guard.h"
#include "ui/logic/log_file.h"
#include "ui/logic/product_data.h"
#include "ui/logic/proposed_destination.h"
#include "ui/logic/recording_downloader.h"
#include "ui/logic/shell.h"

#include "engine/activity_log.h"
#include "engine/clock.h"
#include "engine/codepage.h"
#include "engine/errors.h"
#include "engine/file_system.h"
#include "engine/path.h"
#include "engine/server_layout.h"

namespace installer {

namespace {

constexpr Colour kHoverColour{0, 0, 255};  // blue while the mouse moves over a link
constexpr Colour kLeftColour{0, 0, 128};   // navy once it has left

MonotonicClock SteadyOr(const MonotonicClock& given)
{
    if (given)
        return given;
    return [] { return std::chrono::steady_clock::now(); };
}

// The window's log, each line also written to the log file.
class LogWithFile : public LogView {
public:
    LogWithFile(LogView& window, LogFile& file) : window_(window), file_(file) {}
    int LineCount() const override { return window_.LineCount(); }
    void Clear() override { window_.Clear(); }
    void Add(const NarrowString& line) override
    {
        window_.Add(line);
        file_.Add(line);
    }

private:
    LogView& window_;
    LogFile& file_;
};

}  // namespace

FormView::~FormView() = default;

// The engine's downloader as the window runs it: its log lines go to the
// window's log, its pulse and progress to the window, and each of its
// fetches counts as a transfer, which a close ends (Transfer). A fetch that
// a close skips leaves the reason of the transfer it ended: cancelled.
class FormLogic::RunDownloader : public RecordingDownloader {
public:
    explicit RunDownloader(FormLogic& logic)
        : RecordingDownloader(
              logic.services_.http, logic.services_.fileSystem,
              [&logic](const NarrowString& line) { logic.AddLog(line); },
              DownloaderOptions{kMaxDownloadBytes, [&logic] { return logic.TransferPulse(); }, &logic}),
          logic_(logic)
    {
    }

    int DownloadFile(const NarrowString& url, const NarrowString& localPath, const FileCheck* check) override
    {
        return logic_.Transfer([&] { return RecordingDownloader::DownloadFile(url, localPath, check); });
    }
    bool FetchAhead(const NarrowString& url, const NarrowString& localPath, const FileCheck* check) override
    {
        // Hashing a file in place may take a while: the window repaints meanwhile.
        return logic_.Transfer([&] { return Downloader::FetchAhead(url, localPath, check) ? 1 : 0; }) > 0;
    }
    int DownloadToMemory(const NarrowString& url, std::int64_t maxBytes, std::string& body) override
    {
        return logic_.Transfer([&] { return RecordingDownloader::DownloadToMemory(url, maxBytes, body); });
    }

private:
    FormLogic& logic_;
};

FormLogic::FormLogic(FormView& view, const LogicServices& services)
    : view_(view), services_(services), now_(SteadyOr(services.monotonic)), log_(view, now_),
      downloader_(std::make_unique<RunDownloader>(*this))
{
}

FormLogic::~FormLogic() = default;

void FormLogic::Dispatch(const std::function<void()>& handler)
{
    RunHandler(*this, handler);
    if (runDepth_ > 0)
        return;
    // The outermost run has returned and its error, if any, has been shown.
    if (closeDeferred_) {
        closeDeferred_ = false;
        stopTransfers_ = false;
        view_.Close();
    } else {
        view_.DeliverHeldInput();
    }
}

bool FormLogic::CloseQuery()
{
    // Closing the main window ends the program; during a run it would hide the
    // window and make every later error box go unseen.
    if (runDepth_ > 0) {
        closeDeferred_ = true;
        if (transferDepth_ > 0)
            stopTransfers_ = true;
        return false;
    }
    log_.Show();
    view_.DropHeldInput();
    return true;
}

bool FormLogic::TransferPulse()
{
    if (!stopTransfers_ && now_() - lastRepaint_ >= kTransferRepaint) {
        ShowProgress();
        log_.Show();
        view_.ProcessMessagesDuringTransfer();
        lastRepaint_ = now_();
    }
    return !stopTransfers_;
}

int FormLogic::Transfer(const std::function<int()>& fetch)
{
    if (stopTransfers_)
        return 0;
    struct TransferScope {
        int& depth;
        explicit TransferScope(int& d) : depth(d) { ++depth; }
        ~TransferScope() { --depth; }
        TransferScope(const TransferScope&) = delete;
        TransferScope& operator=(const TransferScope&) = delete;
    } scope(transferDepth_);
    return fetch();
}

void FormLogic::ShowError(const std::u16string& message)
{
    log_.Show();
    view_.ShowError(message);
}

void FormLogic::FormShow()
{
    BrandTexts(ProgramName, DesignedAddresses(), view_);
    if (services_.destination)
        view_.SetDestinationText(*services_.destination);
    else
        ProposeDestination();
    LastLogTime = services_.clock.Now();
}

void FormLogic::ProposeDestination()
{
    // Two steps, so the mode test runs for the bare root and then for the
    // full proposal.
    view_.SetDestinationText(ProposedRoot(services_.fileSystem, services_.roots));
    view_.SetDestinationText(ProposedFolder(view_.DestinationText(), ProgramName));
}

void FormLogic::EditPathDestChange()
{
    // Update when the product's executable is already in the folder as typed.
    const bool update =
        services_.fileSystem.FileExists(ProductExecutablePath(FromUtf16(view_.DestinationText()), ProgramName));
    view_.SetCaption(update ? u"Обновление " : u"Установка ");
    view_.SetInstallCaption(update ? u"Обновить" : u"Установить");
    const NarrowString name = CaptionName(ProgramName, Ansi(kProductKey), NarrowString(kProductDisplayName));
    view_.SetCaption(view_.Caption() + u"программы " + ToUtf16(name));
}

void FormLogic::SBOpenPathDestClick()
{
    const std::optional<std::u16string> folder = view_.ChooseFolder(u"Выберите директорию...", view_.DestinationText());
    if (folder)
        view_.SetDestinationText(*folder);  // the mode test runs only if the text differs
}

void FormLogic::zelvarClick()
{
    view_.Close();  // ends the program, at once or once the run in progress is over
}

void FormLogic::updatesClick()
{
    // The button is greyed during a run; a click that reaches it all the same
    // (one held back before it was greyed) starts nothing.
    if (runDepth_ > 0)
        return;
    ++runDepth_;
    view_.SetInstallEnabled(false);
    runPlanned_ = false;
    view_.SetStatus({});
    FailureReason reason;
    downloader_->Forget();
    if (services_.logFile)
        services_.logFile->BeginRun(services_.clock, view_.DestinationText());
    try {
        reason = RunInstall(*this, *downloader_, services_.fileSystem, services_.trust, services_.clock);
    } catch (...) {
        LogError(std::current_exception());
        --runDepth_;
        view_.SetInstallEnabled(true);
        log_.Show();
        // A file that could not be created raises; the downloader knows why.
        // Another error has only the error box's words: the panel is emptied
        // and the taskbar button shows the failure.
        if (downloader_->LastFailure().category != FailureCategory::kNone)
            ShowRunEnd(downloader_->LastFailure());
        else
            ShowFailure({});
        throw;
    }
    --runDepth_;
    view_.SetInstallEnabled(true);
    log_.Show();
    if (services_.logFile)
        services_.logFile->EndRun(reason, downloader_->FailedRequests());
    ShowRunEnd(reason);
}

void FormLogic::LogError(const std::exception_ptr& error)
{
    if (!services_.logFile)
        return;
    // What the error box will say, then why the downloader failed.
    try {
        std::rethrow_exception(error);
    } catch (const AbortError&) {
    } catch (const std::exception& e) {
        services_.logFile->AddUtf8("Ошибка: " + ExceptionMessage(e));
    } catch (...) {
    }
    services_.logFile->EndRun(downloader_->LastFailure(), downloader_->FailedRequests());
}

void FormLogic::RunPlanned(int filesListed, bool sizesListed, std::uint64_t listedBytes)
{
    meter_.Start(now_(), filesListed, sizesListed, listedBytes);
    runPlanned_ = true;
    runBytes_ = 0;
    fileBytes_ = 0;
    filesDone_ = 0;
    ShowProgress();
}

void FormLogic::BodyReceived(std::uint64_t bytes)
{
    runBytes_ += bytes;
    fileBytes_ += bytes;
}

void FormLogic::PartResumed(std::uint64_t keptBytes)
{
    meter_.PartKept(keptBytes);
    // Without sizes the file's bytes so far count what was kept.
    fileBytes_ += keptBytes;
}

void FormLogic::FileRestarted(std::uint64_t againBytes) { meter_.MoreToReceive(againBytes); }

void FormLogic::FilePlaced()
{
    meter_.FilePlaced();
    ++filesDone_;
    fileBytes_ = 0;
}

void FormLogic::FileUnchanged(std::uint64_t listedSize)
{
    meter_.FileUnchanged(listedSize);
    ++filesDone_;
    fileBytes_ = 0;
}

void FormLogic::WireSizeChanged(std::uint64_t fromBytes, std::uint64_t toBytes)
{
    meter_.WireSizeChanged(fromBytes, toBytes);
}

void FormLogic::ServedByMirror(const NarrowString& serverFolder) { meter_.ServedByMirror(AddressHost(serverFolder)); }

void FormLogic::ShowProgress()
{
    if (!runPlanned_)
        return;
    const auto now = now_();
    meter_.Received(now, runBytes_);
    meter_.CurrentFile(filesDone_ + 1, fileBytes_);
    if (const std::optional<NarrowString> text = meter_.TextToShow(now)) {
        const ProgressMeter::Amount amount = meter_.Done();
        view_.SetStatus({ToUtf16(*text), StatusShown::Progress::kRunning, amount.done, amount.total});
    }
}

void FormLogic::ShowRunEnd(const FailureReason& reason)
{
    if (reason.category == FailureCategory::kNone) {
        if (runPlanned_) {
            const auto now = now_();
            meter_.Received(now, runBytes_);
            meter_.Finish(now);
            view_.SetStatus({ToUtf16(meter_.Text())});
        }
        runPlanned_ = false;
    } else {
        ShowFailure(ToUtf16(FailureText(reason)));
    }
}

void FormLogic::ShowFailure(const std::u16string& text)
{
    const ProgressMeter::Amount amount = runPlanned_ ? meter_.Done() : ProgressMeter::Amount{};
    view_.SetStatus({text, StatusShown::Progress::kFailed, amount.done, amount.total});
    runPlanned_ = false;
}

void FormLogic::Label1Click()
{
    const NarrowString folder = FromUtf16(view_.DestinationText());
    if (services_.fileSystem.DirectoryExists(folder))
        services_.shell.Open(folder);
}

void FormLogic::LabelSiteClick() { services_.shell.Open(FromUtf16(view_.SiteAddress())); }

void FormLogic::Label1MouseMove(FormLink sender) { view_.SetLinkColour(sender, kHoverColour); }

void FormLogic::Label1MouseLeave(FormLink sender) { view_.SetLinkColour(sender, kLeftColour); }

std::u16string FormLogic::DestinationText() const { return view_.DestinationText(); }

std::u16string FormLogic::SiteAddressText() const { return view_.SiteAddress(); }

bool FormLogic::RunAfterInstall() const { return view_.RunAfterInstall(); }

void FormLogic::ClearLog() { log_.ClearNow(); }

void FormLogic::AddLog(const NarrowString& message)
{
    if (!services_.logFile) {
        installer::AddLog(log_, LastLogTime, services_.clock, message);
        return;
    }
    LogWithFile log(log_, *services_.logFile);
    installer::AddLog(log, LastLogTime, services_.clock, message);
}

void FormLogic::ProcessMessages()
{
    ShowProgress();
    log_.ShowIfDue();
    view_.ProcessMessages();
}

void FormLogic::SetCancelCaption(const NarrowString& caption) { view_.SetCancelCaption(ToUtf16(caption)); }

void FormLogic::ShellOpen(const NarrowString& target) { services_.shell.Open(target); }

void FormLogic::OpenDestinationFolder() { Label1Click(); }

void FormLogic::CloseWindow() { view_.Close(); }

}  // namespace installer
