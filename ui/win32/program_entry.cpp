#include "ui/win32/program_entry.h"

#include "ui/logic/build_config.h"
#include "ui/logic/trust_settings.h"
#include "ui/logic/destination_roots.h"
#include "ui/logic/user_agent.h"
#include "engine/clock.h"
#include "engine/codepage.h"
#include "engine/file_system.h"
#include "ui/win32/folder_chooser.h"
#include "ui/win32/form_install_program.h"
#include "ui/win32/message_loop.h"
#include "ui/win32/win32_shell.h"
#include "backends/wininet/wininet_transfer.h"

namespace installer::win32 {

void RunInstallerWindow(ErrorBox& errorBox)
{
    Win32Shell shell;
    BrowseFolderChooser folderChooser;
    LocalFileSystem fileSystem;
    SystemClock clock;
    WinInetTransfer http(WinInetTransferOptions{{}, BuildUserAgent()}, TransferLimits{kMaxConnections, kMaxStreams});
    TFormInstallProgram form({shell, folderChooser, errorBox, fileSystem, clock, http, PlatformRoots(), BuiltInTrust()});
    shell.SetOwner(form.Handle());
    form.ProgramName = Ansi(kProductKey);
    form.Show();  // FormShow runs here, with the key already set
    RunMessageLoop(form);
}

}  // namespace installer::win32
