// What the window does on its own: the hover colours and the two links, the
// Cancel button and the program's start-up, and errors raised in handlers.

#include "tests/ui/qt/window_fakes.h"
#include "ui/logic/destination_roots.h"
#include "ui/qt/guard.h"
#include "ui/qt/program_entry.h"

#include "engine/errors.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

namespace installer::qt {
// How a failed comparison prints a command.
char* toString(const ShellCommand& command)
{
    return QTest::toString(QStringList{command.program} + command.arguments);
}
}  // namespace installer::qt

using namespace installer;
using namespace installer::qt;
using namespace installer::qt::test;

namespace {

const QColor kBlue(0, 0, 255);
const QColor kNavy(0, 0, 128);

QColor TextColour(const QLabel& label) { return label.palette().color(label.foregroundRole()); }

QLabel* LinkLabel(TFormInstallProgram& form, const QString& name)
{
    return name == QLatin1String("Label1") ? form.Label1 : form.LabelSite;
}

// Runs the event loop until it ends on its own, or gives up after a bound so
// that a window that never closes fails the test instead of hanging it.
int RunLoop(const std::function<void()>& onStart)
{
    QTimer::singleShot(0, qApp, onStart);
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    bound.start(20000);
    return QApplication::exec();
}

// The errors a handler or the start-up may run into.
struct Failure {
    const char* name;
    std::function<void()> raise;
    QStringList inHandler;  // what the error box shows when a handler raises it
    QStringList atStartup;  // what it shows when the start-up raises it
};

const std::vector<Failure>& Failures()
{
    static const std::vector<Failure> failures{
        {"platform error",
         [] { throw PlatformError("Unable to create directory"); },
         {"Unable to create directory"},
         {"Unable to create directory"}},
        {"Russian message",
         [] { throw std::runtime_error("Нет доступа к папке"); },
         {Utf8("Нет доступа к папке")},
         {Utf8("Нет доступа к папке")}},
        {"nested: innermost message",
         [] {
             try {
                 throw PlatformError("Cannot open file \"a\". Permission denied");
             } catch (...) {
                 std::throw_with_nested(std::runtime_error("outer"));
             }
         },
         {"Cannot open file \"a\". Permission denied"},
         {"Cannot open file \"a\". Permission denied"}},
        {"nested: innermost without message",
         [] {
             try {
                 throw std::runtime_error("");
             } catch (...) {
                 std::throw_with_nested(std::runtime_error("outer"));
             }
         },
         {"outer"},
         {"outer"}},
        {"abort", [] { throw AbortError(); }, {}, {"Operation aborted"}},
        {"not an exception", [] { throw 42; }, {QString()}, {QString()}},
    };
    return failures;
}

}  // namespace

class WindowBehaviourTest : public QObject {
    Q_OBJECT

private slots:
    void hoverColours_data();
    void hoverColours();
    void folderLinkOpensOnlyAnExistingFolder();
    void siteLinkOpensItsCaption_data();
    void siteLinkOpensItsCaption();
    void cancelEndsTheEventLoop();
    void startupRunsTheWindowAndReturnsZero();
    void logFileThatCannotBeOpened();
    void errors_data();
    void errors();
    void errorBoxShowsTheMessageWithFullStop();
    void errorBoxWithALongPathFitsTheScreen();
    void markupIsShownAsText();
    void fullStopRule_data();
    void fullStopRule();
    void applicationTitle_data();
    void applicationTitle();
    void destinationRootsComeFromThePasswordDatabase();
    void desktopCommands();
};

void WindowBehaviourTest::hoverColours_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("other");
    QTest::newRow("Label1") << "Label1"
                            << "LabelSite";
    QTest::newRow("LabelSite") << "LabelSite"
                               << "Label1";
}

void WindowBehaviourTest::hoverColours()
{
    QFETCH(QString, label);
    QFETCH(QString, other);
    FakeServices fakes;
    auto form = fakes.MakeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QLabel* hovered = LinkLabel(*form, label);
    QLabel* untouched = LinkLabel(*form, other);
    const QColor windowText = TextColour(*untouched);

    // The mouse comes from the edit box onto the label, moves on it, and goes
    // back to the edit box.
    QTest::mouseMove(form->EditPathDest);
    QTest::mouseMove(hovered, QPoint(2, 2));
    QCOMPARE(TextColour(*hovered), kBlue);
    QTest::mouseMove(hovered, QPoint(4, 3));
    QCOMPARE(TextColour(*hovered), kBlue);
    QTest::mouseMove(form->EditPathDest);
    QCOMPARE(TextColour(*hovered), kNavy);
    QCOMPARE(TextColour(*untouched), windowText);

    // Navy stays after the first hover; the next visit is blue again.
    QTest::mouseMove(hovered, QPoint(3, 3));
    QCOMPARE(TextColour(*hovered), kBlue);
    QTest::mouseMove(form->EditPathDest);
    QCOMPARE(TextColour(*hovered), kNavy);
}

void WindowBehaviourTest::folderLinkOpensOnlyAnExistingFolder()
{
    FakeServices fakes;
    auto form = fakes.MakeForm();
    form->show();
    const QString folder = fakes.Fallback() + Utf8("/Программы/KVT");
    form->EditPathDest->setText(folder);

    QTest::mouseClick(form->Label1, Qt::LeftButton);
    QVERIFY(fakes.shell.opened.isEmpty());

    QVERIFY(QDir().mkpath(folder));
    QTest::mouseClick(form->Label1, Qt::LeftButton);
    QCOMPARE(fakes.shell.opened, QStringList{folder});

    // Called without a sender, as the install does at its end.
    form->Label1Click();
    QCOMPARE(fakes.shell.opened, (QStringList{folder, folder}));

    // A file of that name is no folder.
    const QString file = fakes.Fallback() + "/file";
    QFile(file).open(QIODevice::WriteOnly);
    form->EditPathDest->setText(file);
    QTest::mouseClick(form->Label1, Qt::LeftButton);
    QCOMPARE(fakes.shell.opened.size(), 2);
    QVERIFY(fakes.errorBox.shown.isEmpty());
}

void WindowBehaviourTest::siteLinkOpensItsCaption_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("address");
    QTest::newRow("KVT") << "KVT" << Utf8(kDefaultSiteAddress);
    QTest::newRow("Tavrik") << "Tavrik" << QStringLiteral("www.example.net");
}

void WindowBehaviourTest::siteLinkOpensItsCaption()
{
    QFETCH(QString, key);
    QFETCH(QString, address);
    FakeServices fakes;
    auto form = fakes.MakeForm(key.toLatin1().constData());
    form->show();

    QTest::mouseClick(form->LabelSite, Qt::LeftButton);
    QCOMPARE(fakes.shell.opened, QStringList{address});
    // Whatever the caption holds, unchecked and without a scheme.
    form->LabelSite->setText(QStringLiteral("www.localhost:8080"));
    QTest::mouseClick(form->LabelSite, Qt::LeftButton);
    QCOMPARE(fakes.shell.opened, (QStringList{address, "www.localhost:8080"}));
    // A press that ends elsewhere is no click.
    QTest::mousePress(form->LabelSite, Qt::LeftButton);
    QTest::mouseRelease(form->LabelSite, Qt::LeftButton, {}, QPoint(-5, -5));
    QCOMPARE(fakes.shell.opened.size(), 2);
}

void WindowBehaviourTest::cancelEndsTheEventLoop()
{
    FakeServices fakes;
    auto form = fakes.MakeForm();
    form->show();

    const int result = RunLoop([&] { QTest::mouseClick(form->zelvar, Qt::LeftButton); });
    QCOMPARE(result, 0);
    QVERIFY(!form->isVisible());
    QVERIFY(fakes.errorBox.shown.isEmpty());
}

void WindowBehaviourTest::startupRunsTheWindowAndReturnsZero()
{
    FakeErrorBox errorBox;
    QString key, caption, folder;
    bool closedByCancel = false;
    bool timedOut = false;
    // Once the event loop runs: look at the shown window, then press Cancel.
    QTimer::singleShot(0, qApp, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* form = qobject_cast<TFormInstallProgram*>(widget);
            if (form == nullptr || !form->isVisible())
                continue;
            key = ToQString(form->ProgramName);
            caption = form->windowTitle();
            folder = form->EditPathDest->text();
            QTest::mouseClick(form->zelvar, Qt::LeftButton);
            closedByCancel = !form->isVisible();
        }
    });
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, qApp, [&] {
        timedOut = true;
        QCoreApplication::quit();
    });
    bound.start(20000);

    const int exitCode = RunStartup(errorBox, [&] { RunInstallerWindow(*qApp, errorBox); });

    QCOMPARE(exitCode, 0);
    QVERIFY(!timedOut);
    QVERIFY(closedByCancel);
    QVERIFY(errorBox.shown.isEmpty());
    QCOMPARE(key, QString::fromUtf8(kProductKey));
    QVERIFY(caption.endsWith(Utf8("программы ") + QString::fromUtf8(kProductKey)));
    const DestinationRoots roots = PlatformRoots();
    const QString preferred = QString::fromStdU16String(roots.preferred);
    const QString fallback = QString::fromStdU16String(roots.fallback);
    const QString root = QFileInfo(preferred + "/Programs").isDir() ? preferred : fallback;
    QCOMPARE(folder, root + "/Programs/" + QString::fromUtf8(kProductKey));
    // Nothing of the window is left once the start-up returns.
    for (QWidget* widget : QApplication::topLevelWidgets())
        QVERIFY(qobject_cast<TFormInstallProgram*>(widget) == nullptr);
}

// A log file asked for that cannot be opened: an error box before any
// window, and nothing else done.
void WindowBehaviourTest::logFileThatCannotBeOpened()
{
    FakeErrorBox errorBox;
    CommandLine commandLine;
    commandLine.logFile = u"/no such folder/install.log";
    QCOMPARE(RunStartup(errorBox, [&] { RunInstallerWindow(*qApp, errorBox, commandLine); }), 0);
    QCOMPARE(errorBox.shown, QStringList{Utf8("Не удалось открыть файл журнала /no such folder/install.log")});
    for (QWidget* widget : QApplication::topLevelWidgets())
        QVERIFY(qobject_cast<TFormInstallProgram*>(widget) == nullptr);
}

void WindowBehaviourTest::errors_data()
{
    QTest::addColumn<int>("failure");
    for (std::size_t i = 0; i < Failures().size(); ++i)
        QTest::newRow(Failures()[i].name) << int(i);
}

void WindowBehaviourTest::errors()
{
    QFETCH(int, failure);
    const Failure& raised = Failures()[std::size_t(failure)];

    // In a handler: the mode test runs into it while the folder text changes.
    FakeServices fakes;
    auto form = fakes.MakeForm();
    form->show();
    fakes.fileSystem.onFileExists = raised.raise;
    form->EditPathDest->setText(fakes.Preferred());
    QCOMPARE(fakes.errorBox.shown, raised.inHandler);

    // The window goes on: the next change runs the mode test in full.
    fakes.fileSystem.onFileExists = nullptr;
    QFile(fakes.Fallback() + "/KVT.exe").open(QIODevice::WriteOnly);
    form->EditPathDest->setText(fakes.Fallback());
    QCOMPARE(form->windowTitle(), Utf8("Обновление программы KVT"));
    QVERIFY(form->isVisible());
    QCOMPARE(fakes.errorBox.shown, raised.inHandler);

    // The same from a link's click, through the shell.
    fakes.shell.onOpen = raised.raise;
    QTest::mouseClick(form->LabelSite, Qt::LeftButton);
    QCOMPARE(fakes.errorBox.shown, raised.inHandler + raised.inHandler);

    // At start-up: shown, and the exit code is still 0.
    FakeErrorBox startupBox;
    QCOMPARE(RunStartup(startupBox, raised.raise), 0);
    QCOMPARE(startupBox.shown, raised.atStartup);
}

void WindowBehaviourTest::errorBoxShowsTheMessageWithFullStop()
{
    MessageErrorBox box(QStringLiteral("Install-kvt"));
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            poll.stop();
            title = shown->windowTitle();
            text = shown->text();
            icon = shown->icon();
            buttons = shown->standardButtons();
            shown->button(QMessageBox::Ok)->click();
        }
    });
    poll.start(10);
    box.Show(QStringLiteral("Unable to create directory"));

    QCOMPARE(title, QStringLiteral("Install-kvt"));
    QCOMPARE(text, QStringLiteral("Unable to create directory."));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

// A file below a destination of 4,085 bytes cannot be created: the box keeps
// the start and the end of the message and fits a 1024x768 screen, its OK
// button on it. The folders' names hold spaces, where the box wraps.
void WindowBehaviourTest::errorBoxWithALongPathFitsTheScreen()
{
    const QString start = QStringLiteral("Cannot create file \"/home/user/");
    const QString end = QStringLiteral("/Resources/.KVT.ini.part\". Permission denied");
    QString destination;
    while (destination.size() < 4085)
        destination += QStringLiteral("New folder/");
    const QString message = start + destination.left(4085) + end;
    MessageErrorBox box(QStringLiteral("Install-kvt"));
    QString text;
    QRect frame;
    QRect ok;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); shown && shown->isVisible()) {
            poll.stop();
            text = shown->text();
            frame = shown->frameGeometry();
            QAbstractButton* button = shown->button(QMessageBox::Ok);
            ok = QRect(button->mapTo(shown, QPoint(0, 0)), button->size());
            button->click();
        }
    });
    poll.start(10);
    box.Show(message);

    // Long runs come in lines of their own; without those breaks the text
    // keeps the message's start and end.
    const QString joined = QString(text).remove(QLatin1Char('\n'));
    QVERIFY(joined.startsWith(start));
    QVERIFY(joined.endsWith(end + QLatin1Char('.')));
    QVERIFY(text.contains(QChar(0x2026)));
    QVERIFY2(frame.width() <= 1024 && frame.height() <= 768,
             qPrintable(QStringLiteral("%1x%2").arg(frame.width()).arg(frame.height())));
    QVERIFY(ok.bottom() < frame.height());
}

// Texts from outside (a manifest entry inside an error's message, a branded
// caption) are shown as they are: markup in them is never rendered.
void WindowBehaviourTest::markupIsShownAsText()
{
    const QString markup = Utf8("<font color=green size=7>Установка завершена успешно!</font>");
    MessageErrorBox box(QStringLiteral("Install-kvt"));
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            poll.stop();
            text = shown->text();
            format = shown->textFormat();
            shown->button(QMessageBox::Ok)->click();
        }
    });
    poll.start(10);
    box.Show(markup);
    QCOMPARE(text, markup + QLatin1Char('.'));
    QCOMPARE(format, Qt::PlainText);

    FakeServices fakes;
    const auto form = fakes.MakeForm();
    for (QLabel* label : {form->Label1, form->LabelSite}) {
        label->setText(markup);
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }
}

void WindowBehaviourTest::fullStopRule_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Access denied"
                            << "Access denied.";
    QTest::newRow("Cyrillic") << Utf8("Ошибка") << Utf8("Ошибка.");
    QTest::newRow("quote, below") << "Cannot create file \"a\""
                                  << "Cannot create file \"a\"";
    QTest::newRow("slash, just above") << "path/"
                                       << "path/.";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    QTest::newRow("comma, below") << "a,"
                                  << "a,";
    QTest::newRow("exclamation, below") << "Stop!"
                                        << "Stop!";
    QTest::newRow("space, below") << "a "
                                  << "a ";
    QTest::newRow("empty") << ""
                           << "";
}

void WindowBehaviourTest::fullStopRule()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(WithFullStop(message), shown);
}

void WindowBehaviourTest::applicationTitle_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("title");
    QTest::newRow("this build") << "/usr/bin/Install-KVT"
                                << "Install-kvt";
    QTest::newRow("with extension") << "/opt/x/Install-KVT.exe"
                                    << "Install-kvt";
    QTest::newRow("cut at first stop") << "/a.b/Setup.Tool.bin"
                                       << "Setup";
    QTest::newRow("first letter kept") << "/x/install-PLOM"
                                       << "install-plom";
}

void WindowBehaviourTest::applicationTitle()
{
    QFETCH(QString, executable);
    QFETCH(QString, title);
    QCOMPARE(ApplicationTitle(executable), title);
}

void WindowBehaviourTest::destinationRootsComeFromThePasswordDatabase()
{
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", "/nonexistent-home-for-test");
    const DestinationRoots roots = PlatformRoots();
    qputenv("HOME", home);

    const passwd* user = getpwuid(getuid());
    QVERIFY(user != nullptr);
    QCOMPARE(QString::fromStdU16String(roots.preferred), QStringLiteral("/opt"));
    QCOMPARE(QString::fromStdU16String(roots.fallback), QString::fromLocal8Bit(user->pw_dir));
}

void WindowBehaviourTest::desktopCommands()
{
    QTemporaryDir folder;
    const QString program = folder.path() + "/KVT.exe";
    QFile file(program);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
    // Items named relative to the working folder, beginning like an option.
    QVERIFY(QDir(folder.path()).mkdir("-folder"));
    QFile text(folder.path() + "/-readme.txt");
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.close();
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
    const QString here = QDir::currentPath();

    const QString opener = QStringLiteral("xdg-open");
    const QStringList targets{"www.example.org", folder.path(), program, "-folder", "-readme.txt", "KVT.exe"};
    const QList<ShellCommand> expected{
        {opener, {"http://www.example.org"}}, {opener, {folder.path()}},         {program, {}},
        {opener, {here + "/-folder"}},        {opener, {here + "/-readme.txt"}}, {here + "/KVT.exe", {}},
    };
    QList<ShellCommand> commands;
    for (const QString& target : targets)
        commands.append(DesktopCommand(target));
    QVERIFY(QDir::setCurrent(previous));
    QCOMPARE(commands, expected);
}

QTEST_MAIN(WindowBehaviourTest)
#include "test_window_behaviour.moc"
