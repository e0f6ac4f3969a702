/*
 * Connects the Windows services to the installer window and runs its message loop.
 */
#include "program_entry.h"

#include "build_config.h"
#include "clock.h"
#include "codepage.h"
#include "file_system.h"
#include "folder_chooser.h"
#include "form_install_program.h"
#include "shell_execute.h"
#include "wininet_transfer.h"

namespace installer {

void RunInstallerWindow(ErrorBox& errorBox)
{
    ShellExecuteShell shell;
    BrowseFolderChooser folderChooser;
    LocalFileSystem fileSystem;
    SystemClock clock;
    WinInetTransfer http;
    TFormInstallProgram form({shell, folderChooser, errorBox, fileSystem, clock, http, {u"D:", u"C:"}});
    // The form needs the shell at construction, so the shell can get its owner window only
    // afterwards, before any handler opens something.
    shell.SetOwner(form.Handle());
    form.ProgramName = Ansi(kProductKey);
    form.Show();  // FormShow runs here, with the key already set
    RunMessageLoop(form);
}

}  // namespace installer
