#include "ui/qt/qt_shell.h"

#include <QFileInfo>
#include <QProcess>

#include "ui/qt/qt_text.h"

namespace installer::qt {

ShellCommand DesktopCommand(const QString& target)
{
    const QString opener = QStringLiteral("xdg-open");
    const QFileInfo item(target);
    if (item.isFile() && item.isExecutable())
        return {item.absoluteFilePath(), {}};
    // The address stays "www...." in the window; only the desktop needs a scheme.
    if (!item.exists() && target.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
        return {opener, {QStringLiteral("http://") + target}};
    // An existing item goes by its absolute path, which never reads as an option.
    if (item.exists())
        return {opener, {item.absoluteFilePath()}};
    return {opener, {target}};
}

void QtShell::Open(const NarrowString& target)
{
    const ShellCommand command = DesktopCommand(ToQString(target));
    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    // The opener's own messages (a handler it tried and did not find) are
    // for no one: they would only clutter the terminal the installer runs in.
    if (command.program == QLatin1String("xdg-open")) {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    process.startDetached();  // failures are ignored
}

}  // namespace installer::qt
