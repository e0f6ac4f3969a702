#include "ui/qt/program_entry.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QPixmap>
#include <QTranslator>

#include "ui/qt/app_icon.h"
#include "ui/logic/build_config.h"
#include "ui/logic/trust_settings.h"
#include "ui/logic/user_agent.h"
#include "engine/clock.h"
#include "engine/codepage.h"
#include "backends/curl/curl_transfer.h"
#include "ui/qt/qt_shell.h"
#include "engine/file_system.h"
#include "ui/qt/folder_chooser.h"
#include "ui/qt/form_install_program.h"
#include "ui/logic/destination_roots.h"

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

}  // namespace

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

void RunInstallerWindow(QApplication& application, ErrorBox& errorBox)
{
    QtShell shell;
    DialogFolderChooser folderChooser;
    LocalFileSystem fileSystem;
    SystemClock clock;
    // No file: the system's store.
    CurlTransfer http(CurlTransferOptions{{}, kTrustedCaFile, BuildUserAgent()},
                      TransferLimits{kMaxConnections, kMaxStreams});
    TFormInstallProgram form({shell, folderChooser, errorBox, fileSystem, clock, http, PlatformRoots(), BuiltInTrust()});
    form.ProgramName = Ansi(kProductKey);
    form.show();  // FormShow runs here, with the key already set
    application.exec();
}

}  // namespace installer::qt
