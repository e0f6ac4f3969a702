#include "ui/qt/qt_shell.h"

#include "ui/qt/qt_text.h"

#include "engine/file_system.h"

#include <QFileInfo>
#include <QProcess>
#include <cstdint>
#include <optional>
#include <sys/resource.h>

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

namespace {

// For as long as it lives, the soft limit of open files the installer was
// started with, not the one it raised for its downloads: a program started
// meanwhile inherits it (a program may select() or close descriptors up to
// its limit). The window's thread starts programs when no download runs.
class StartedProgramsLimit {
public:
    StartedProgramsLimit()
    {
        const std::optional<std::uint64_t> before = OpenFileLimitBeforeRaise();
        if (before && getrlimit(RLIMIT_NOFILE, &raised_) == 0) {
            rlimit lowered = raised_;
            lowered.rlim_cur = static_cast<rlim_t>(*before);
            lowered_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
        }
    }
    ~StartedProgramsLimit()
    {
        if (lowered_)
            setrlimit(RLIMIT_NOFILE, &raised_);
    }
    StartedProgramsLimit(const StartedProgramsLimit&) = delete;
    StartedProgramsLimit& operator=(const StartedProgramsLimit&) = delete;

private:
    rlimit raised_{};
    bool lowered_ = false;
};

}  // namespace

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
    const StartedProgramsLimit limit;
    process.startDetached();  // failures are ignored
}

}  // namespace installer::qt
