// The window while a file is being fetched: it repaints and shows the waiting
// log lines, Cancel and the close box end a stalled transfer, and every other
// input waits, in order, for the workflow to let events through.

#include "tests/support/raw_http_server.h"
#include "tests/ui/qt/window_fakes.h"

#include "engine/manifest.h"

#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using namespace installer;
using namespace installer::qt;
using namespace installer::qt::test;

namespace {

const std::string kManifest = "[UpdateFiles]\r\nResources\\KVT.ini\r\nKVT.exe\r\nData\\readme.txt\r\n";

QString ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
}

void WriteFile(const QString& path, const QByteArray& content)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Counts the paint events of one widget.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

}  // namespace

class WindowTransferTest : public QObject {
    Q_OBJECT

private slots:
    void cancelEndsAStalledTransferAndClosesTheWindow_data();
    void cancelEndsAStalledTransferAndClosesTheWindow();
    void otherInputWaitsForTheWorkflowInOrder();
    void statusBarShowsProgressThenWhyTheRunFailed();
};

void WindowTransferTest::cancelEndsAStalledTransferAndClosesTheWindow_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel") << "Cancel";
    QTest::newRow("Cancel clicked through the window system") << "window";
    QTest::newRow("close box") << "close box";
}

void WindowTransferTest::cancelEndsAStalledTransferAndClosesTheWindow()
{
    QFETCH(QString, how);
    // The manifest comes whole; the product's body stops after 10 of its
    // 1000 bytes and the server then says nothing more.
    std::atomic<bool> stalled{false};
    installer::testing::RawHttpServer server([&](installer::testing::RawConnection& connection) {
        for (;;) {
            const std::string request = connection.ReadRequest();
            if (request.empty())
                return;
            if (request.find("GET /Updates/KVT/Resources/KVT.ini ") != std::string::npos) {
                connection.Send(installer::testing::RawAnswer("200 OK", kManifest));
            } else if (request.find("GET /Updates/KVT/KVT.exe ") != std::string::npos) {
                connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789");
                stalled = true;
                connection.WaitForClose();
                return;
            } else {
                connection.Send(installer::testing::RawAnswer("404 Not Found", ""));
            }
        }
    });
    FakeServices fakes;
    QTemporaryDir work;
    const QString destination = QDir(work.path()).filePath(QStringLiteral("KVT"));
    WriteFile(destination + QStringLiteral("/KVT.exe"), "previous");
    auto form = fakes.MakeForm();  // the transfer on libcurl
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->LabelSite->setText(QStringLiteral("www.127.0.0.1:%1").arg(server.Port()));
    form->EditPathDest->setText(destination);

    // Timers run only where the window may handle events: once the server
    // stalls, that is inside the transfer.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!stalled)
            return;
        poll.stop();
        if (how == QLatin1String("Cancel")) {
            QTest::mouseClick(form->zelvar, Qt::LeftButton);
        } else if (how == QLatin1String("window")) {
            const QPoint centre = form->zelvar->mapTo(form.get(), form->zelvar->rect().center());
            QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, centre);
        } else {
            form->windowHandle()->close();
        }
    });
    poll.start(20);
    QTimer::singleShot(0, form->updates, [&form] { QTest::mouseClick(form->updates, Qt::LeftButton); });
    // A safety net well below the transfer's own 60-second stall limit.
    QTimer::singleShot(20000, qApp, [] { QApplication::exit(1); });

    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(stalled);
    QVERIFY(!form->isVisible());
    const QString log = form->MemoInform->toPlainText();
    QVERIFY2(log.endsWith(Utf8(" - Ошибка при получении файла - ") + destination + QStringLiteral("/KVT.exe")),
             qPrintable(log));
    QCOMPARE(ReadFile(destination + QStringLiteral("/KVT.exe")), QStringLiteral("previous"));
    QVERIFY(fakes.errorBox.shown.isEmpty());
    QVERIFY(fakes.shell.opened.isEmpty());
}

void WindowTransferTest::otherInputWaitsForTheWorkflowInOrder()
{
    FakeServices fakes;
    FakeHttp http;
    http.files = {{"Resources/KVT.ini", kManifest}, {"KVT.exe", "the product"}, {"Data/readme.txt", "read me"}};
    TFormInstallProgram form(fakes.Services(http));
    form.ProgramName = NarrowString("KVT");
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTemporaryDir work;
    const QString destination = QDir(work.path()).filePath(QStringLiteral("KVT"));
    form.LabelSite->setText(QStringLiteral("www.test"));
    form.EditPathDest->setText(destination);
    PaintCounter memoPaints;
    form.MemoInform->viewport()->installEventFilter(&memoPaints);

    // The first fetch of the product stalls for about half a second, asking
    // to go on as a transfer does. Input comes as soon as the window may
    // handle events in it: a click on the check box through the window
    // system, two keys typed into the folder, a second click of the install
    // button.
    bool stalledOnce = false;
    bool runStartedInStall = false;
    QString folderAfterInput;
    bool checkedAfterInput = true;
    QStringList memoInStall;
    int paintsInStall = 0;
    http.onGet = [&](const std::string& path, TransferReceiver& receiver) -> std::optional<TransferStatus> {
        if (path != "KVT.exe" || stalledOnce)
            return std::nullopt;
        stalledOnce = true;
        const std::size_t requestsAtStall = http.requests.size();
        QTimer::singleShot(0, &form, [&] {
            const QPoint box = form.CheckBoxRun->mapTo(&form, QPoint(6, form.CheckBoxRun->height() / 2));
            QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, box);
            QTest::keyClicks(form.EditPathDest, QStringLiteral("ab"));
            QTest::mouseClick(form.updates, Qt::LeftButton);
            folderAfterInput = form.EditPathDest->text();
            checkedAfterInput = form.CheckBoxRun->isChecked();
        });
        const int paintsBefore = memoPaints.paints;
        for (int i = 0; i < 25 && receiver.KeepGoing(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        runStartedInStall = http.requests.size() != requestsAtStall;
        memoInStall = form.MemoInform->toPlainText().split(QLatin1Char('\n'));
        paintsInStall = memoPaints.paints - paintsBefore;
        return std::nullopt;  // then the body comes
    };

    QTest::mouseClick(form.updates, Qt::LeftButton);

    // Nothing was handled inside the transfer, but it repainted and showed
    // the lines written so far.
    QVERIFY(stalledOnce);
    QVERIFY(!runStartedInStall);
    QCOMPARE(folderAfterInput, destination);
    QCOMPARE(checkedAfterInput, false);
    QVERIFY(paintsInStall > 0);
    QCOMPARE(memoInStall.size(), 2);
    QVERIFY(memoInStall.value(1).endsWith(destination + QStringLiteral("/Resources/KVT.ini")));
    // Once the product was saved and logged, the input came in its order: the
    // box ticked, the folder typed, then the second click, which reached a
    // greyed button and started nothing; the run went on to its end and
    // started the product from where it began.
    QVERIFY(form.CheckBoxRun->isChecked());
    QCOMPARE(form.EditPathDest->text(), destination + QStringLiteral("ab"));
    QCOMPARE(fakes.shell.opened, QStringList{destination + QStringLiteral("/KVT.exe")});
    QCOMPARE(http.requests.size(), std::size_t(3));
    QCOMPARE(ReadFile(destination + QStringLiteral("/Data/readme.txt")), QStringLiteral("read me"));
    QVERIFY(!form.isVisible());
    QVERIFY(fakes.errorBox.shown.isEmpty());
}

void WindowTransferTest::statusBarShowsProgressThenWhyTheRunFailed()
{
    // The manifest gives both files' sizes. The product's 64 KB come in four
    // pieces, each sent once the status bar has shown the bytes before it;
    // the second file is missing on the server.
    const std::string product(64 * 1024, 'p');
    const std::string readme = "read me";
    std::string manifest = kManifest + "[UpdateFileHashes]\r\n";
    for (const auto& [entry, content] : {std::pair{"KVT.exe", &product}, std::pair{"Data\\readme.txt", &readme}}) {
        const QByteArray hash =
            QCryptographicHash::hash(QByteArray::fromStdString(*content), QCryptographicHash::Sha256).toHex();
        manifest +=
            FileCheckLine(NarrowString(entry), {static_cast<std::int64_t>(content->size()), hash.toStdString()}).Bytes() +
            "\r\n";
    }
    constexpr int kPieces = 4;
    std::atomic<int> textsSeen{0};
    std::atomic<bool> stopping{false};
    installer::testing::RawHttpServer server([&](installer::testing::RawConnection& connection) {
        for (;;) {
            const std::string request = connection.ReadRequest();
            if (request.empty())
                return;
            if (request.find("GET /Updates/KVT/Resources/KVT.ini ") != std::string::npos) {
                connection.Send(installer::testing::RawAnswer("200 OK", manifest));
            } else if (request.find("GET /Updates/KVT/KVT.exe ") != std::string::npos) {
                connection.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(product.size()) + "\r\n\r\n");
                const std::size_t piece = product.size() / kPieces;
                for (int i = 0; i < kPieces; ++i) {
                    // At most ten seconds for each text, so a window that
                    // shows nothing fails rather than hangs.
                    for (int wait = 0; wait < 1000 && textsSeen <= i && !stopping; ++wait)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    connection.Send(std::string_view(product).substr(static_cast<std::size_t>(i) * piece, piece));
                }
            } else {
                connection.Send(installer::testing::RawAnswer("404 Not Found", ""));
            }
        }
    });
    FakeServices fakes;
    QTemporaryDir work;
    const QString destination = QDir(work.path()).filePath(QStringLiteral("KVT"));
    auto form = fakes.MakeForm();  // the transfer on libcurl
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->LabelSite->setText(QStringLiteral("www.127.0.0.1:%1").arg(server.Port()));
    form->EditPathDest->setText(destination);
    form->CheckBoxRun->setChecked(false);

    // The texts the status bar shows during the run, each once.
    QStringList texts;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const QString text = form->StatusPanel->text();
        if (!text.isEmpty() && (texts.isEmpty() || texts.last() != text)) {
            texts.append(text);
            textsSeen = static_cast<int>(texts.size());
        }
    });
    poll.start(10);
    QTest::mouseClick(form->updates, Qt::LeftButton);
    poll.stop();
    stopping = true;

    // A text at the start and one for each piece at least, the bytes only
    // growing (the rate and time left join them only after two seconds).
    QCOMPARE(texts.value(0), Utf8("Файл 0 из 2 · 0,0 из 64,0 КБ"));
    const QRegularExpression progress(Utf8("^Файл [012] из 2 · ([0-9]+(,[0-9])?) из 64,0 КБ( · .*)?$"));
    double previous = -1;
    int progressTexts = 0;
    for (const QString& text : texts) {
        const QRegularExpressionMatch match = progress.match(text);
        if (!match.hasMatch())
            continue;  // the reason at the end
        const double received = match.captured(1).replace(QLatin1Char(','), QLatin1Char('.')).toDouble();
        QVERIFY2(received > previous, qPrintable(texts.join(QLatin1Char('\n'))));
        previous = received;
        ++progressTexts;
    }
    QVERIFY2(progressTexts >= kPieces, qPrintable(texts.join(QLatin1Char('\n'))));
    QCOMPARE(form->StatusPanel->textFormat(), Qt::PlainText);
    // Then why the run ended, after the log's lines as they always were.
    QCOMPARE(form->StatusPanel->text(), Utf8("Сервер ответил 404 (файл не найден)"));
    const QStringList log = form->MemoInform->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(log.size(), 4);
    QVERIFY2(log.at(0).endsWith(Utf8(" - Скачиваем файлы...")), qPrintable(log.at(0)));
    QVERIFY2(log.at(1).endsWith(QStringLiteral(" - ") + destination + QStringLiteral("/Resources/KVT.ini")),
             qPrintable(log.at(1)));
    QVERIFY2(log.at(2).endsWith(QStringLiteral(" - ") + destination + QStringLiteral("/KVT.exe")),
             qPrintable(log.at(2)));
    QVERIFY2(log.at(3).endsWith(Utf8(" - Ошибка при получении файла - ") + destination +
                                QStringLiteral("/Data/readme.txt")),
             qPrintable(log.at(3)));
    QVERIFY(fakes.errorBox.shown.isEmpty());
}

QTEST_MAIN(WindowTransferTest)
#include "test_window_transfer.moc"
