#include "backends/win32/windows_api.h"

#include "ui/logic/handler_guard.h"
#include "ui/win32/error_box.h"
#include "ui/win32/program_entry.h"

#include "engine/file_system.h"

#include <ole2.h>
#include <optional>

namespace {

// The start-up's errors go to the error box, owned by no window.
class StartupErrors : public installer::ErrorReporter {
public:
    explicit StartupErrors(installer::win32::ErrorBox& box) : box_(box) {}
    void ShowError(const std::u16string& message) override { box_.Show(GetActiveWindow(), message); }

private:
    installer::win32::ErrorBox& box_;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR commandLine, int /*show*/)
{
    // The copy an earlier run renamed aside to place a new one goes first.
    installer::RemoveOwnOldCopy();
    // Arguments are read only when given; the usage and a silent install
    // open no window.
    const installer::CommandLine arguments = installer::win32::ReadCommandLine(commandLine);
    if (const std::optional<int> code = installer::win32::RunWithoutWindow(arguments))
        return *code;

    // The new-style folder browser needs OLE on this thread.
    const HRESULT ole = OleInitialize(nullptr);
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);

    installer::win32::MessageErrorBox errorBox;
    StartupErrors errors(errorBox);
    installer::RunStartup(errors, [&] { installer::win32::RunInstallerWindow(errorBox, arguments); });

    if (SUCCEEDED(ole))
        OleUninitialize();
    return 0;  // in every case
}
