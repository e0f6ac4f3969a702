#include <filesystem>

#include <QApplication>

#include "ui/qt/error_box.h"
#include "ui/qt/guard.h"
#include "ui/qt/program_entry.h"
#include "ui/qt/toolkit_start.h"

int main(int /*argc*/, char* argv[])
{
    // The program reads no command line: the toolkit sees the program name only.
    int argumentCount = 1;
    installer::ToolkitStartGuard toolkitStart(std::filesystem::path(argv[0]).filename().string());
    QApplication application(argumentCount, argv);
    toolkitStart.Release();
    installer::SetApplicationProperties(application);
    installer::UseRussianLanguage(application);  // Qt's dialogs, dates and numbers in Russian
    installer::MessageErrorBox errorBox(installer::ApplicationTitle(QApplication::applicationFilePath()));
    return installer::RunStartup(errorBox, [&] { installer::RunInstallerWindow(application, errorBox); });
}
