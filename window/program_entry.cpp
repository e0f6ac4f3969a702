/*
 * Prepares the Qt application's properties and translation, then runs the installer window on the
 * desktop's services. The services are locals of the function that runs the event loop, so they
 * last as long as the window that uses them.
 */
#include "program_entry.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QPixmap>
#include <QTranslator>

#include "app_icon.h"
#include "build_config.h"
#include "clock.h"
#include "codepage.h"
#include "curl_transfer.h"
#include "desktop_shell.h"
#include "file_system.h"
#include "folder_chooser.h"
#include "form_install_program.h"

namespace installer {

void SetApplicationProperties(QApplication& application)
{
    QApplication::setOrganizationName(QString::fromUtf8(kCompanyName));
    QApplication::setApplicationVersion(QString::fromUtf8(kFileVersion));
    application.setProperty("fileVersion", QString::fromUtf8(kFileVersion));
    application.setProperty("productVersion", QString::fromUtf8(kProductVersion));
    // Qt expects the desktop entry's name here without the .desktop suffix.
    QApplication::setDesktopFileName(QStringLiteral("Install-") + QString::fromUtf8(kProductKey));
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(ApplicationIcon())));
}

// Loads Qt's own Russian texts. Returns null when the file cannot be loaded or installed;
// otherwise the application owns the translator as its parent.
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

void RunInstallerWindow(QApplication& application, ErrorBox& errorBox)
{
    // The form keeps references to these services and a pointer to http, so they are declared
    // before it and destroyed after it.
    DesktopShell shell;
    DialogFolderChooser folderChooser;
    LocalFileSystem fileSystem;
    SystemClock clock;
    CurlTransfer http(CurlTransferOptions{{}, kTrustedCaFile});  // no file: the system's store
    TFormInstallProgram form({shell, folderChooser, errorBox, fileSystem, clock, PlatformRoots(), &http});
    form.ProgramName = Ansi(kProductKey);
    form.show();  // FormShow runs here, with the key already set
    application.exec();
}

}  // namespace installer
