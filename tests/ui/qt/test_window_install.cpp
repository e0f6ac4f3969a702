// The install button of the real window against a local HTTP server: the log
// as the user sees it, the final actions through the shell seam, errors in the
// error box, Cancel pressed while a run is between files, and a mirror that
// serves when the site refuses connections.
#include "tests/support/local_http_server.h"
#include "tests/ui/qt/window_fakes.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <map>
#include <stdexcept>
#include <string>

using namespace installer;
using namespace installer::qt;
using namespace installer::qt::test;

namespace {

// The product on the server: path below /Updates/KVT/ -> content.
const std::map<std::string, std::string> kProduct{
    {"Resources/KVT.ini", "[UpdateFiles]\r\nResources\\KVT.ini\r\nKVT.exe\r\nData\\readme.txt\r\n"},
    {"KVT.exe", "the product"},
    {"Data/readme.txt", "read me"},
};

void ServeProduct(httplib::Server& server)
{
    server.Get(R"(/Updates/KVT/(.*))", [](const httplib::Request& request, httplib::Response& response) {
        const auto file = kProduct.find(request.matches[1]);
        if (file == kProduct.end()) {
            response.status = 404;
            return;
        }
        response.set_content(file->second, "application/octet-stream");
    });
}

QString ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
}

}  // namespace

class WindowInstallTest : public QObject {
    Q_OBJECT

private slots:
    void installLogsEveryStepAndOpensTheFolder();
    void errorInsideTheRunReachesTheErrorBox();
    void cancelDuringARunLetsItFinishThenEndsTheLoop_data();
    void cancelDuringARunLetsItFinishThenEndsTheLoop();
    void cancelDuringARunStillShowsItsErrorThenEndsTheLoop();
    void mirrorServesWhenTheSiteRefusesAndTheStatusBarNamesIt();
};

// A window shown with the site pointing at the local server and the
// destination in a fresh folder.
struct ShownWindow {
    installer::testing::LocalHttpServer server{ServeProduct};
    FakeServices fakes;
    QTemporaryDir work;
    std::unique_ptr<TFormInstallProgram> form = fakes.MakeForm();
    QString destination = QDir(work.path()).filePath(QStringLiteral("Programs/KVT"));

    ShownWindow()
    {
        form->show();
        form->LabelSite->setText(QStringLiteral("www.127.0.0.1:%1").arg(server.Port()));
        form->EditPathDest->setText(destination);
    }
};

void WindowInstallTest::installLogsEveryStepAndOpensTheFolder()
{
    ShownWindow window;
    TFormInstallProgram& form = *window.form;

    QTest::mouseClick(form.updates, Qt::LeftButton);

    // The fixed clock stands still, so every interval after the first is 0.
    const QString stamp = QStringLiteral("2023-03-15 12·00·00 (0) - ");
    const QString dest = window.destination;
    QCOMPARE(form.MemoInform->toPlainText().split(QLatin1Char('\n')),
             (QStringList{stamp + Utf8("Скачиваем файлы..."), stamp + dest + QStringLiteral("/Resources/KVT.ini"),
                          stamp + dest + QStringLiteral("/KVT.exe"), stamp + dest + QStringLiteral("/Data/readme.txt"),
                          stamp + QStringLiteral("OK")}));
    QCOMPARE(ReadFile(dest + QStringLiteral("/KVT.exe")), QStringLiteral("the product"));
    QCOMPARE(ReadFile(dest + QStringLiteral("/Data/readme.txt")), QStringLiteral("read me"));
    QCOMPARE(window.fakes.shell.opened, (QStringList{dest, dest}));
    QCOMPARE(form.zelvar->text(), Utf8("Закрыть"));
    QVERIFY(window.fakes.errorBox.shown.isEmpty());
    QVERIFY(form.isVisible());

    // With the box ticked the product is started and the window closes.
    form.CheckBoxRun->setChecked(true);
    QTest::mouseClick(form.updates, Qt::LeftButton);
    QCOMPARE(window.fakes.shell.opened.last(), dest + QStringLiteral("/KVT.exe"));
    QCOMPARE(window.fakes.shell.opened.size(), 3);
    QVERIFY(!form.isVisible());
}

void WindowInstallTest::errorInsideTheRunReachesTheErrorBox()
{
    ShownWindow window;
    TFormInstallProgram& form = *window.form;

    // An empty destination: the log is emptied, then the platform error ends
    // the run before any line is written.
    form.EditPathDest->clear();
    QTest::mouseClick(form.updates, Qt::LeftButton);
    // The box itself adds the full stop.
    QCOMPARE(window.fakes.errorBox.shown, QStringList{QStringLiteral("Unable to create directory")});
    QCOMPARE(form.MemoInform->toPlainText(), QString());
    QCOMPARE(form.zelvar->text(), Utf8("Отмена"));
    QVERIFY(window.fakes.shell.opened.isEmpty());

    // The window stays usable: the next click installs.
    form.EditPathDest->setText(window.destination);
    QTest::mouseClick(form.updates, Qt::LeftButton);
    QCOMPARE(window.fakes.errorBox.shown.size(), 1);
    QVERIFY(form.MemoInform->toPlainText().endsWith(QStringLiteral(" - OK")));
}

void WindowInstallTest::cancelDuringARunLetsItFinishThenEndsTheLoop_data()
{
    QTest::addColumn<bool>("secondClick");  // the install button clicked again first
    QTest::addColumn<bool>("closeBox");     // the window system's close request instead of Cancel
    QTest::newRow("Cancel") << false << false;
    QTest::newRow("Cancel after a second click") << true << false;
    QTest::newRow("close box") << false << true;
}

void WindowInstallTest::cancelDuringARunLetsItFinishThenEndsTheLoop()
{
    QFETCH(bool, secondClick);
    QFETCH(bool, closeBox);
    ShownWindow window;
    TFormInstallProgram& form = *window.form;

    // The second click and Cancel come between files: each is posted when
    // the run logs its first file, and arrives where the run then lets
    // waiting events through. The install button is greyed then, so the
    // second click starts nothing; the window stays up until the run is over.
    QList<bool> visibleAtOpen;
    window.fakes.shell.onOpen = [&] { visibleAtOpen.append(form.isVisible()); };
    QTimer::singleShot(0, form.updates, [&form] { QTest::mouseClick(form.updates, Qt::LeftButton); });
    int lines = 0;
    bool enabledInTheRun = true;
    window.fakes.clock.onNow = [&, secondClick, closeBox] {
        if (++lines != 3)
            return;  // "Скачиваем файлы...", the manifest, the first file
        enabledInTheRun = form.updates->isEnabled();
        if (secondClick)
            QTimer::singleShot(0, form.updates, [&form] { QTest::mouseClick(form.updates, Qt::LeftButton); });
        QTimer::singleShot(0, form.zelvar, [&form, closeBox] {
            if (closeBox)
                form.windowHandle()->close();
            else
                QTest::mouseClick(form.zelvar, Qt::LeftButton);
        });
    };
    QTimer::singleShot(10000, qApp, [] { QApplication::exit(1); });  // a safety net only

    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!form.isVisible());
    QVERIFY(!enabledInTheRun);
    QVERIFY(form.updates->isEnabled());
    QVERIFY(form.MemoInform->toPlainText().endsWith(QStringLiteral(" - OK")));
    QCOMPARE(form.MemoInform->toPlainText().count(Utf8("Скачиваем файлы...")), 1);
    QCOMPARE(ReadFile(window.destination + QStringLiteral("/Data/readme.txt")), QStringLiteral("read me"));
    QCOMPARE(visibleAtOpen, QList<bool>(2, true));
    QVERIFY(window.fakes.errorBox.shown.isEmpty());
}

void WindowInstallTest::cancelDuringARunStillShowsItsErrorThenEndsTheLoop()
{
    ShownWindow window;
    TFormInstallProgram& form = *window.form;

    // Cancel is pressed between two files (posted when the first file is
    // logged); opening the folder at the end of the run then fails.
    window.fakes.shell.onOpen = [] { throw std::runtime_error("No file manager"); };
    QList<bool> visibleAtError;
    window.fakes.errorBox.onShow = [&] { visibleAtError.append(form.isVisible()); };
    QTimer::singleShot(0, form.updates, [&form] { QTest::mouseClick(form.updates, Qt::LeftButton); });
    int lines = 0;
    window.fakes.clock.onNow = [&] {
        if (++lines == 3)  // "Скачиваем файлы...", the manifest, the first file
            QTimer::singleShot(0, form.zelvar, [&form] { QTest::mouseClick(form.zelvar, Qt::LeftButton); });
    };
    QTimer::singleShot(10000, qApp, [] { QApplication::exit(1); });  // a safety net only

    QCOMPARE(QApplication::exec(), 0);
    QCOMPARE(window.fakes.errorBox.shown, QStringList{QStringLiteral("No file manager")});
    QCOMPARE(visibleAtError, QList<bool>{true});
    QVERIFY(!form.isVisible());
}

void WindowInstallTest::mirrorServesWhenTheSiteRefusesAndTheStatusBarNamesIt()
{
    // The site's port: bound to find a free one, then closed, so that
    // nothing listens there.
    int refusing = 0;
    {
        installer::testing::LocalHttpServer closed{[](httplib::Server&) {}};
        refusing = closed.Port();
    }
    installer::testing::LocalHttpServer mirror{ServeProduct};
    FakeServices fakes;
    auto services = fakes.Services();
    const std::string mirrorHost = "127.0.0.1:" + std::to_string(mirror.Port());
    services.trust.mirrorUrls = {"http://" + mirrorHost};
    TFormInstallProgram form(services);
    form.ProgramName = NarrowString("KVT");
    QTemporaryDir work;
    const QString destination = QDir(work.path()).filePath(QStringLiteral("KVT"));
    form.show();
    form.LabelSite->setText(QStringLiteral("www.127.0.0.1:%1").arg(refusing));
    form.EditPathDest->setText(destination);

    QTest::mouseClick(form.updates, Qt::LeftButton);

    QVERIFY(form.MemoInform->toPlainText().endsWith(QStringLiteral(" - OK")));
    QCOMPARE(ReadFile(destination + QStringLiteral("/Data/readme.txt")), QStringLiteral("read me"));
    const QString status = form.StatusPanel->text();
    QVERIFY2(status.startsWith(Utf8("Установлено с зеркала ") + QString::fromStdString(mirrorHost) +
                               Utf8(": 2 файла, ")),
             qPrintable(status));
}

QTEST_MAIN(WindowInstallTest)
#include "test_window_install.moc"
