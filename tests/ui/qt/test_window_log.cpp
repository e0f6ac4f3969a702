// The log as the window shows it: after a run, line for line what showing
// each line at once showed, also across the line limit; and whole before an
// error box.

#include "tests/ui/qt/window_fakes.h"

#include "engine/activity_log.h"
#include "engine/codepage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <string>

using namespace installer;
using namespace installer::qt;
using namespace installer::qt::test;

namespace {

constexpr double kMillisecond = 1.0 / 86'400'000;

// The log as it was shown before lines waited for a frame: each line
// appended at once.
class ImmediateLog : public LogView {
public:
    int LineCount() const override { return int(lines.size()); }
    void Clear() override { lines.clear(); }
    void Add(const NarrowString& line) override { lines.append(ToQString(line)); }
    QStringList lines;
};

// Gives again the times that the window's clock gave.
class ReplayClock : public Clock {
public:
    explicit ReplayClock(std::vector<TDateTime> times) : times_(std::move(times)) {}
    TDateTime Now() const override { return times_.at(next++); }
    TDateTime UtcNow() const override { return 45000.5; }
    mutable std::size_t next = 0;

private:
    std::vector<TDateTime> times_;
};

// Folders on the disk, files in memory: a long run writes nothing.
class MemoryFiles : public RecordingFileSystem {
public:
    std::unique_ptr<OutputFile> CreateFile(const NarrowString& target, bool /*continueKept*/) override
    {
        return std::make_unique<Output>(saved[target.Bytes()]);
    }
    std::map<std::string, std::string> saved;

private:
    class Output : public OutputFile {
    public:
        explicit Output(std::string& saved) : saved_(saved) {}
        bool Write(const char* data, std::size_t size) override
        {
            content_.append(data, size);
            return true;
        }
        std::int64_t Size() const override { return std::int64_t(content_.size()); }
        bool Commit() override
        {
            saved_ = content_;
            return true;
        }
        void KeepForResume(const std::string&) override {}

    private:
        std::string& saved_;
        std::string content_;
    };
};

QStringList MemoLines(const TFormInstallProgram& form)
{
    return form.MemoInform->toPlainText().split(QLatin1Char('\n'));
}

// A shown window that installs from a server in memory into a fresh folder,
// its files on the disk or in memory; its clock moves on by 0 to 4 ms at
// every reading, so that lines differ in stamp and interval.
struct LogWindow {
    FakeServices fakes;
    MemoryFiles memoryFiles;
    FakeHttp http;
    QTemporaryDir work;
    std::unique_ptr<TFormInstallProgram> form;
    QString destination = QDir(work.path()).filePath(QStringLiteral("KVT"));
    std::vector<TDateTime> times;  // every reading of the clock

    explicit LogWindow(bool filesInMemory = false)
    {
        FormServices services{fakes.shell,    fakes.chooser,
                              fakes.errorBox, filesInMemory ? memoryFiles : static_cast<FileSystem&>(fakes.fileSystem),
                              fakes.clock,    http,
                              fakes.Roots()};
        form = std::make_unique<TFormInstallProgram>(services);
        form->ProgramName = NarrowString("KVT");
        fakes.clock.onNow = [this] {
            fakes.clock.now += double(times.size() % 5) * kMillisecond;
            times.push_back(fakes.clock.now);
        };
        form->show();
        form->LabelSite->setText(QStringLiteral("www.test"));
        form->EditPathDest->setText(destination);
    }

    // The manifest lists its own entry, then the entries given; each file
    // holds one byte.
    void Serve(const QStringList& entries)
    {
        std::string manifest = "[UpdateFiles]\r\nResources\\KVT.ini\r\n";
        for (const QString& entry : entries) {
            const std::string name = entry.toStdString();
            manifest.append(name).append("\r\n");
            http.files.insert_or_assign(name, std::string(1, 'x'));
        }
        http.files["Resources/KVT.ini"] = manifest;
    }
};

}  // namespace

class WindowLogTest : public QObject {
    Q_OBJECT

private slots:
    void logReadsAsWhenEachLineWasShownAtOnce_data();
    void logReadsAsWhenEachLineWasShownAtOnce();
    void errorBoxComesAfterTheLinesBeforeIt();
    void aMegabyteEntryEndsTheRunAtOnce_data();
    void aMegabyteEntryEndsTheRunAtOnce();
    void aMegabyteDeepEntryEndsTheRunAtOnce_data();
    void aMegabyteDeepEntryEndsTheRunAtOnce();
};

void WindowLogTest::logReadsAsWhenEachLineWasShownAtOnce_data()
{
    QTest::addColumn<int>("files");
    QTest::newRow("a normal run") << 3;
    QTest::newRow("a run across the line limit") << kMaxLogLines + 10;
}

void WindowLogTest::logReadsAsWhenEachLineWasShownAtOnce()
{
    QFETCH(int, files);
    LogWindow window(true);
    QStringList entries;
    for (int i = 0; i < files; ++i)
        entries.append(QStringLiteral("f%1.txt").arg(i, 5, 10, QLatin1Char('0')));
    window.Serve(entries);
    const TDateTime start = window.form->LastLogTime;
    window.times.clear();

    QTest::mouseClick(window.form->updates, Qt::LeftButton);

    QStringList messages{Utf8("Скачиваем файлы..."), window.destination + QStringLiteral("/Resources/KVT.ini")};
    for (const QString& entry : entries)
        messages.append(window.destination + QLatin1Char('/') + entry);
    messages.append(QStringLiteral("OK"));
    ImmediateLog reference;
    ReplayClock replay(window.times);
    TDateTime last = start;
    for (const QString& message : messages)
        AddLog(reference, last, replay, FromUtf16(message.toStdU16String()));

    QCOMPARE(replay.next, window.times.size());  // one reading of the clock per line
    QCOMPARE(MemoLines(*window.form), reference.lines);
    QVERIFY(window.fakes.errorBox.shown.isEmpty());
    QCOMPARE(window.memoryFiles.saved.size(), std::size_t(files) + 1);
}

void WindowLogTest::errorBoxComesAfterTheLinesBeforeIt()
{
    LogWindow window;
    // A blank entry names the destination folder itself as a file, which
    // cannot be created: the error ends the run right after the manifest.
    window.Serve({QString()});
    QStringList shownAtBox;
    window.fakes.errorBox.onShow = [&] {
        for (const QString& line : MemoLines(*window.form))
            shownAtBox.append(line.mid(line.indexOf(QStringLiteral(") - ")) + 4));
    };

    QTest::mouseClick(window.form->updates, Qt::LeftButton);

    QCOMPARE(window.fakes.errorBox.shown.size(), 1);
    QCOMPARE(shownAtBox,
             (QStringList{Utf8("Скачиваем файлы..."), window.destination + QStringLiteral("/Resources/KVT.ini")}));
}

void WindowLogTest::aMegabyteEntryEndsTheRunAtOnce_data()
{
    const QString backslashes(1'000'000, QLatin1Char('\\'));
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("status");
    QTest::newRow("leaving the destination")
        << backslashes + QStringLiteral("x.txt") << Utf8("Имя файла или папки недопустимо в этой системе");
    QTest::newRow("not on the server") << QStringLiteral("x") + backslashes + QStringLiteral("x.txt")
                                       << Utf8("Сервер ответил 404 (файл не найден)");
}

// A hostile manifest line of a megabyte: the run ends with the entry's
// failure line, the whole of it, and the status bar says why, at once.
void WindowLogTest::aMegabyteEntryEndsTheRunAtOnce()
{
    QFETCH(QString, entry);
    QFETCH(QString, status);
    LogWindow window;
    window.Serve({entry});
    QElapsedTimer took;
    took.start();

    QTest::mouseClick(window.form->updates, Qt::LeftButton);
    window.form->grab();  // the memo laid out and drawn

    // Far more than the run takes; only a hang comes near it.
    QVERIFY2(took.elapsed() < 20'000, qPrintable(QString::number(took.elapsed())));
    const QStringList lines = MemoLines(*window.form);
    QCOMPARE(lines.size(), 3);
    QString path = entry;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QVERIFY(lines.last().endsWith(Utf8(") - Ошибка при получении файла - ") + window.destination + QLatin1Char('/') +
                                  path));
    QCOMPARE(window.form->StatusPanel->text(), status);
    QVERIFY(window.form->updates->isEnabled());
    QVERIFY(window.fakes.errorBox.shown.isEmpty());
}

void WindowLogTest::aMegabyteDeepEntryEndsTheRunAtOnce_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("before");  // files listed before it
    QTest::newRow("half a million folders deep")
        << QString(QStringLiteral("x\\")).repeated(500'000) + QStringLiteral("x.txt") << 0;
    QTest::newRow("half a million \".\" folders, after files in flight")
        << QString(QStringLiteral(".\\")).repeated(500'000) + QStringLiteral("x.txt") << 3;
}

// A hostile manifest line of a megabyte that names a file half a million
// folders deep, served: the folders, which no system can make, are looked
// for in a few dozen steps rather than one for each, and the run ends at
// once with the folder's failure.
void WindowLogTest::aMegabyteDeepEntryEndsTheRunAtOnce()
{
    QFETCH(QString, entry);
    QFETCH(int, before);
    LogWindow window;
    // A look at each folder would take hours and gigabytes: past the limit
    // every folder counts as there, which ends such a walk, and the count
    // tells it.
    constexpr qsizetype kProbes = 300;
    window.fakes.fileSystem.directoryProbeLimit = kProbes;
    QStringList entries;
    for (int i = 0; i < before; ++i)
        entries.append(QStringLiteral("f%1.txt").arg(i));
    window.Serve(entries << entry);
    QString path = entry;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    window.http.files.insert_or_assign(path.toStdString(), std::string(1, 'x'));
    QElapsedTimer took;
    took.start();

    QTest::mouseClick(window.form->updates, Qt::LeftButton);
    window.form->grab();  // the memo laid out and drawn

    // Far more than the run takes; only a hang comes near it.
    QVERIFY2(took.elapsed() < 20'000, qPrintable(QString::number(took.elapsed())));
    const qsizetype probes = window.fakes.fileSystem.directoryProbes.size();
    QVERIFY2(probes < kProbes, qPrintable(QString::number(probes)));
    const QStringList lines = MemoLines(*window.form);
    QCOMPARE(lines.size(), 3 + before);
    QVERIFY(lines.last().endsWith(Utf8(") - Не могу создать директорию - ") + window.destination + QLatin1Char('/') +
                                  path.chopped(int(sizeof "/x.txt") - 1)));
    QCOMPARE(window.fakes.errorBox.shown.size(), 1);
    QCOMPARE(window.form->StatusPanel->text(), Utf8("Не удалось создать папку"));
    QVERIFY(window.form->updates->isEnabled());
    // Nothing of its folders is left.
    QDir destination(window.destination);
    QCOMPARE(destination.entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Resources")});
}

QTEST_MAIN(WindowLogTest)
#include "test_window_log.moc"
