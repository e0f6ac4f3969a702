// The window as designed: its controls, their places, texts, hints, fonts,
// colours and keyboard order, and the caption the user first sees. The values
// are the design's own, checked both in the window and in the design table
// that the window is built from.

#include "tests/ui/qt/window_fakes.h"
#include "ui/logic/design.h"
#include "ui/qt/design_fonts.h"
#include "ui/qt/folder_picture.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <QWindow>

using namespace installer;
using namespace installer::qt;
using namespace installer::qt::test;

namespace {

QWidget* Control(TFormInstallProgram& form, const QString& name)
{
    return name == QLatin1String("FormInstallProgram") ? &form : form.findChild<QWidget*>(name);
}

// The design table's entry of a control; nullptr when it has none.
const ControlDesign* TableEntry(const QString& name)
{
    for (const ControlDesign& design : ControlDesigns()) {
        if (name == QLatin1String(design.name))
            return &design;
    }
    return nullptr;
}

QString TableText(FormControl control) { return QString::fromStdU16String(DesignOf(control).text); }

// The names of the table's controls that have a property.
QStringList TableNames(const std::function<bool(const ControlDesign&)>& has)
{
    QStringList names;
    for (const ControlDesign& design : ControlDesigns()) {
        if (has(design))
            names.append(QString::fromLatin1(design.name));
    }
    return names;
}

// Records the native window's caption whenever it becomes visible or is exposed.
class CaptionWatcher : public QObject {
public:
    QStringList seen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::Expose)
            seen.append(static_cast<QWindow*>(watched)->title());
        return false;
    }
};

}  // namespace

// A style whose check box indicator is wider than its base style's, as
// another desktop's style may draw it.
class WideIndicatorStyle : public QProxyStyle {
public:
    explicit WideIndicatorStyle(const QString& base) : QProxyStyle(base) {}
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        const int value = QProxyStyle::pixelMetric(metric, option, widget);
        return metric == PM_IndicatorWidth ? value + 24 : value;
    }
};

// A check box with a caption as a style draws it, in a font, at a size.
QImage DrawnCheckBox(QStyle* style, const QString& caption, const QFont& font, int width, int height)
{
    QCheckBox box(caption);
    box.setStyle(style);
    box.setFont(font);
    box.resize(width, height);
    return box.grab().toImage();
}

// Whether a check box of a width shows its whole caption in a font: drawn
// three times as wide it has nothing to the right of that width, and at that
// width it looks the same as the wide one's part there (nothing clipped).
bool ShowsWholeCaption(QStyle* style, const QString& caption, const QFont& font, int width, int height)
{
    const QImage narrow = DrawnCheckBox(style, caption, font, width, height);
    const QImage whole = DrawnCheckBox(style, caption, font, 3 * width, height);
    const QRgb background = whole.pixel(whole.width() - 1, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < whole.width(); ++x) {
            if (x >= width ? whole.pixel(x, y) != background : whole.pixel(x, y) != narrow.pixel(x, y))
                return false;
        }
    }
    return true;
}

class WindowDesignTest : public QObject {
    Q_OBJECT

private slots:
    void windowInTheTable();
    void controlPlaces_data();
    void controlPlaces();
    void designTexts();
    void hintsOnlyOnTheLinksAndTheInstallButton();
    void fonts_data();
    void fonts();
    void checkBoxShowsItsWholeCaption_data();
    void checkBoxShowsItsWholeCaption();
    void colours();
    void tabOrderAndFocus();
    void designCaptionIsNeverShown();
    void resizingKeepsPlacesAndMinimum();
    void enterAndEscapePressNoButton();
    void folderPicture();
};

void WindowDesignTest::windowInTheTable()
{
    const FormDesign& design = WindowDesign();
    QCOMPARE(QString::fromLatin1(design.name), QStringLiteral("FormInstallProgram"));
    QCOMPARE(QString::fromStdU16String(design.caption), QStringLiteral("FormInstallProgram"));
    QCOMPARE(QSize(design.clientWidth, design.clientHeight), QSize(644, 341));
    QCOMPARE(QSize(design.minOuterWidth, design.minOuterHeight), QSize(660, 380));
    QCOMPARE(QString::fromStdU16String(design.font.face), QStringLiteral("Tahoma"));
    QCOMPARE(design.font.points, 8);
    QCOMPARE(design.font.bold, false);
    QCOMPARE(design.statusPanelWidth, 500);
    // One entry for each control, in the order of FormControl.
    QCOMPARE(ControlDesigns().size(), std::size_t(10));
    for (std::size_t i = 0; i < ControlDesigns().size(); ++i)
        QCOMPARE(static_cast<std::size_t>(ControlDesigns()[i].id), i);
}

void WindowDesignTest::controlPlaces_data()
{
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");  // width or height -1: sized to its text

    QTest::newRow("PanelTop") << "FormInstallProgram" << QRect(0, 0, 644, 57);
    QTest::newRow("Label1") << "PanelTop" << QRect(16, 12, -1, -1);
    QTest::newRow("EditPathDest") << "PanelTop" << QRect(124, 9, 320, 21);
    QTest::newRow("SBOpenPathDest") << "PanelTop" << QRect(452, 9, 32, 21);
    QTest::newRow("updates") << "PanelTop" << QRect(491, 9, 70, 21);
    QTest::newRow("zelvar") << "PanelTop" << QRect(565, 9, 70, 21);
    QTest::newRow("LabelSite") << "PanelTop" << QRect(16, 38, -1, -1);
    QTest::newRow("CheckBoxRun") << "PanelTop" << QRect(417, 36, 217, 14);
    QTest::newRow("MemoInform") << "FormInstallProgram" << QRect(0, 57, 644, 265);
    QTest::newRow("StatusBar1") << "FormInstallProgram" << QRect(0, 322, 644, 19);
}

void WindowDesignTest::controlPlaces()
{
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    FakeServices fakes;
    auto form = fakes.MakeForm();
    form->show();

    QCOMPARE(form->size(), QSize(644, 341));
    QWidget* control = Control(*form, QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(control != nullptr);
    QCOMPARE(control->parentWidget(), Control(*form, parent));
    QVERIFY(control->isVisible());
    QCOMPARE(control->pos(), geometry.topLeft());
    if (geometry.width() < 0)
        QCOMPARE(control->size(), control->sizeHint());
    else
        QCOMPARE(control->size(), geometry.size());

    // The design table gives the same parent and place.
    const ControlDesign* design = TableEntry(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(design != nullptr);
    QCOMPARE(QString::fromLatin1(design->parent ? DesignOf(*design->parent).name : WindowDesign().name), parent);
    QCOMPARE(QPoint(design->place.left, design->place.top), geometry.topLeft());
    QCOMPARE(design->place.SizedToText(), geometry.width() < 0);
    if (geometry.width() >= 0)
        QCOMPARE(QSize(design->place.width, design->place.height), geometry.size());
}

void WindowDesignTest::designTexts()
{
    FakeServices fakes;
    auto form = fakes.MakeForm();

    QCOMPARE(form->objectName(), QStringLiteral("FormInstallProgram"));
    QCOMPARE(form->windowTitle(), QStringLiteral("FormInstallProgram"));
    QVERIFY(!form->isVisible());
    QCOMPARE(form->LastLogTime, 0.0);
    QCOMPARE(form->Label1->text(), Utf8("Каталог установки:"));
    QCOMPARE(form->EditPathDest->text(), QStringLiteral("EditPathDest"));
    QCOMPARE(form->updates->text(), Utf8("Установить"));
    QCOMPARE(form->zelvar->text(), Utf8("Отмена"));
    QCOMPARE(form->LabelSite->text(), Utf8(kDefaultSiteAddress));
    QVERIFY(form->LabelSite->text().startsWith(QLatin1String("www.")));
    QCOMPARE(form->CheckBoxRun->text(), Utf8("Запустить программу после установки"));
    QVERIFY(!form->CheckBoxRun->isChecked());
    QVERIFY(form->SBOpenPathDest->text().isEmpty());
    QVERIFY(!form->SBOpenPathDest->icon().isNull());
    QCOMPARE(form->MemoInform->toPlainText().split(QLatin1Char('\n')), DesignIntroLines());

    // The design table holds the same texts.
    QCOMPARE(TableText(FormControl::kLabel1), Utf8("Каталог установки:"));
    QCOMPARE(TableText(FormControl::kEditPathDest), QStringLiteral("EditPathDest"));
    QCOMPARE(TableText(FormControl::kUpdates), Utf8("Установить"));
    QCOMPARE(TableText(FormControl::kZelvar), Utf8("Отмена"));
    QCOMPARE(TableText(FormControl::kLabelSite), Utf8(kDefaultSiteAddress));
    QCOMPARE(TableText(FormControl::kCheckBoxRun), Utf8("Запустить программу после установки"));
    QCOMPARE(TableText(FormControl::kMemoInform).split(QStringLiteral("\r\n")), DesignIntroLines());
    QCOMPARE(TableNames([](const ControlDesign& design) { return !design.text.empty(); }),
             (QStringList{"Label1", "EditPathDest", "updates", "zelvar", "LabelSite", "CheckBoxRun", "MemoInform"}));

    // The memo: editable, no wrapping, both scroll bars.
    QVERIFY(!form->MemoInform->isReadOnly());
    QCOMPARE(form->MemoInform->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(form->MemoInform->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(form->MemoInform->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    // The status bar: one empty panel 500 pixels wide, empty after showing too.
    form->show();
    const QList<QLabel*> panels = form->StatusBar1->findChildren<QLabel*>();
    QCOMPARE(panels.size(), 1);
    QCOMPARE(panels.front()->width(), 500);
    QVERIFY(panels.front()->text().isEmpty());
    QVERIFY(form->StatusBar1->currentMessage().isEmpty());
}

void WindowDesignTest::hintsOnlyOnTheLinksAndTheInstallButton()
{
    FakeServices fakes;
    auto form = fakes.MakeForm();

    QMap<QString, QString> hints;
    QList<QWidget*> widgets = form->findChildren<QWidget*>();
    widgets.append(form.get());
    for (const QWidget* widget : std::as_const(widgets)) {
        if (!widget->toolTip().isEmpty())
            hints.insert(widget->objectName(), widget->toolTip());
    }
    const QMap<QString, QString> expected{
        {QStringLiteral("Label1"), Utf8("Открыть каталог")},
        {QStringLiteral("LabelSite"), Utf8("Перейти на сайт разработчика")},
        {QStringLiteral("updates"), Utf8("Скачать файлы с сайта")},
    };
    QCOMPARE(hints, expected);
    QCOMPARE(form->Label1->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(form->LabelSite->cursor().shape(), Qt::PointingHandCursor);

    // The design table gives the same hints, and the same two links.
    QMap<QString, QString> tableHints;
    for (const ControlDesign& design : ControlDesigns()) {
        if (!design.hint.empty())
            tableHints.insert(QString::fromLatin1(design.name), QString::fromStdU16String(design.hint));
    }
    QCOMPARE(tableHints, expected);
    QCOMPARE(TableNames([](const ControlDesign& design) { return design.link; }), (QStringList{"Label1", "LabelSite"}));
}

void WindowDesignTest::fonts_data()
{
    QTest::addColumn<QString>("face");    // the design's
    QTest::addColumn<QString>("family");  // asked for and used
    QTest::addColumn<int>("pointSize");
    QTest::addColumn<bool>("bold");

    const QString tahoma = QStringLiteral("Tahoma");
    const QString sans = QStringLiteral("Liberation Sans");
    QTest::newRow("FormInstallProgram") << tahoma << sans << 8 << false;
    QTest::newRow("Label1") << tahoma << sans << 8 << false;
    QTest::newRow("EditPathDest") << tahoma << sans << 8 << false;
    QTest::newRow("updates") << tahoma << sans << 8 << false;
    QTest::newRow("zelvar") << tahoma << sans << 8 << false;
    QTest::newRow("LabelSite") << tahoma << sans << 8 << true;
    QTest::newRow("CheckBoxRun") << QStringLiteral("MS Sans Serif") << sans << 8 << false;
    QTest::newRow("MemoInform") << QStringLiteral("Courier New") << QStringLiteral("Liberation Mono") << 9 << false;
}

void WindowDesignTest::fonts()
{
    QFETCH(QString, face);
    QFETCH(QString, family);
    QFETCH(int, pointSize);
    QFETCH(bool, bold);
    FakeServices fakes;
    auto form = fakes.MakeForm();

    const QWidget* control = Control(*form, QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(control != nullptr);
    // Only the Liberation family is asked for, whatever else is installed.
    QCOMPARE(control->font().families(), QStringList{family});
    const QFontInfo used(control->font());
    QCOMPARE(used.family(), family);
    QCOMPARE(used.pointSize(), pointSize);
    QCOMPARE(used.bold(), bold);
    QCOMPARE(used.italic(), false);
    // The texts are Russian.
    QVERIFY(QFontDatabase::writingSystems(used.family()).contains(QFontDatabase::Cyrillic));

    // The design table gives the same font: the control's own, else the window's.
    const ControlDesign* design = TableEntry(QString::fromLatin1(QTest::currentDataTag()));
    const FontDesign font = design != nullptr && design->font ? *design->font : WindowDesign().font;
    QCOMPARE(QString::fromStdU16String(font.face), face);
    QCOMPARE(font.points, pointSize);
    QCOMPARE(font.bold, bold);
}

void WindowDesignTest::checkBoxShowsItsWholeCaption_data()
{
    QTest::addColumn<bool>("wideIndicator");
    QTest::newRow("this style") << false;
    QTest::newRow("a wider indicator") << true;
}

// The check box shows its whole caption as its style draws it: in the
// design's font where that fits, else in the largest pixel size of that font
// that does.
void WindowDesignTest::checkBoxShowsItsWholeCaption()
{
    QFETCH(bool, wideIndicator);
    const QString base = QApplication::style()->name();
    if (wideIndicator)
        QApplication::setStyle(new WideIndicatorStyle(base));
    const auto restore = qScopeGuard([&] {
        if (wideIndicator)
            QApplication::setStyle(base);
    });
    FakeServices fakes;
    auto form = fakes.MakeForm();
    const QCheckBox& box = *form->CheckBoxRun;
    const ControlDesign& design = DesignOf(FormControl::kCheckBoxRun);
    QCOMPARE(box.geometry(), QRect(417, 36, design.place.width, design.place.height));
    QVERIFY(ShowsWholeCaption(box.style(), box.text(), box.font(), design.place.width, design.place.height));

    const QFont designed = DesignFont(*design.font);
    QCOMPARE(QFontInfo(box.font()).family(), QFontInfo(designed).family());
    QCOMPARE(box.font().bold(), false);
    if (!wideIndicator) {
        QCOMPARE(box.font(), designed);  // it fits at the design's size
        return;
    }
    const int shown = QFontInfo(box.font()).pixelSize();
    QVERIFY2(shown < QFontInfo(designed).pixelSize(), "the wider indicator leaves less room");
    QVERIFY(shown > 1);
    // Smaller only where needed: one pixel larger it would be cut.
    QFont larger = box.font();
    larger.setPixelSize(shown + 1);
    QVERIFY(!ShowsWholeCaption(box.style(), box.text(), larger, design.place.width, design.place.height));
}

void WindowDesignTest::colours()
{
    FakeServices fakes;
    auto form = fakes.MakeForm();
    const QColor windowText = form->palette().color(QPalette::WindowText);

    for (QLabel* label : {form->Label1, form->LabelSite})
        QCOMPARE(label->palette().color(label->foregroundRole()), windowText);
    QCOMPARE(form->CheckBoxRun->palette().color(form->CheckBoxRun->foregroundRole()), QColor(Qt::black));
    QCOMPARE(form->palette().color(QPalette::Window), form->palette().color(QPalette::Button));

    // In the design table only the check box has a text colour of its own: black.
    QCOMPARE(TableNames([](const ControlDesign& design) { return design.textColour.has_value(); }),
             QStringList{"CheckBoxRun"});
    const Colour black = *DesignOf(FormControl::kCheckBoxRun).textColour;
    QCOMPARE(QColor(black.red, black.green, black.blue), QColor(Qt::black));
}

void WindowDesignTest::tabOrderAndFocus()
{
    FakeServices fakes;
    auto form = fakes.MakeForm();
    form->show();

    QStringList order;
    QWidget* widget = form->EditPathDest;
    do {
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(form.get()) && widget->isEnabled())
            order.append(widget->objectName());
        widget = widget->nextInFocusChain();
    } while (widget != form->EditPathDest && order.size() < 50);

    QCOMPARE(order, (QStringList{"EditPathDest", "updates", "zelvar", "CheckBoxRun", "MemoInform"}));
    QCOMPARE(TableNames([](const ControlDesign& design) { return design.tabStop; }), order);
    QVERIFY(form->MemoInform->tabChangesFocus());
    for (QWidget* none : {static_cast<QWidget*>(form->Label1), static_cast<QWidget*>(form->LabelSite),
                          static_cast<QWidget*>(form->SBOpenPathDest)})
        QCOMPARE(none->focusPolicy(), Qt::NoFocus);
}

void WindowDesignTest::designCaptionIsNeverShown()
{
    FakeServices fakes;
    auto form = fakes.MakeForm();
    form->winId();  // the native window, so that its showing can be watched
    CaptionWatcher watcher;
    form->windowHandle()->installEventFilter(&watcher);

    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    QVERIFY(!watcher.seen.isEmpty());
    for (const QString& caption : std::as_const(watcher.seen))
        QCOMPARE(caption, Utf8("Установка программы KVT"));
    QCOMPARE(form->windowTitle(), Utf8("Установка программы KVT"));
    QCOMPARE(form->updates->text(), Utf8("Установить"));
}

void WindowDesignTest::resizingKeepsPlacesAndMinimum()
{
    FakeServices fakes;
    auto form = fakes.MakeForm();
    form->show();

    form->resize(900, 500);
    QCOMPARE(form->PanelTop->geometry(), QRect(0, 0, 900, 57));
    QCOMPARE(form->MemoInform->geometry(), QRect(0, 57, 900, 500 - 57 - 19));
    QCOMPARE(form->StatusBar1->geometry(), QRect(0, 500 - 19, 900, 19));
    QCOMPARE(form->EditPathDest->geometry(), QRect(124, 9, 320, 21));
    QCOMPARE(form->zelvar->geometry(), QRect(565, 9, 70, 21));
    QCOMPARE(form->CheckBoxRun->geometry(), QRect(417, 36, 217, 14));

    // The client area never gets smaller than the design's.
    form->resize(300, 200);
    QCOMPARE(form->size(), QSize(644, 341));
    QCOMPARE(form->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

void WindowDesignTest::enterAndEscapePressNoButton()
{
    FakeServices fakes;
    auto form = fakes.MakeForm();
    form->show();
    QSignalSpy installs(form->updates, &QPushButton::clicked);
    QSignalSpy cancels(form->zelvar, &QPushButton::clicked);

    for (QWidget* target : {static_cast<QWidget*>(form.get()), static_cast<QWidget*>(form->EditPathDest)}) {
        QTest::keyClick(target, Qt::Key_Return);
        QTest::keyClick(target, Qt::Key_Enter);
        QTest::keyClick(target, Qt::Key_Escape);
    }
    QCOMPARE(installs.count(), 0);
    QCOMPARE(cancels.count(), 0);
    QVERIFY(form->isVisible());
}

void WindowDesignTest::folderPicture()
{
    const QImage picture = FolderTreePicture().toImage();
    QCOMPARE(picture.size(), QSize(16, 16));
    const QRgb black = qRgb(0, 0, 0);
    const QRgb yellow = qRgb(255, 255, 0);
    // Purple background is see-through; the outlines and folders are not.
    for (const QPoint transparent : {QPoint(0, 0), QPoint(0, 15), QPoint(15, 15), QPoint(15, 0)})
        QCOMPARE(qAlpha(picture.pixel(transparent)), 0);
    QCOMPARE(picture.pixel(1, 0), black);
    QCOMPARE(picture.pixel(1, 1), yellow);
    QCOMPARE(picture.pixel(1, 15), black);
    QCOMPARE(picture.pixel(6, 7), yellow);
    QCOMPARE(picture.pixel(14, 13), black);
    QCOMPARE(qAlpha(picture.pixel(15, 13)), 0);
}

QTEST_MAIN(WindowDesignTest)
#include "test_window_design.moc"
