#include <ole2.h>

#include "ui/win32/error_box.h"
#include "ui/logic/handler_guard.h"
#include "ui/win32/program_entry.h"
#include "backends/win32/windows_api.h"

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

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*commandLine*/, int /*show*/)
{
    // The new-style folder browser needs OLE on this thread.
    const HRESULT ole = OleInitialize(nullptr);
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);

    installer::win32::MessageErrorBox errorBox;
    StartupErrors errors(errorBox);
    installer::RunStartup(errors, [&] { installer::win32::RunInstallerWindow(errorBox); });

    if (SUCCEEDED(ole))
        OleUninitialize();
    return 0;  // in every case
}
