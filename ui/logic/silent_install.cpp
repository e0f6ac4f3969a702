#include "ui/logic/silent_install.h"

#include "ui/logic/branding.h"
#include "ui/logic/build_config.h"
#include "ui/logic/handler_guard.h"
#include "ui/logic/log_file.h"
#include "ui/logic/proposed_destination.h"
#include "ui/logic/recording_downloader.h"
#include "ui/logic/shell.h"

#include "engine/activity_log.h"
#include "engine/clock.h"
#include "engine/codepage.h"
#include "engine/errors.h"
#include "engine/server_layout.h"

namespace installer {

namespace {

// The log's lines as the window would show them, written through to the log
// file and the console; never cleared.
class LineSink : public LogView {
public:
    LineSink(LogFile* file, const std::function<void(const std::string&)>& console) : file_(file), console_(console) {}
    int LineCount() const override { return 0; }
    void Clear() override {}
    void Add(const NarrowString& line) override
    {
        if (file_)
            file_->Add(line);
        if (console_)
            console_(ToUtf8(line));
    }

private:
    LogFile* file_;
    const std::function<void(const std::string&)>& console_;
};

// The host of a run without a window.
class SilentHost : public InstallHost {
public:
    SilentHost(const CommandLine& commandLine, const SilentServices& services, LogFile* logFile)
        : services_(services), run_(commandLine.run), key_(Ansi(kProductKey)),
          destination_(commandLine.destination
                           ? *commandLine.destination
                           : ProposedFolder(ProposedRoot(services.fileSystem, services.roots), key_)),
          sink_(logFile, services_.console), lastLogTime_(services.clock.Now())
    {
    }

    std::u16string DestinationText() const override { return destination_; }
    std::u16string SiteAddressText() const override { return ToUtf16(BrandedSiteAddress(key_, DesignedAddresses())); }
    NarrowString ProductKey() const override { return key_; }
    bool RunAfterInstall() const override { return run_; }
    void ClearLog() override {}
    void AddLog(const NarrowString& message) override
    {
        installer::AddLog(sink_, lastLogTime_, services_.clock, message);
    }
    void ProcessMessages() override { KeepGoing(); }
    void SetCancelCaption(const NarrowString& /*caption*/) override {}
    // Only the product is started: the folder is opened for a person.
    void ShellOpen(const NarrowString& target) override
    {
        if (run_)
            services_.shell.Open(target);
    }
    void OpenDestinationFolder() override {}
    void CloseWindow() override {}

    // False once the run is to end; stays false.
    bool KeepGoing()
    {
        if (!cancelled_ && services_.keepGoing && !services_.keepGoing())
            cancelled_ = true;
        return !cancelled_;
    }
    bool Cancelled() const { return cancelled_; }

private:
    const SilentServices& services_;
    bool run_;
    NarrowString key_;
    std::u16string destination_;
    LineSink sink_;
    TDateTime lastLogTime_;
    bool cancelled_ = false;
};

// The downloader of a silent run: nothing more is fetched once the run is
// cancelled, and a transfer in progress ends.
class SilentDownloader : public RecordingDownloader {
public:
    SilentDownloader(const SilentServices& services, SilentHost& host)
        : RecordingDownloader(
              services.http, services.fileSystem, [&host](const NarrowString& line) { host.AddLog(line); },
              DownloaderOptions{kMaxDownloadBytes, [&host] { return host.KeepGoing(); }, nullptr}),
          host_(host)
    {
    }

    int DownloadFile(const NarrowString& url, const NarrowString& localPath, const FileCheck* check) override
    {
        return host_.KeepGoing() ? RecordingDownloader::DownloadFile(url, localPath, check) : 0;
    }
    bool FetchAhead(const NarrowString& url, const NarrowString& localPath, const FileCheck* check) override
    {
        return host_.KeepGoing() && RecordingDownloader::FetchAhead(url, localPath, check);
    }
    int DownloadToMemory(const NarrowString& url, std::int64_t maxBytes, std::string& body) override
    {
        return host_.KeepGoing() ? RecordingDownloader::DownloadToMemory(url, maxBytes, body) : 0;
    }

private:
    SilentHost& host_;
};

// Waits for the process to end before anything is placed; false when it
// still runs after the limit or the run is cancelled meanwhile.
bool WaitForEnd(std::uint32_t pid, const SilentServices& services, SilentHost& host,
                const std::function<void(const std::string&)>& tell)
{
    tell("Ждём завершения процесса " + std::to_string(pid) + "...");
    switch (WaitForProcess(pid, services.waitLimit, [&host] { return host.KeepGoing(); })) {
    case WaitOutcome::kEnded:
        return true;
    case WaitOutcome::kStillRunning:
        tell("Процесс " + std::to_string(pid) + " не завершился");
        return false;
    case WaitOutcome::kCancelled:
        return false;
    }
    return false;
}

}  // namespace

ExitCode RunSilentInstall(const CommandLine& commandLine, const SilentServices& services, LogFile* logFile)
{
    SilentHost host(commandLine, services, logFile);
    SilentDownloader downloader(services, host);
    const auto tell = [&](const std::string& line) {
        if (logFile)
            logFile->AddUtf8(line);
        if (services.console)
            services.console(line);
    };
    if (logFile)
        logFile->BeginRun(services.clock, host.DestinationText());

    FailureReason reason;
    ExitCode code = ExitCode::kInstalled;
    try {
        if (commandLine.waitPid && !WaitForEnd(*commandLine.waitPid, services, host, tell)) {
            code = ExitCode::kCancelled;
            reason = {FailureCategory::kCancelled};
        } else if (commandLine.check) {
            const UpdateCheck check = CheckForUpdate(host, downloader, services.fileSystem, services.trust,
                                                     services.clock);
            reason = check.failure;
            code = ExitCodeFor(reason.category);
            if (code == ExitCode::kInstalled && check.updateAvailable)
                code = ExitCode::kUpdateAvailable;
        } else {
            reason = RunInstall(host, downloader, services.fileSystem, services.trust, services.clock);
            code = ExitCodeFor(reason.category);
        }
    } catch (const std::exception& error) {
        // The error box's text, for no box is shown. A file that could not
        // be created raises; the downloader knows why.
        reason = downloader.LastFailure();
        if (reason.category != FailureCategory::kNone)
            code = ExitCodeFor(reason.category);
        else
            code = dynamic_cast<const PlatformError*>(&error) ? ExitCode::kNoAccess : ExitCode::kInternalError;
        tell("Ошибка: " + ExceptionMessage(error));
    } catch (...) {
        code = ExitCode::kInternalError;
        tell("Ошибка: внутренняя ошибка установщика");
    }
    if (host.Cancelled()) {
        code = ExitCode::kCancelled;
        reason = {FailureCategory::kCancelled};
    }
    for (const std::string& line : FailureLines(reason, downloader.FailedRequests()))
        tell(line);
    if ((code == ExitCode::kInstalled || code == ExitCode::kUpdateAvailable) && logFile && logFile->WriteFailed())
        code = ExitCode::kNoAccess;
    return code;
}

}  // namespace installer
