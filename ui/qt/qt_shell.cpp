#include "ui/qt/qt_shell.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "engine/file_system.h"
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

namespace {

// Starts command detached, as QProcess::startDetached does: in a new session,
// a grandchild no one waits for. But with the soft limit of open files the
// installer was started with, not the one it raised for its downloads (a
// program may select() or close descriptors up to it); Qt 6.4 runs no hook in
// a detached child. Failures are ignored.
void StartDetached(const ShellCommand& command, bool quiet)
{
    const QString path = QStandardPaths::findExecutable(command.program);
    if (path.isEmpty())
        return;
    std::vector<QByteArray> texts{QFile::encodeName(path)};
    for (const QString& argument : command.arguments)
        texts.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    argv.reserve(texts.size() + 1);
    for (QByteArray& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    rlimit limit{};
    const std::optional<std::uint64_t> before = OpenFileLimitBeforeRaise();
    const bool restore = before && getrlimit(RLIMIT_NOFILE, &limit) == 0;
    if (restore)
        limit.rlim_cur = static_cast<rlim_t>(*before);

    const pid_t child = fork();
    if (child == 0) {
        // Only calls safe after fork in a program with threads, to the exec.
        setsid();
        if (restore)
            setrlimit(RLIMIT_NOFILE, &limit);
        if (quiet) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            if (null > STDERR_FILENO)
                close(null);
        }
        signal(SIGPIPE, SIG_DFL);  // the program gets the usual default
        if (fork() == 0) {
            execv(argv[0], argv.data());
            _exit(127);
        }
        _exit(0);
    }
    if (child > 0)
        while (waitpid(child, nullptr, 0) == -1 && errno == EINTR) {
        }
}

}  // namespace

void QtShell::Open(const NarrowString& target)
{
    const ShellCommand command = DesktopCommand(ToQString(target));
    // The opener's own messages (a handler it tried and did not find) are
    // for no one: they would only clutter the terminal the installer runs in.
    StartDetached(command, command.program == QLatin1String("xdg-open"));
}

}  // namespace installer::qt
