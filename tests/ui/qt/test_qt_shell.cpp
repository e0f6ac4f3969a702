// The Qt window's shell as it starts things: an executable product by itself,
// anything else through xdg-open, whose own messages reach no one.

#include "ui/qt/qt_shell.h"

#include "engine/file_system.h"
#include "engine/narrow_string.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace installer;
using namespace installer::qt;

namespace {

// A script that says a lot on both outputs, as xdg-open does without a
// browser, and then notes its arguments in noted.
bool WriteScript(const QString& path, const QString& noted)
{
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return false;
    script.write(
        QStringLiteral("#!/bin/sh\n"
                       "for i in 1 2 3; do echo \"chatter on stdout $i\"; echo \"chatter on stderr $i\" >&2; done\n"
                       "printf '%s' \"$*\" > '%1.part' && mv '%1.part' '%1'\n")
            .arg(noted)
            .toUtf8());
    script.close();
    return script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// What path holds once something wrote it, within ten seconds.
QByteArray WaitFor(const QString& path)
{
    QDeadlineTimer deadline(10000);
    while (!QFile::exists(path) && !deadline.hasExpired())
        QThread::msleep(20);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(nothing)");
}

// Standard output and error of this process go into a file meanwhile.
class CapturedOutputs {
public:
    explicit CapturedOutputs(const QString& path)
    {
        fflush(stdout);
        fflush(stderr);
        out_ = dup(STDOUT_FILENO);
        err_ = dup(STDERR_FILENO);
        const int file = open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(file, STDOUT_FILENO);
        dup2(file, STDERR_FILENO);
        close(file);
    }
    ~CapturedOutputs()
    {
        fflush(stdout);
        fflush(stderr);
        dup2(out_, STDOUT_FILENO);
        dup2(err_, STDERR_FILENO);
        close(out_);
        close(err_);
    }
    CapturedOutputs(const CapturedOutputs&) = delete;
    CapturedOutputs& operator=(const CapturedOutputs&) = delete;

private:
    int out_ = -1;
    int err_ = -1;
};

}  // namespace

class QtShellTest : public QObject {
    Q_OBJECT

private slots:
    void openerSaysNothingTheUserSees();
    void executableProductIsStartedItself();
    void productHasTheOpenFileLimitTheInstallerStartedWith();

private:
    QTemporaryDir bin_;
};

void QtShellTest::openerSaysNothingTheUserSees()
{
    QVERIFY(WriteScript(bin_.filePath("xdg-open"), bin_.filePath("opened")));
    qputenv("PATH", QFile::encodeName(bin_.path()) + ':' + qgetenv("PATH"));
    const QString captured = bin_.filePath("captured");
    QByteArray opened;
    {
        CapturedOutputs outputs(captured);
        QtShell().Open(NarrowString("www.example.org"));
        opened = WaitFor(bin_.filePath("opened"));
    }
    QCOMPARE(opened, QByteArray("http://www.example.org"));
    QFile file(captured);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray shown = file.readAll();
    QVERIFY2(!shown.contains("chatter"), shown.constData());
}

void QtShellTest::executableProductIsStartedItself()
{
    QVERIFY(WriteScript(bin_.filePath("xdg-open"), bin_.filePath("opener-used")));
    qputenv("PATH", QFile::encodeName(bin_.path()) + ':' + qgetenv("PATH"));
    const QString product = bin_.filePath("KVT.exe");
    QVERIFY(WriteScript(product, bin_.filePath("product-started")));

    QtShell().Open(NarrowString(QFile::encodeName(product).toStdString()));

    QCOMPARE(WaitFor(bin_.filePath("product-started")), QByteArray(""));
    QVERIFY(!QFile::exists(bin_.filePath("opener-used")));
}

// The installer raises its own soft limit of open files to the hard one; the
// product it starts gets the limit the installer was started with.
void QtShellTest::productHasTheOpenFileLimitTheInstallerStartedWith()
{
    rlimit started{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &started), 0);
    if (started.rlim_cur == started.rlim_max) {
        // Below the hard limit, so that raising it shows.
        started.rlim_cur = started.rlim_max / 2;
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &started), 0);
    }
    RaiseOpenFileLimit();
    rlimit raised{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &raised), 0);
    QCOMPARE(raised.rlim_cur, started.rlim_max);

    const QString product = bin_.filePath("limit.sh");
    const QString noted = bin_.filePath("limit");
    QFile script(product);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\nulimit -Sn > '%1.part' && mv '%1.part' '%1'\n").arg(noted).toUtf8());
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QtShell().Open(NarrowString(QFile::encodeName(product).toStdString()));

    QCOMPARE(WaitFor(noted).trimmed(), QByteArray::number(static_cast<qulonglong>(started.rlim_cur)));
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &started), 0);
}

QTEST_GUILESS_MAIN(QtShellTest)
#include "test_qt_shell.moc"
