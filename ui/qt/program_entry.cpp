#include "ui/qt/program_entry.h"

#include "ui/logic/build_config.h"
#include "ui/logic/destination_roots.h"
#include "ui/logic/handler_guard.h"
#include "ui/logic/log_file.h"
#include "ui/logic/silent_install.h"
#include "ui/logic/trust_settings.h"
#include "ui/logic/user_agent.h"
#include "ui/qt/app_icon.h"
#include "ui/qt/folder_chooser.h"
#include "ui/qt/form_install_program.h"
#include "ui/qt/qt_shell.h"

#include "engine/clock.h"
#include "engine/codepage.h"
#include "engine/errors.h"
#include "engine/file_system.h"

#include "backends/curl/curl_transfer.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QPixmap>
#include <QTranslator>
#include <csignal>
#include <cstdio>
#include <memory>

namespace installer::qt {

namespace {

// Qt's own texts that its Russian translation lacks: the type of a folder or
// a drive in the folder chooser's list.
class QtTextsSupplement : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* disambiguation, int n) const override;
};

QString QtTextsSupplement::translate(const char* context, const char* sourceText, const char* /*disambiguation*/,
                                     int /*n*/) const
{
    if (qstrcmp(context, "QAbstractFileIconProvider") != 0)
        return {};  // a null text: the next translator is asked
    if (qstrcmp(sourceText, "Folder") == 0)
        return QString::fromUtf8("Папка");
    if (qstrcmp(sourceText, "Drive") == 0)
        return QString::fromUtf8("Диск");
    return {};
}

// Set by SIGINT and SIGTERM during a silent run.
volatile std::sig_atomic_t cancelSignal = 0;

extern "C" void OnCancelSignal(int /*signal*/) { cancelSignal = 1; }

void Print(std::FILE* stream, const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

int RunSilently(const CommandLine& commandLine)
{
    std::unique_ptr<LogFile> log;
    try {
        log = OpenRequestedLog(commandLine.logFile);
    } catch (const PlatformError& error) {
        Print(stderr, std::string(error.what()) + "\n");
        return static_cast<int>(ExitCode::kNoAccess);
    }
    struct sigaction action {};
    action.sa_handler = OnCancelSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // Qt's core only: QProcess starts the product; no display is opened.
    int argumentCount = 1;
    char name[] = "installer";
    char* arguments[] = {name, nullptr};
    QCoreApplication application(argumentCount, arguments);
    QtShell shell;
    LocalFileSystem fileSystem;
    SystemClock clock;
    CurlTransfer http(CurlTransferOptions{{}, kTrustedCaFile, BuildUserAgent()},
                      TransferLimits{kMaxConnections, kMaxStreams});
    const SilentServices services{shell,
                                  fileSystem,
                                  clock,
                                  http,
                                  PlatformRoots(),
                                  BuiltInTrust(),
                                  [] { return cancelSignal == 0; },
                                  [](const std::string& line) { Print(stdout, line + "\n"); }};
    return static_cast<int>(RunSilentInstall(commandLine, services, log.get()));
}

}  // namespace

CommandLine ReadCommandLine(int argc, char* argv[])
{
    return ParseLinuxArguments(std::vector<std::string>(argv + 1, argv + argc));
}

std::optional<int> RunWithoutWindow(const CommandLine& commandLine)
{
    try {
        if (!commandLine.error.empty()) {
            Print(stderr, ProgramName() + ": " + commandLine.error + "\n" + LinuxUsage(ProgramName()));
            return static_cast<int>(ExitCode::kUsage);
        }
        if (commandLine.help) {
            Print(stdout, LinuxUsage(ProgramName()));
            return 0;
        }
        if (commandLine.version) {
            Print(stdout, ProgramName() + " " + kFileVersion + "\n");
            return 0;
        }
        if (commandLine.silent)
            return RunSilently(commandLine);
        // The window opens once the process has ended.
        if (commandLine.waitPid &&
            WaitForProcess(*commandLine.waitPid, kProcessWaitLimit, nullptr) != WaitOutcome::kEnded)
            return static_cast<int>(ExitCode::kCancelled);
    } catch (const std::exception& error) {
        Print(stderr, ProgramName() + ": " + ExceptionMessage(error) + "\n");
        return static_cast<int>(ExitCode::kInternalError);
    }
    return std::nullopt;
}

void SetApplicationProperties(QApplication& application)
{
    QApplication::setOrganizationName(QString::fromUtf8(kCompanyName));
    QApplication::setApplicationVersion(QString::fromUtf8(kFileVersion));
    application.setProperty("fileVersion", QString::fromUtf8(kFileVersion));
    application.setProperty("productVersion", QString::fromUtf8(kProductVersion));
    QApplication::setDesktopFileName(QStringLiteral("Install-") + QString::fromUtf8(kProductKey));
    QApplication::setWindowIcon(ApplicationIcon());
}

QTranslator* InstallQtTranslation(QApplication& application)
{
    auto* translator = new QTranslator(&application);
    if (!translator->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QApplication::installTranslator(translator)) {
        delete translator;
        return nullptr;
    }
    return translator;
}

void UseRussianLanguage(QApplication& application)
{
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    InstallQtTranslation(application);
    // Installed last, so asked first.
    QApplication::installTranslator(new QtTextsSupplement(&application));
}

void RunInstallerWindow(QApplication& application, ErrorBox& errorBox, const CommandLine& commandLine)
{
    const std::unique_ptr<LogFile> log = OpenRequestedLog(commandLine.logFile);
    QtShell shell;
    DialogFolderChooser folderChooser;
    LocalFileSystem fileSystem;
    SystemClock clock;
    // No file: the system's store.
    CurlTransfer http(CurlTransferOptions{{}, kTrustedCaFile, BuildUserAgent()},
                      TransferLimits{kMaxConnections, kMaxStreams});
    TFormInstallProgram form({shell, folderChooser, errorBox, fileSystem, clock, http, PlatformRoots(), BuiltInTrust(),
                              log.get(), commandLine.destination});
    form.ProgramName = Ansi(kProductKey);
    form.show();  // FormShow runs here, with the key already set
    application.exec();
}

}  // namespace installer::qt
