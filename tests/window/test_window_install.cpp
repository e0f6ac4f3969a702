// The install button of the real window against a local HTTP server: the log
// as the user sees it, the final actions through the shell seam, errors in the
// error box, and Cancel pressed while a run is between files.
#include <map>
#include <string>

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

#include "local_http_server.h"
#include "window_fakes.h"

using namespace installer;
using namespace installer::test;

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
    void cancelDuringARunLetsItFinishThenEndsTheLoop();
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

void WindowInstallTest::cancelDuringARunLetsItFinishThenEndsTheLoop()
{
    ShownWindow window;
    TFormInstallProgram& form = *window.form;

    // The second timer is due when the run first lets waiting events through,
    // so the window is already closed when the run opens the folder.
    QList<bool> visibleAtOpen;
    window.fakes.shell.onOpen = [&] { visibleAtOpen.append(form.isVisible()); };
    QTimer::singleShot(0, form.updates, [&form] { QTest::mouseClick(form.updates, Qt::LeftButton); });
    QTimer::singleShot(0, form.zelvar, [&form] { QTest::mouseClick(form.zelvar, Qt::LeftButton); });
    QTimer::singleShot(10000, qApp, [] { QApplication::exit(1); });  // a safety net only

    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!form.isVisible());
    QVERIFY(form.MemoInform->toPlainText().endsWith(QStringLiteral(" - OK")));
    QCOMPARE(ReadFile(window.destination + QStringLiteral("/Data/readme.txt")), QStringLiteral("read me"));
    QCOMPARE(window.fakes.shell.opened.size(), 2);
    QCOMPARE(visibleAtOpen, (QList<bool>{false, false}));
}

QTEST_MAIN(WindowInstallTest)
#include "test_window_install.moc"
