#include "backends/win32/windows_api.h"

#include "ui/win32/program_entry.h"

#include "ui/logic/build_config.h"
#include "ui/logic/destination_roots.h"
#include "ui/logic/handler_guard.h"
#include "ui/logic/log_file.h"
#include "ui/logic/silent_install.h"
#include "ui/logic/trust_settings.h"
#include "ui/logic/user_agent.h"
#include "ui/win32/folder_chooser.h"
#include "ui/win32/form_install_program.h"
#include "ui/win32/message_loop.h"
#include "ui/win32/win32_shell.h"

#include "engine/clock.h"
#include "engine/codepage.h"
#include "engine/errors.h"
#include "engine/file_system.h"

#include "backends/wininet/wininet_transfer.h"

#include <memory>
#include <objbase.h>
#include <string>

namespace installer::win32 {

namespace {

// Set by Ctrl+C, Ctrl+Break or the console's closing, and by WM_CLOSE to the
// silent run's hidden window.
volatile LONG cancelled = 0;

BOOL WINAPI OnConsoleControl(DWORD /*event*/)
{
    InterlockedExchange(&cancelled, 1);
    return TRUE;
}

LRESULT CALLBACK SilentWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE) {
        InterlockedExchange(&cancelled, 1);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A top-level window never shown, so that a close asked of the program
// (taskkill without /F) reaches the silent run.
HWND MakeSilentWindow()
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = SilentWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"InstallerSilentRun";
    RegisterClassW(&windowClass);
    return CreateWindowExW(0, windowClass.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                           windowClass.hInstance, nullptr);
}

bool KeepGoing()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return InterlockedCompareExchange(&cancelled, 0, 0) == 0;
}

// The parent's console, when it has one: its text in UTF-16 to a console,
// in UTF-8 to a file or pipe the output is redirected to.
class Console {
public:
    Console()
    {
        attached_ = AttachConsole(ATTACH_PARENT_PROCESS) != FALSE;
        output_ = GetStdHandle(STD_OUTPUT_HANDLE);
        if ((output_ == nullptr || output_ == INVALID_HANDLE_VALUE) && attached_)
            output_ = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  0, nullptr);
    }
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    void Write(const std::string& utf8)
    {
        if (output_ == nullptr || output_ == INVALID_HANDLE_VALUE)
            return;
        DWORD mode = 0;
        DWORD written = 0;
        if (GetConsoleMode(output_, &mode)) {
            const std::u16string text = Utf8ToUtf16(utf8 + "\r\n");
            WriteConsoleW(output_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        } else {
            const std::string text = utf8 + "\r\n";
            WriteFile(output_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        }
    }

private:
    bool attached_ = false;
    HANDLE output_ = nullptr;
};

// Each line to the console and, when one is given and can be opened, the
// log file.
void Tell(Console& console, const CommandLine& commandLine, const std::string& text)
{
    std::unique_ptr<LogFile> log = commandLine.logFile ? LogFile::Open(*commandLine.logFile) : nullptr;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        console.Write(line);
        if (log)
            log->AddUtf8(line);
        start = end + 1;
    }
}

void ShowUsageBox(const std::string& text, UINT icon)
{
    const std::u16string message = Utf8ToUtf16(text);
    const std::u16string title = Utf8ToUtf16(ProgramName());
    MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(message.c_str()),
                reinterpret_cast<const wchar_t*>(title.c_str()), MB_OK | icon);
}

int RunSilently(const CommandLine& commandLine, Console& console)
{
    std::unique_ptr<LogFile> log;
    try {
        log = OpenRequestedLog(commandLine.logFile);
    } catch (const PlatformError& error) {
        console.Write(error.what());
        return static_cast<int>(ExitCode::kNoAccess);
    }
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    // The shell starts the product (/RUN) as it would from the window.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const HWND window = MakeSilentWindow();
    Win32Shell shell;
    LocalFileSystem fileSystem;
    SystemClock clock;
    WinInetTransfer http(WinInetTransferOptions{{}, BuildUserAgent()}, TransferLimits{kMaxConnections, kMaxStreams});
    const SilentServices services{shell,           fileSystem,
                                  clock,           http,
                                  PlatformRoots(), BuiltInTrust(),
                                  KeepGoing,       [&console](const std::string& line) { console.Write(line); }};
    const ExitCode code = RunSilentInstall(commandLine, services, log.get());
    if (window != nullptr)
        DestroyWindow(window);
    if (SUCCEEDED(com))
        CoUninitialize();
    return static_cast<int>(code);
}

}  // namespace

CommandLine ReadCommandLine(const wchar_t* arguments)
{
    return ParseWindowsCommandLine(arguments != nullptr ? reinterpret_cast<const char16_t*>(arguments) : u"");
}

std::optional<int> RunWithoutWindow(const CommandLine& commandLine)
{
    if (commandLine.error.empty() && !commandLine.help && !commandLine.silent) {
        // The window opens once the process has ended.
        if (commandLine.waitPid &&
            WaitForProcess(*commandLine.waitPid, kProcessWaitLimit, nullptr) != WaitOutcome::kEnded)
            return static_cast<int>(ExitCode::kCancelled);
        return std::nullopt;
    }
    try {
        if (!commandLine.silent) {
            // Nothing waits for the console: the box is the answer.
            if (!commandLine.error.empty()) {
                ShowUsageBox(commandLine.error + "\n\n" + WindowsUsage(ProgramName()), MB_ICONERROR);
                return static_cast<int>(ExitCode::kUsage);
            }
            ShowUsageBox(WindowsUsage(ProgramName()), MB_ICONINFORMATION);
            return 0;
        }
        Console console;
        if (!commandLine.error.empty()) {
            Tell(console, commandLine, ProgramName() + ": " + commandLine.error + "\n" + WindowsUsage(ProgramName()));
            return static_cast<int>(ExitCode::kUsage);
        }
        if (commandLine.help) {
            Tell(console, commandLine, WindowsUsage(ProgramName()));
            return 0;
        }
        return RunSilently(commandLine, console);
    } catch (...) {
        return static_cast<int>(ExitCode::kInternalError);
    }
}

void RunInstallerWindow(ErrorBox& errorBox, const CommandLine& commandLine)
{
    const std::unique_ptr<LogFile> log = OpenRequestedLog(commandLine.logFile);
    Win32Shell shell;
    BrowseFolderChooser folderChooser;
    LocalFileSystem fileSystem;
    SystemClock clock;
    WinInetTransfer http(WinInetTransferOptions{{}, BuildUserAgent()}, TransferLimits{kMaxConnections, kMaxStreams});
    TFormInstallProgram form({shell, folderChooser, errorBox, fileSystem, clock, http, PlatformRoots(), BuiltInTrust(),
                              log.get(), commandLine.destination});
    shell.SetOwner(form.Handle());
    form.ProgramName = Ansi(kProductKey);
    form.Show();  // FormShow runs here, with the key already set
    RunMessageLoop(form);
}

}  // namespace installer::win32
