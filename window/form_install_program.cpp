#include "form_install_program.h"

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

#include "branding.h"
#include "build_config.h"
#include "clock.h"
#include "codepage.h"
#include "activity_log.h"
#include "curl_transfer.h"
#include "downloader.h"
#include "design_fonts.h"
#include "file_system.h"
#include "folder_chooser.h"
#include "folder_picture.h"
#include "guard.h"
#include "intro_text.h"
#include "memo_text.h"
#include "paths.h"
#include "qt_text.h"
#include "shell.h"

namespace installer {

namespace {

// The client area of the design.
constexpr int kDesignWidth = 644;
constexpr int kDesignHeight = 341;

// The addresses the window is designed with, which branding searches for.
SiteAndMailbox DesignedAddresses()
{
    return {Ansi(kDefaultSiteAddress), Ansi(kDefaultSupportEmail)};
}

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

}  // namespace

TFormInstallProgram::TFormInstallProgram(const FormServices& services, QWidget* parent)
    : QWidget(parent), services_(services)
{
    if (!services_.http) {
        ownHttp_ = std::make_unique<CurlTransfer>();
        services_.http = ownHttp_.get();
    }
    BuildDesign();
    ConnectEvents();
    log_ = std::make_unique<MemoLog>(*MemoInform);
    downloader_ = std::make_unique<Downloader>(*services_.http, services_.fileSystem,
                                               [this](const NarrowString& line) { AddLog(line); });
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
    SetMemoText(*MemoInform, IntroText(DesignedAddresses().siteAddress, DesignedAddresses().supportEmail));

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
    RunHandler(services_.errorBox, [this, handler, sender] { (this->*handler)(sender); });
    // The outermost run has returned and its error, if any, has been shown.
    if (closeDeferred_ && runDepth_ == 0) {
        closeDeferred_ = false;
        close();
    }
}

void TFormInstallProgram::closeEvent(QCloseEvent* event)
{
    // Closing the main window ends the program; during a run it would hide the
    // window and make every later message box return unseen.
    if (runDepth_ > 0) {
        closeDeferred_ = true;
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
    BrandTexts(ProgramName, DesignedAddresses(), *MemoInform, *LabelSite, *CheckBoxRun);
    ProposeDestination();
    LastLogTime = services_.clock.Now();
}

void TFormInstallProgram::ProposeDestination()
{
    // Two steps, so the mode test runs for the bare root and then for the
    // full proposal.
    const NarrowString programs = Ansi("Programs");
    const bool preferred = services_.fileSystem.DirectoryExists(
        ToNarrow(services_.roots.preferred) + PathSeparator() + programs);
    EditPathDest->setText(preferred ? services_.roots.preferred : services_.roots.fallback);
    EditPathDest->setText(EditPathDest->text() + ToQString(PathSeparator() + programs + PathSeparator() + ProgramName));
}

void TFormInstallProgram::EditPathDestChange(QObject* /*Sender*/)
{
    // Update when the product's executable is already in the folder as typed.
    const QString executable =
        EditPathDest->text() + ToQString(PathSeparator() + ProgramName + NarrowString(".exe"));
    const bool update = services_.fileSystem.FileExists(ToNarrow(executable));
    setWindowTitle(update ? Text("Обновление ") : Text("Установка "));
    updates->setText(update ? Text("Обновить") : Text("Установить"));
    setWindowTitle(windowTitle() + Text("программы ") + ToQString(ProgramName));
}

void TFormInstallProgram::SBOpenPathDestClick(QObject* /*Sender*/)
{
    const std::optional<QString> folder =
        services_.folderChooser.Choose(this, Text("Выберите директорию..."), EditPathDest->text());
    if (folder)
        EditPathDest->setText(*folder);  // the mode test runs only if the text differs
}

void TFormInstallProgram::zelvarClick(QObject* /*Sender*/)
{
    close();  // ends the program, at once or once the run in progress is over
}

void TFormInstallProgram::updatesClick(QObject* /*Sender*/)
{
    // A click of the button while the run lets events through starts a nested run.
    struct RunScope {
        int& depth;
        explicit RunScope(int& d) : depth(d) { ++depth; }
        ~RunScope() { --depth; }
        RunScope(const RunScope&) = delete;
        RunScope& operator=(const RunScope&) = delete;
    } scope(runDepth_);
    RunInstall(*this, services_.fileSystem);
}

void TFormInstallProgram::AddLog(const NarrowString& message)
{
    installer::AddLog(*log_, LastLogTime, services_.clock, message);
}

int TFormInstallProgram::DownloadFile(const NarrowString& url, const NarrowString& localPath)
{
    return downloader_->DownloadFile(url, localPath);
}

bool TFormInstallProgram::EnsureDirectory(const NarrowString& folder, bool logWanted)
{
    return downloader_->EnsureDirectory(folder, logWanted);
}

NarrowString TFormInstallProgram::ExtractFileFolder(const NarrowString& path)
{
    return installer::ExtractFileFolder(path);
}

std::u16string TFormInstallProgram::DestinationText() const
{
    return EditPathDest->text().toStdU16String();
}

std::u16string TFormInstallProgram::SiteAddressText() const
{
    return LabelSite->text().toStdU16String();
}

bool TFormInstallProgram::RunAfterInstall() const
{
    return CheckBoxRun->isChecked();
}

void TFormInstallProgram::ClearLog()
{
    log_->Clear();
}

void TFormInstallProgram::ProcessMessages()
{
    QCoreApplication::processEvents();
}

void TFormInstallProgram::SetCancelCaption(const NarrowString& caption)
{
    zelvar->setText(ToQString(caption));
}

void TFormInstallProgram::ShellOpen(const NarrowString& target)
{
    services_.shell.Open(target);
}

void TFormInstallProgram::OpenDestinationFolder()
{
    Label1Click(nullptr);
}

void TFormInstallProgram::CloseWindow()
{
    close();
}

void TFormInstallProgram::Label1Click(QObject* /*Sender*/)
{
    const NarrowString folder = ToNarrow(EditPathDest->text());
    if (services_.fileSystem.DirectoryExists(folder))
        services_.shell.Open(folder);
}

void TFormInstallProgram::LabelSiteClick(QObject* /*Sender*/)
{
    services_.shell.Open(ToNarrow(LabelSite->text()));
}

void TFormInstallProgram::Label1MouseMove(QObject* Sender)
{
    if (auto* label = qobject_cast<QWidget*>(Sender))
        SetTextColour(*label, QColor(0, 0, 255));
}

void TFormInstallProgram::Label1MouseLeave(QObject* Sender)
{
    if (auto* label = qobject_cast<QWidget*>(Sender))
        SetTextColour(*label, QColor(0, 0, 128));
}

}  // namespace installer
