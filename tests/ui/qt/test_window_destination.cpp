// What showing the window does with the product key: the branded texts, the
// proposed destination folder, the install-or-update captions, and choosing
// another folder.

#include "tests/ui/qt/window_fakes.h"
#include "ui/logic/branding.h"
#include "ui/qt/program_entry.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <QTreeView>

using namespace installer;
using namespace installer::qt;
using namespace installer::qt::test;

namespace {

void MakeFile(const QString& path)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
}

QStringList MemoLines(const TFormInstallProgram& form)
{
    return form.MemoInform->toPlainText().split(QLatin1Char('\n'));
}

const QString kInstallCaption = Utf8("Установка программы KVT");
const QString kUpdateCaption = Utf8("Обновление программы KVT");

}  // namespace

class WindowDestinationTest : public QObject {
    Q_OBJECT

private slots:
    void branding_data();
    void branding();
    void proposal_data();
    void proposal();
    void modeTest_data();
    void modeTest();
    void typingReRunsTheModeTest();
    void commandLineDestination();
    void folderChooser_data();
    void folderChooser();
    void folderDialog();
    void folderDialogStartsAtTheNearestExistingFolder_data();
    void folderDialogStartsAtTheNearestExistingFolder();
    void folderDialogConfirmedAndCancelled();
    void folderDialogSpeaksRussian();
    // Last: it sets the program's language for the rest of the process.
    void folderDialogTypesAndDatesInRussian();
};

void WindowDestinationTest::branding_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("word");  // lines 5 and 6
    QTest::addColumn<QString>("site");  // LabelSite, lines 7 and 13
    QTest::addColumn<QString>("mail");  // line 8
    QTest::addColumn<bool>("runAfterInstall");

    const QString site = Utf8(kDefaultSiteAddress);
    const QString mail = Utf8(kDefaultSupportEmail);
    const QString domain = mail.mid(mail.indexOf(QLatin1Char('@')));
    QCOMPARE(mail.left(mail.indexOf(QLatin1Char('@'))), QStringLiteral("krobit"));

    QTest::newRow("KVT") << "KVT"
                         << "KVT" << site << "KVT" + domain << false;
    QTest::newRow("Plom") << "Plom"
                          << "Plom" << site << "plom" + domain << false;
    QTest::newRow("Tavrik") << "Tavrik"
                            << "Tavrik" << Utf8(kTavrikSiteAddress) << Utf8(kTavrikSupportEmail) << true;
    QTest::newRow("lower-case kvt") << "kvt"
                                    << "kvt" << site << mail << false;
    QTest::newRow("lower-case tavrik") << "tavrik"
                                       << "tavrik" << site << mail << false;
    QTest::newRow("unknown key") << "Zed"
                                 << "Zed" << site << mail << false;
    QTest::newRow("empty key") << ""
                               << "" << site << mail << false;
}

void WindowDestinationTest::branding()
{
    QFETCH(QString, key);
    QFETCH(QString, word);
    QFETCH(QString, site);
    QFETCH(QString, mail);
    QFETCH(bool, runAfterInstall);
    FakeServices fakes;
    auto form = fakes.MakeForm(key.toLatin1().constData());
    form->show();

    QStringList expected = DesignIntroLines();
    expected[4] = Utf8("Программа ") + word + Utf8(" распространяется БЕСПЛАТНО!");
    expected[5] = Utf8("Программа ") + word +
                  Utf8(" может использоваться как в личных так и в коммерческих целях БЕСПЛАТНО!");
    expected[6] = Utf8("Обновление и поддержка программы находятся на сайте ") + site;
    expected[7] = Utf8("Все вопросы и пожелания отправляйте по почте ") + mail;
    expected[12] = Utf8("     Номера интернет-кошельков можно найти на сайте ") + site + QLatin1Char('.');
    QCOMPARE(MemoLines(*form), expected);
    QCOMPARE(form->LabelSite->text(), site);
    QCOMPARE(form->LabelSite->size(), form->LabelSite->sizeHint());
    QCOMPARE(form->CheckBoxRun->isChecked(), runAfterInstall);
    QCOMPARE(form->windowTitle(), Utf8("Установка программы ") + key);
}

void WindowDestinationTest::proposal_data()
{
    QTest::addColumn<QStringList>("folders");  // made under the roots: P: preferred, F: fallback
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("proposal");
    QTest::addColumn<QStringList>("modeProbes");  // in order
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("button");

    const QString install = Utf8("Установить");
    const QString update = Utf8("Обновить");
    const QStringList onPreferred{"P/KVT.exe", "P/Programs/KVT/KVT.exe"};
    const QStringList onFallback{"F/KVT.exe", "F/Programs/KVT/KVT.exe"};

    QTest::newRow("preferred has Programs")
        << QStringList{"P/Programs"} << QStringList{} << "P/Programs/KVT" << onPreferred << kInstallCaption << install;
    QTest::newRow("preferred has the product") << QStringList{} << QStringList{"P/Programs/KVT/KVT.exe"}
                                               << "P/Programs/KVT" << onPreferred << kUpdateCaption << update;
    QTest::newRow("preferred without Programs")
        << QStringList{} << QStringList{} << "F/Programs/KVT" << onFallback << kInstallCaption << install;
    QTest::newRow("preferred Programs is a file")
        << QStringList{} << QStringList{"P/Programs"} << "F/Programs/KVT" << onFallback << kInstallCaption << install;
    QTest::newRow("fallback has the product") << QStringList{} << QStringList{"F/Programs/KVT/KVT.exe"}
                                              << "F/Programs/KVT" << onFallback << kUpdateCaption << update;
    QTest::newRow("product at the bare root only")
        << QStringList{} << QStringList{"F/KVT.exe"} << "F/Programs/KVT" << onFallback << kInstallCaption << install;
}

void WindowDestinationTest::proposal()
{
    QFETCH(QStringList, folders);
    QFETCH(QStringList, files);
    QFETCH(QString, proposal);
    QFETCH(QStringList, modeProbes);
    QFETCH(QString, caption);
    QFETCH(QString, button);
    FakeServices fakes;
    const auto resolve = [&](QString path) {
        if (path.startsWith(QLatin1String("P/")))
            return path.replace(0, 1, fakes.Preferred());
        return path.replace(0, 1, fakes.Fallback());
    };
    for (const QString& folder : folders)
        QVERIFY(QDir().mkpath(resolve(folder)));
    for (const QString& file : files)
        MakeFile(resolve(file));
    QStringList expectedProbes;
    for (const QString& probe : modeProbes)
        expectedProbes.append(resolve(probe));

    auto form = fakes.MakeForm();
    // Branding comes first; the time is taken last, after the proposal.
    QString wordWhenProbed, folderWhenTimed;
    fakes.fileSystem.onFileExists = [&] {
        if (wordWhenProbed.isEmpty())
            wordWhenProbed = MemoLines(*form).value(4);
    };
    fakes.clock.onNow = [&] { folderWhenTimed = form->EditPathDest->text(); };
    form->show();

    QCOMPARE(form->EditPathDest->text(), resolve(proposal));
    QCOMPARE(fakes.fileSystem.directoryProbes, QStringList{fakes.Preferred() + "/Programs"});
    QCOMPARE(fakes.fileSystem.fileProbes, expectedProbes);
    QCOMPARE(form->windowTitle(), caption);
    QCOMPARE(form->updates->text(), button);
    QCOMPARE(wordWhenProbed, Utf8("Программа KVT распространяется БЕСПЛАТНО!"));
    QCOMPARE(folderWhenTimed, resolve(proposal));
    QCOMPARE(form->LastLogTime, fakes.clock.now);
    // Nothing is made on disk by proposing.
    if (files.isEmpty())
        QVERIFY(!QFileInfo::exists(resolve(proposal)));
    QVERIFY(fakes.errorBox.shown.isEmpty());
}

void WindowDestinationTest::modeTest_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("made");  // under the folder T: a file, or a folder when it ends in '/'
    QTest::addColumn<QString>("text");  // typed into the edit box
    QTest::addColumn<QString>("probe");
    QTest::addColumn<bool>("update");

    QTest::newRow("file KVT.exe") << "KVT"
                                  << "T/KVT.exe"
                                  << "T"
                                  << "T/KVT.exe" << true;
    QTest::newRow("folder named KVT.exe") << "KVT"
                                          << "T/KVT.exe/"
                                          << "T"
                                          << "T/KVT.exe" << false;
    QTest::newRow("trailing separator") << "KVT"
                                        << "T/KVT.exe"
                                        << "T/"
                                        << "T//KVT.exe" << true;
    QTest::newRow("empty text") << "KVT"
                                << "T/KVT.exe"
                                << ""
                                << "/KVT.exe" << false;
    QTest::newRow("missing folder") << "KVT"
                                    << ""
                                    << "T/missing"
                                    << "T/missing/KVT.exe" << false;
    QTest::newRow("other product in the folder") << "KVT"
                                                 << "T/Plom.exe"
                                                 << "T"
                                                 << "T/KVT.exe" << false;
    QTest::newRow("Cyrillic folder") << "KVT" << Utf8("T/Программы/KVT.exe") << Utf8("T/Программы")
                                     << Utf8("T/Программы/KVT.exe") << true;
    QTest::newRow("folder outside the code page")
        << "KVT" << Utf8("T/日本/KVT.exe") << Utf8("T/日本") << "T/?\?/KVT.exe" << false;
    QTest::newRow("key Plom") << "Plom"
                              << "T/Plom.exe"
                              << "T"
                              << "T/Plom.exe" << true;
}

void WindowDestinationTest::modeTest()
{
    QFETCH(QString, key);
    QFETCH(QString, made);
    QFETCH(QString, text);
    QFETCH(QString, probe);
    QFETCH(bool, update);
    FakeServices fakes;
    const auto resolve = [&](QString path) {
        return path.startsWith(QLatin1String("T")) ? path.replace(0, 1, fakes.Fallback()) : path;
    };
    if (made.endsWith(QLatin1Char('/')))
        QVERIFY(QDir().mkpath(resolve(made)));
    else if (!made.isEmpty())
        MakeFile(resolve(made));
    auto form = fakes.MakeForm(key.toLatin1().constData());
    form->show();
    fakes.fileSystem.fileProbes.clear();

    form->EditPathDest->setText(resolve(text));

    QCOMPARE(fakes.fileSystem.fileProbes, QStringList{resolve(probe)});
    const QString mode = update ? Utf8("Обновление ") : Utf8("Установка ");
    QCOMPARE(form->windowTitle(), mode + Utf8("программы ") + key);
    QCOMPARE(form->updates->text(), update ? Utf8("Обновить") : Utf8("Установить"));
    QCOMPARE(form->EditPathDest->text(), resolve(text));  // used as typed
}

// A destination from the command line is shown in place of the proposed
// one, and the captions follow it.
void WindowDestinationTest::commandLineDestination()
{
    FakeServices fakes;
    const QString given = fakes.Fallback() + Utf8("/Мои программы/KVT");
    MakeFile(given + "/KVT.exe");
    FormServices services = fakes.Services();
    services.destination = given.toStdU16String();
    TFormInstallProgram form(services);
    form.ProgramName = NarrowString("KVT");
    form.show();

    QCOMPARE(form.EditPathDest->text(), given);
    QVERIFY(fakes.fileSystem.directoryProbes.isEmpty());  // nothing proposed
    QCOMPARE(form.windowTitle(), Utf8("Обновление программы KVT"));
    QCOMPARE(form.updates->text(), Utf8("Обновить"));
}

void WindowDestinationTest::typingReRunsTheModeTest()
{
    FakeServices fakes;
    MakeFile(fakes.Fallback() + "/KVT.exe");
    auto form = fakes.MakeForm();
    form->show();
    form->EditPathDest->setText(fakes.Fallback() + "/");
    QCOMPARE(form->windowTitle(), kUpdateCaption);

    QTest::keyClick(form->EditPathDest, Qt::Key_End);
    QTest::keyClick(form->EditPathDest, Qt::Key_Backspace);
    QTest::keyClick(form->EditPathDest, Qt::Key_Backspace);
    QCOMPARE(form->windowTitle(), kInstallCaption);
    QCOMPARE(form->updates->text(), Utf8("Установить"));
    const QString last = fakes.Fallback().right(1);
    QTest::keyClicks(form->EditPathDest, last);
    QCOMPARE(form->EditPathDest->text(), fakes.Fallback());
    QCOMPARE(form->windowTitle(), kUpdateCaption);
    QCOMPARE(form->updates->text(), Utf8("Обновить"));
}

void WindowDestinationTest::folderChooser_data()
{
    QTest::addColumn<int>("answer");  // 0 cancel, 1 another folder, 2 the folder shown
    QTest::newRow("confirmed") << 1;
    QTest::newRow("cancelled") << 0;
    QTest::newRow("confirmed the same folder") << 2;
}

void WindowDestinationTest::folderChooser()
{
    QFETCH(int, answer);
    FakeServices fakes;
    const QString chosen = fakes.Fallback() + Utf8("/Другая папка/KVT");
    MakeFile(chosen + "/KVT.exe");
    auto form = fakes.MakeForm();
    form->show();
    const QString shown = form->EditPathDest->text();
    if (answer == 1)
        fakes.chooser.answer = chosen;
    else if (answer == 2)
        fakes.chooser.answer = shown;
    fakes.fileSystem.fileProbes.clear();
    QSignalSpy changes(form->EditPathDest, &QLineEdit::textChanged);

    QTest::mouseClick(form->SBOpenPathDest, Qt::LeftButton);

    QCOMPARE(fakes.chooser.calls.size(), std::size_t(1));
    QCOMPARE(fakes.chooser.calls[0].parent, form.get());
    QCOMPARE(fakes.chooser.calls[0].prompt, Utf8("Выберите директорию..."));
    QCOMPARE(fakes.chooser.calls[0].startFolder, shown);
    if (answer == 1) {
        QCOMPARE(form->EditPathDest->text(), chosen);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(fakes.fileSystem.fileProbes, QStringList{chosen + "/KVT.exe"});
        QCOMPARE(form->windowTitle(), kUpdateCaption);
        QCOMPARE(form->updates->text(), Utf8("Обновить"));
    } else {
        QCOMPARE(form->EditPathDest->text(), shown);
        QCOMPARE(changes.count(), 0);
        QVERIFY(fakes.fileSystem.fileProbes.isEmpty());
        QCOMPARE(form->windowTitle(), kInstallCaption);
    }
}

void WindowDestinationTest::folderDialog()
{
    QTemporaryDir existing;
    const QString prompt = Utf8("Выберите директорию...");
    const QString missing = existing.path() + "/missing";

    const auto opened = MakeFolderDialog(nullptr, prompt, existing.path());
    QCOMPARE(opened->fileMode(), QFileDialog::Directory);
    QVERIFY(opened->testOption(QFileDialog::ShowDirsOnly));
    QVERIFY(opened->testOption(QFileDialog::ReadOnly));  // no way to make a folder
    QCOMPARE(opened->directory().absolutePath(), QDir(existing.path()).absolutePath());
    QCOMPARE(opened->windowTitle(), prompt);
    QCOMPARE(opened->labelText(QFileDialog::LookIn), prompt);

    const auto dropped = MakeFolderDialog(nullptr, prompt, missing);
    QVERIFY(dropped->directory().absolutePath() != missing);
    QVERIFY(!QFileInfo::exists(missing));
}

void WindowDestinationTest::folderDialogStartsAtTheNearestExistingFolder_data()
{
    QTest::addColumn<QString>("start");     // below a temporary folder
    QTest::addColumn<QString>("expected");  // where the dialog opens, below the same folder
    QTest::newRow("existing folder") << "Programs"
                                     << "Programs";
    // The proposed folder is made by the install: on a first run it is missing.
    QTest::newRow("missing folder") << "Programs/KVT"
                                    << "Programs";
    QTest::newRow("missing folders") << "Programs/KVT/Sub/Deeper"
                                     << "Programs";
    QTest::newRow("trailing separator") << "Programs/KVT/"
                                        << "Programs";
    QTest::newRow("below a file") << "Programs/file.txt/KVT"
                                  << "Programs";
}

void WindowDestinationTest::folderDialogStartsAtTheNearestExistingFolder()
{
    QFETCH(QString, start);
    QFETCH(QString, expected);
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("Programs")));
    MakeFile(root.path() + "/Programs/file.txt");

    const auto dialog = MakeFolderDialog(nullptr, Utf8("Выберите директорию..."),
                                         QDir::toNativeSeparators(root.path() + "/" + start));
    QCOMPARE(dialog->directory().absolutePath(), QDir(root.path() + "/" + expected).absolutePath());
    QVERIFY(!QFileInfo::exists(root.path() + "/Programs/KVT"));  // nothing is made
}

void WindowDestinationTest::folderDialogConfirmedAndCancelled()
{
    QTemporaryDir start;
    DialogFolderChooser chooser;
    for (const bool confirm : {true, false}) {
        QString shownAt;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                poll.stop();
                shownAt = dialog->directory().absolutePath();
                QDialog* asDialog = dialog;  // accept() is protected in QFileDialog
                confirm ? asDialog->accept() : asDialog->reject();
            }
        });
        poll.start(10);
        const std::optional<QString> chosen = chooser.Choose(nullptr, Utf8("Выберите директорию..."), start.path());

        QCOMPARE(shownAt, QDir(start.path()).absolutePath());
        QCOMPARE(chosen.has_value(), confirm);
        if (confirm)
            QCOMPARE(QDir(*chosen).absolutePath(), QDir(start.path()).absolutePath());
    }
}

void WindowDestinationTest::folderDialogSpeaksRussian()
{
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_ru.qm"))
        QSKIP("Qt's Russian translation is not installed");
    QTranslator* translator = InstallQtTranslation(*qApp);
    QVERIFY(translator != nullptr);

    const auto dialog = MakeFolderDialog(nullptr, Utf8("Выберите директорию..."), QString());
    const QStringList texts{dialog->labelText(QFileDialog::FileName), dialog->labelText(QFileDialog::Accept),
                            dialog->labelText(QFileDialog::Reject)};
    QApplication::removeTranslator(translator);
    delete translator;
    // Qt's own texts, which stay English without the translation.
    QCOMPARE(texts, (QStringList{Utf8("Каталог:"), Utf8("&Выбрать"), Utf8("Отмена")}));
}

// Whatever the system's language (the tests run in the C locale), the
// chooser's folder type and dates come out in Russian.
void WindowDestinationTest::folderDialogTypesAndDatesInRussian()
{
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_ru.qm"))
        QSKIP("Qt's Russian translation is not installed");
    UseRussianLanguage(*qApp);
    QCOMPARE(QLocale().language(), QLocale::Russian);

    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("Programs")));
    const QDateTime modified = QFileInfo(root.path() + "/Programs").lastModified();
    const auto dialog = MakeFolderDialog(nullptr, Utf8("Выберите директорию..."), root.path());
    const auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    QVERIFY(view != nullptr);
    const auto cell = [&](int column) {
        const QAbstractItemModel* model = view->model();
        return model->rowCount(view->rootIndex()) == 1 ? model->index(0, column, view->rootIndex()).data().toString()
                                                       : QString();
    };
    QTRY_COMPARE(cell(0), QStringLiteral("Programs"));
    QTRY_COMPARE(cell(2), Utf8("Папка"));
    QCOMPARE(cell(3), QLocale(QLocale::Russian, QLocale::Russia).toString(modified, QLocale::ShortFormat));
}

QTEST_MAIN(WindowDestinationTest)
#include "test_window_destination.moc"
