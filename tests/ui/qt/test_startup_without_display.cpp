// The real executable started where no display can be reached: it ends with
// exit code 0 after one line on standard error, as every start-up failure does.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

namespace {

// A display number that nothing serves: no socket file, no lock file and no
// abstract socket of an X server.
int UnservedDisplay()
{
    QFile unixSockets(QStringLiteral("/proc/net/unix"));
    const QByteArray sockets = unixSockets.open(QIODevice::ReadOnly) ? unixSockets.readAll() : QByteArray();
    for (int display = 170; display < 400; ++display) {
        const QString number = QString::number(display);
        if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X") + number) &&
            !QFile::exists(QStringLiteral("/tmp/.X") + number + QStringLiteral("-lock")) &&
            !sockets.contains(("/tmp/.X11-unix/X" + number + "\n").toUtf8()))
            return display;
    }
    return -1;
}

}  // namespace

class StartupWithoutDisplayTest : public QObject {
    Q_OBJECT

private slots:
    void endsWithOneLineAndExitCodeZero();
};

void StartupWithoutDisplayTest::endsWithOneLineAndExitCodeZero()
{
    const int display = UnservedDisplay();
    QVERIFY(display > 0);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::number(display));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));

    QProcess program;
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(QDir::tempPath());
    program.start(QStringLiteral(INSTALLER_EXECUTABLE_PATH), QStringList());
    QVERIFY(program.waitForFinished(30000));

    const QByteArray errors = program.readAllStandardError();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY2(errors.count('\n') == 1 && errors.endsWith('\n'), errors.constData());
    QVERIFY2(errors.size() > 1, errors.constData());
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
}

QTEST_GUILESS_MAIN(StartupWithoutDisplayTest)
#include "test_startup_without_display.moc"
