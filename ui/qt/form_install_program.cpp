#include "ui/qt/form_install_program.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/logic/branding.h"
#include "engine/codepage.h"
#include "ui/qt/design_fonts.h"
#include "ui/qt/error_box.h"
#include "ui/qt/folder_chooser.h"
#include "ui/qt/folder_picture.h"
#include "ui/qt/held_input.h"
#include "ui/logic/intro_text.h"
#include "ui/qt/memo_text.h"
#include "ui/qt/qt_text.h"

namespace installer::qt {

namespace {

// The client area of the design.
constexpr int kDesignWidth = 644;
constexpr int kDesignHeight = 341;

QString Text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

void SetTextColour(QWidget& widget, const QColor& colour)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, colour);
    widget.setPalette(palette);
}

// A label that acts as a link: hand cursor, a hint, and mouse moves reported
// without a button held, for the hover colours.
void MakeLink(QLabel& label, const QString& hint)
{
    label.setTextFormat(Qt::PlainText);
    label.setCursor(Qt::PointingHandCursor);
    label.setToolTip(hint);
    label.setMouseTracking(true);
    label.adjustSize();  // sized to its caption
}

LogicServices LogicServicesOf(const FormServices& services)
{
    return {services.shell, services.fileSystem, services.clock, services.http, services.roots};
}

}  // namespace

TFormInstallProgram::TFormInstallProgram(const FormServices& services, QWidget* parent)
    : QWidget(parent),
      services_(services),
      logic_(std::make_unique<FormLogic>(static_cast<FormView&>(*this), LogicServicesOf(services))),
      LastLogTime(logic_->LastLogTime),
      ProgramName(logic_->ProgramName)
{
    BuildDesign();
    ConnectEvents();
    heldInput_ = new HeldInput(*this, *zelvar);
}

TFormInstallProgram::~TFormInstallProgram() = default;

void TFormInstallProgram::BuildDesign()
{
    setObjectName(QStringLiteral("FormInstallProgram"));
    setWindowTitle(QStringLiteral("FormInstallProgram"));
    // The window's own colour is the platform palette's window colour, which
    // is its button-face colour.
    setFont(DesignFont(QStringLiteral("Tahoma"), 8));
    // The limit applies to the client area here: 644 x 341 is what the
    // design's outer minimum of 660 x 380 leaves inside its frame.
    setMinimumSize(kDesignWidth, kDesignHeight);
    resize(kDesignWidth, kDesignHeight);

    PanelTop = new QFrame(this);
    PanelTop->setObjectName(QStringLiteral("PanelTop"));
    // A raised outer bevel around a lowered inner one.
    PanelTop->setFrameStyle(QFrame::Box | QFrame::Raised);
    PanelTop->setLineWidth(1);
    PanelTop->setMidLineWidth(0);
    PanelTop->setFixedHeight(57);

    Label1 = new QLabel(Text("Каталог установки:"), PanelTop);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(16, 12);
    MakeLink(*Label1, Text("Открыть каталог"));

    EditPathDest = new QLineEdit(QStringLiteral("EditPathDest"), PanelTop);
    EditPathDest->setObjectName(QStringLiteral("EditPathDest"));
    EditPathDest->setGeometry(124, 9, 320, 21);

    // Anchored left and top like its neighbours, so that a wider window never
    // moves it over the two buttons.
    SBOpenPathDest = new QToolButton(PanelTop);
    SBOpenPathDest->setObjectName(QStringLiteral("SBOpenPathDest"));
    SBOpenPathDest->setGeometry(452, 9, 32, 21);
    SBOpenPathDest->setIcon(QIcon(FolderTreePicture()));
    SBOpenPathDest->setIconSize(QSize(16, 16));
    SBOpenPathDest->setFocusPolicy(Qt::NoFocus);

    updates = new QPushButton(Text("Установить"), PanelTop);
    updates->setObjectName(QStringLiteral("updates"));
    updates->setGeometry(491, 9, 70, 21);
    updates->setToolTip(Text("Скачать файлы с сайта"));

    zelvar = new QPushButton(Text("Отмена"), PanelTop);
    zelvar->setObjectName(QStringLiteral("zelvar"));
    zelvar->setGeometry(565, 9, 70, 21);

    // No default button: Enter presses nothing, and Esc is not bound either.
    for (QPushButton* button : {updates, zelvar}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    LabelSite = new QLabel(ToQString(DesignedAddresses().siteAddress), PanelTop);
    LabelSite->setObjectName(QStringLiteral("LabelSite"));
    LabelSite->setFont(DesignFont(QStringLiteral("Tahoma"), 8, true));
    LabelSite->move(16, 38);
    MakeLink(*LabelSite, Text("Перейти на сайт разработчика"));

    CheckBoxRun = new QCheckBox(Text("Запустить программу после установки"), PanelTop);
    CheckBoxRun->setObjectName(QStringLiteral("CheckBoxRun"));
    CheckBoxRun->setGeometry(417, 36, 217, 14);
    CheckBoxRun->setFont(DesignFont(QStringLiteral("MS Sans Serif"), 8));
    SetTextColour(*CheckBoxRun, Qt::black);

    MemoInform = new QPlainTextEdit(this);
    MemoInform->setObjectName(QStringLiteral("MemoInform"));
    MemoInform->setFont(DesignFont(QStringLiteral("Courier New"), 9));
    // Both scroll bars; long lines run on to the right instead of wrapping.
    MemoInform->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoInform->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoInform->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves on to the next control rather than into the text.
    MemoInform->setTabChangesFocus(true);
    qt::SetMemoText(*MemoInform, ToUtf16(IntroText(DesignedAddresses().siteAddress, DesignedAddresses().supportEmail)));

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(19);
    auto* statusPanel = new QLabel(StatusBar1);
    statusPanel->setObjectName(QStringLiteral("StatusPanel"));
    statusPanel->setFixedWidth(500);
    StatusBar1->addWidget(statusPanel);

    // The panel along the top, the status bar along the bottom, the memo
    // taking all the space between them.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(PanelTop);
    layout->addWidget(MemoInform, 1);
    layout->addWidget(StatusBar1);

    setTabOrder(EditPathDest, updates);
    setTabOrder(updates, zelvar);
    setTabOrder(zelvar, CheckBoxRun);
    setTabOrder(CheckBoxRun, MemoInform);
    EditPathDest->setFocus();

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

void TFormInstallProgram::ConnectEvents()
{
    connect(SBOpenPathDest, &QToolButton::clicked, this,
            [this] { Dispatch(&TFormInstallProgram::SBOpenPathDestClick, SBOpenPathDest); });
    connect(zelvar, &QPushButton::clicked, this, [this] { Dispatch(&TFormInstallProgram::zelvarClick, zelvar); });
    connect(updates, &QPushButton::clicked, this, [this] { Dispatch(&TFormInstallProgram::updatesClick, updates); });
    connect(EditPathDest, &QLineEdit::textChanged, this,
            [this] { Dispatch(&TFormInstallProgram::EditPathDestChange, EditPathDest); });
    // Clicks and hovering of the two link labels arrive through eventFilter.
    Label1->installEventFilter(this);
    LabelSite->installEventFilter(this);
}

void TFormInstallProgram::Dispatch(Handler handler, QObject* sender)
{
    logic_->Dispatch([this, handler, sender] { (this->*handler)(sender); });
}

void TFormInstallProgram::closeEvent(QCloseEvent* event)
{
    if (!logic_->CloseQuery()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TFormInstallProgram::showEvent(QShowEvent* event)
{
    // Sent just before the window appears; the window system's own show
    // events (restoring a minimised window) are not the form being shown.
    if (!event->spontaneous())
        Dispatch(&TFormInstallProgram::FormShow, this);
    QWidget::showEvent(event);
}

bool TFormInstallProgram::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != Label1 && watched != LabelSite)
        return QWidget::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::MouseMove:
        Dispatch(&TFormInstallProgram::Label1MouseMove, watched);
        break;
    case QEvent::Leave:
        Dispatch(&TFormInstallProgram::Label1MouseLeave, watched);
        break;
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            pressedLabel_ = watched;
        break;
    case QEvent::MouseButtonRelease: {
        // A click: pressed and released with the left button on the same label.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const bool clicked = mouse->button() == Qt::LeftButton && pressedLabel_ == watched &&
                             static_cast<QWidget*>(watched)->rect().contains(mouse->position().toPoint());
        pressedLabel_ = nullptr;
        if (clicked)
            Dispatch(watched == Label1 ? &TFormInstallProgram::Label1Click : &TFormInstallProgram::LabelSiteClick,
                     watched);
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void TFormInstallProgram::FormShow(QObject* /*Sender*/)
{
    logic_->FormShow();
}

void TFormInstallProgram::EditPathDestChange(QObject* /*Sender*/)
{
    logic_->EditPathDestChange();
}

void TFormInstallProgram::SBOpenPathDestClick(QObject* /*Sender*/)
{
    logic_->SBOpenPathDestClick();
}

void TFormInstallProgram::zelvarClick(QObject* /*Sender*/)
{
    logic_->zelvarClick();
}

void TFormInstallProgram::updatesClick(QObject* /*Sender*/)
{
    logic_->updatesClick();
}

void TFormInstallProgram::Label1Click(QObject* /*Sender*/)
{
    logic_->Label1Click();
}

void TFormInstallProgram::LabelSiteClick(QObject* /*Sender*/)
{
    logic_->LabelSiteClick();
}

void TFormInstallProgram::Label1MouseMove(QObject* Sender)
{
    logic_->Label1MouseMove(Sender == LabelSite ? FormLink::kSite : FormLink::kFolder);
}

void TFormInstallProgram::Label1MouseLeave(QObject* Sender)
{
    logic_->Label1MouseLeave(Sender == LabelSite ? FormLink::kSite : FormLink::kFolder);
}

std::u16string TFormInstallProgram::Caption() const
{
    return windowTitle().toStdU16String();
}

void TFormInstallProgram::SetCaption(const std::u16string& caption)
{
    setWindowTitle(QString::fromStdU16String(caption));
}

std::u16string TFormInstallProgram::DestinationText() const
{
    return EditPathDest->text().toStdU16String();
}

void TFormInstallProgram::SetDestinationText(const std::u16string& text)
{
    EditPathDest->setText(QString::fromStdU16String(text));  // textChanged runs EditPathDestChange
}

void TFormInstallProgram::SetInstallCaption(const std::u16string& caption)
{
    updates->setText(QString::fromStdU16String(caption));
}

void TFormInstallProgram::SetCancelCaption(const std::u16string& caption)
{
    zelvar->setText(QString::fromStdU16String(caption));
}

std::u16string TFormInstallProgram::SiteAddress() const
{
    return LabelSite->text().toStdU16String();
}

void TFormInstallProgram::SetSiteAddress(const std::u16string& address)
{
    LabelSite->setText(QString::fromStdU16String(address));
    LabelSite->adjustSize();  // the label is sized to its caption
}

bool TFormInstallProgram::RunAfterInstall() const
{
    return CheckBoxRun->isChecked();
}

void TFormInstallProgram::SetRunAfterInstall(bool checked)
{
    CheckBoxRun->setChecked(checked);
}

void TFormInstallProgram::SetLinkColour(FormLink label, Colour colour)
{
    SetTextColour(label == FormLink::kSite ? *LabelSite : *Label1, QColor(colour.red, colour.green, colour.blue));
}

std::u16string TFormInstallProgram::MemoText() const
{
    return qt::MemoText(*MemoInform);
}

void TFormInstallProgram::SetMemoText(const std::u16string& text)
{
    qt::SetMemoText(*MemoInform, text);
}

int TFormInstallProgram::MemoLineCount() const
{
    return qt::MemoLineCount(*MemoInform);
}

void TFormInstallProgram::ClearMemo()
{
    MemoInform->clear();
}

void TFormInstallProgram::AppendMemoLines(const std::vector<std::u16string>& lines)
{
    qt::AppendMemoLines(*MemoInform, lines);
}

std::optional<std::u16string> TFormInstallProgram::ChooseFolder(const std::u16string& prompt,
                                                                const std::u16string& startFolder)
{
    const std::optional<QString> folder =
        services_.folderChooser.Choose(this, QString::fromStdU16String(prompt), QString::fromStdU16String(startFolder));
    if (!folder)
        return std::nullopt;
    return folder->toStdU16String();
}

void TFormInstallProgram::ShowError(const std::u16string& message)
{
    services_.errorBox.Show(QString::fromStdU16String(message));
}

void TFormInstallProgram::ProcessMessages()
{
    heldInput_->Deliver();
    QCoreApplication::processEvents();
}

void TFormInstallProgram::ProcessMessagesDuringTransfer()
{
    heldInput_->ProcessEventsDuringTransfer();
}

void TFormInstallProgram::DeliverHeldInput()
{
    heldInput_->Deliver();
}

void TFormInstallProgram::DropHeldInput()
{
    heldInput_->Drop();
}

void TFormInstallProgram::Close()
{
    close();
}

}  // namespace installer::qt
