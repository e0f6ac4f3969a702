#include <filesystem>

#include <QApplication>

#include "engine/file_system.h"
#include "ui/qt/error_box.h"
#include "ui/qt/guard.h"
#include "ui/qt/program_entry.h"
#include "ui/qt/toolkit_start.h"

int main(int /*argc*/, char* argv[])
{
    // Many files in flight each hold a part file and a connection.
    installer::RaiseOpenFileLimit();
    // The program reads no command line: the toolkit sees the program name only.
    int argumentCount = 1;
    installer::qt::ToolkitStartGuard toolkitStart(std::filesystem::path(argv[0]).filename().string());
    QApplication application(argumentCount, argv);
    toolkitStart.Release();
    installer::qt::SetApplicationProperties(application);
    installer::qt::UseRussianLanguage(application);  // Qt's dialogs, dates and numbers in Russian
    installer::qt::MessageErrorBox errorBox(installer::qt::ApplicationTitle(QApplication::applicationFilePath()));
    return installer::qt::RunStartup(errorBox, [&] { installer::qt::RunInstallerWindow(application, errorBox); });
}
