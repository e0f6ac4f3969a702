#include "ui/qt/error_box.h"
#include "ui/qt/guard.h"
#include "ui/qt/program_entry.h"
#include "ui/qt/toolkit_start.h"

#include "engine/file_system.h"

#include <QApplication>
#include <filesystem>
#include <optional>

int main(int argc, char* argv[])
{
    // Many files in flight each hold a part file and a connection.
    installer::RaiseOpenFileLimit();
    installer::RemoveOwnOldCopy();
    // Arguments are read only when given; the usage, the version and a
    // silent install need no display.
    const installer::CommandLine commandLine = installer::qt::ReadCommandLine(argc, argv);
    if (const std::optional<int> code = installer::qt::RunWithoutWindow(commandLine))
        return *code;
    // The toolkit sees the program name only.
    int argumentCount = 1;
    installer::qt::ToolkitStartGuard toolkitStart(std::filesystem::path(argv[0]).filename().string());
    QApplication application(argumentCount, argv);
    toolkitStart.Release();
    installer::qt::SetApplicationProperties(application);
    installer::qt::UseRussianLanguage(application);  // Qt's dialogs, dates and numbers in Russian
    installer::qt::MessageErrorBox errorBox(installer::qt::ApplicationTitle(QApplication::applicationFilePath()));
    return installer::qt::RunStartup(errorBox,
                                     [&] { installer::qt::RunInstallerWindow(application, errorBox, commandLine); });
}
