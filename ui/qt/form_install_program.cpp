#include "ui/qt/form_install_program.h"

#include "ui/logic/folder_tree_picture.h"
#include "ui/qt/design_fonts.h"
#include "ui/qt/error_box.h"
#include "ui/qt/folder_chooser.h"
#include "ui/qt/folder_picture.h"
#include "ui/qt/held_input.h"
#include "ui/qt/memo_text.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFontInfo>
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
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace installer::qt {

namespace {

QString QText(const std::u16string& text) { return QString::fromStdU16String(text); }

void SetTextColour(QWidget& widget, const QColor& colour)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, colour);
    widget.setPalette(palette);
}

// What the design gives every kind of control: its name, place, font, text
// colour and hint, and no focus unless it is a Tab stop.
void ApplyDesign(QWidget& widget, const ControlDesign& design)
{
    widget.setObjectName(QString::fromLatin1(design.name));
    const DesignRect& place = design.place;
    switch (design.align) {
    case ControlAlign::kNone:
        if (place.SizedToText())
            widget.move(place.left, place.top);  // sized once it has its text
        else
            widget.setGeometry(place.left, place.top, place.width, place.height);
        break;
    case ControlAlign::kTop:
    case ControlAlign::kBottom:
        widget.setFixedHeight(place.height);  // the window's layout gives the width
        break;
    case ControlAlign::kClient:
        break;  // the window's layout gives it the rest
    }
    if (design.font)
        widget.setFont(DesignFont(*design.font));
    if (design.textColour)
        SetTextColour(widget, QColor(design.textColour->red, design.textColour->green, design.textColour->blue));
    if (!design.hint.empty())
        widget.setToolTip(QText(design.hint));
    if (!design.tabStop)
        widget.setFocusPolicy(Qt::NoFocus);
}

// What each kind of control adds.

void Finish(QFrame& panel, const ControlDesign& /*design*/)
{
    // A raised outer bevel around a lowered inner one.
    panel.setFrameStyle(QFrame::Box | QFrame::Raised);
    panel.setLineWidth(1);
    panel.setMidLineWidth(0);
}

void Finish(QLabel& label, const ControlDesign& design)
{
    label.setTextFormat(Qt::PlainText);
    label.setText(QText(design.text));
    if (design.link) {
        // Mouse moves are reported without a button held, for the hover colours.
        label.setCursor(Qt::PointingHandCursor);
        label.setMouseTracking(true);
    }
    label.adjustSize();  // sized to its caption
}

void Finish(QLineEdit& edit, const ControlDesign& design) { edit.setText(QText(design.text)); }

void Finish(QToolButton& button, const ControlDesign& /*design*/)
{
    button.setIcon(QIcon(FolderTreePicture()));
    button.setIconSize(QSize(kFolderTreeSize, kFolderTreeSize));
}

void Finish(QPushButton& button, const ControlDesign& design)
{
    button.setText(QText(design.text));
    // No default button: Enter presses nothing, and Esc is not bound either.
    button.setAutoDefault(false);
    button.setDefault(false);
}

// The width a check box needs to show its whole caption in a font: where its
// style starts the caption (after the indicator and the gap), the caption's
// advance, and the margin the style leaves on the right.
int CheckBoxNeeds(const QCheckBox& box, const QFont& font)
{
    QStyleOptionButton option;
    option.initFrom(&box);
    option.text = box.text();
    option.rect = QRect(QPoint(0, 0), box.size());
    option.fontMetrics = QFontMetrics(font);
    const QRect contents = box.style()->subElementRect(QStyle::SE_CheckBoxContents, &option, &box);
    return box.width() - contents.width() + QFontMetrics(font).horizontalAdvance(box.text());
}

void Finish(QCheckBox& box, const ControlDesign& design)
{
    box.setText(QText(design.text));
    if (!design.fitCaption)
        return;
    // In pixels: the design's size where the caption fits, else the largest
    // smaller one with which it does.
    const QFont designed = box.font();
    const int designedSize = QFontInfo(designed).pixelSize();
    const auto sized = [&designed](int pixels) {
        QFont font = designed;
        font.setPixelSize(pixels);
        return font;
    };
    const int size = FittingFontSize(designedSize, design.place.width, [&](int pixels) {
        return CheckBoxNeeds(box, pixels == designedSize ? designed : sized(pixels));
    });
    if (size != designedSize)
        box.setFont(sized(size));
}

void Finish(QPlainTextEdit& memo, const ControlDesign& design)
{
    // Both scroll bars; long lines run on to the right instead of wrapping.
    memo.setLineWrapMode(QPlainTextEdit::NoWrap);
    memo.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves on to the next control rather than into the text.
    memo.setTabChangesFocus(true);
    SetMemoText(memo, design.text);
}

void Finish(QStatusBar& bar, const ControlDesign& /*design*/)
{
    auto* panel = new QLabel(&bar);
    panel->setObjectName(QStringLiteral("StatusPanel"));
    // The program's own texts only, never read as markup.
    panel->setTextFormat(Qt::PlainText);
    panel->setFixedWidth(WindowDesign().statusPanelWidth);
    bar.addWidget(panel);
}

LogicServices LogicServicesOf(const FormServices& services)
{
    return {services.shell, services.fileSystem, services.clock,      services.http, services.roots, {},
            services.trust, services.logFile,    services.destination};
}

}  // namespace

TFormInstallProgram::TFormInstallProgram(const FormServices& services, QWidget* parent)
    : QWidget(parent), FormHandlers(*this, LogicServicesOf(services)), services_(services)
{
    BuildDesign();
    ConnectEvents();
    heldInput_ = new HeldInput(*this, *zelvar);
}

TFormInstallProgram::~TFormInstallProgram() = default;

void TFormInstallProgram::BuildDesign()
{
    const FormDesign& design = WindowDesign();
    setObjectName(QString::fromLatin1(design.name));
    setWindowTitle(QText(design.caption));
    // The window's own colour is the platform palette's window colour, which
    // is its button-face colour.
    setFont(DesignFont(design.font));
    // The limit applies to the client area here: the design's client area is
    // what its outer minimum leaves inside its frame.
    setMinimumSize(design.clientWidth, design.clientHeight);
    resize(design.clientWidth, design.clientHeight);

    MakeControls();
    LayOutControls();
    SetTabOrder();

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

template <typename Widget>
Widget* TFormInstallProgram::Make(FormControl control)
{
    const ControlDesign& design = DesignOf(control);
    auto* widget = new Widget(design.parent ? controls_[static_cast<std::size_t>(*design.parent)] : this);
    ApplyDesign(*widget, design);
    Finish(*widget, design);
    controls_[static_cast<std::size_t>(control)] = widget;
    return widget;
}

void TFormInstallProgram::MakeControls()
{
    // In the design's order, each after its parent.
    PanelTop = Make<QFrame>(FormControl::kPanelTop);
    Label1 = Make<QLabel>(FormControl::kLabel1);
    EditPathDest = Make<QLineEdit>(FormControl::kEditPathDest);
    SBOpenPathDest = Make<QToolButton>(FormControl::kSBOpenPathDest);
    updates = Make<QPushButton>(FormControl::kUpdates);
    zelvar = Make<QPushButton>(FormControl::kZelvar);
    LabelSite = Make<QLabel>(FormControl::kLabelSite);
    CheckBoxRun = Make<QCheckBox>(FormControl::kCheckBoxRun);
    MemoInform = Make<QPlainTextEdit>(FormControl::kMemoInform);
    StatusBar1 = Make<QStatusBar>(FormControl::kStatusBar1);
    StatusPanel = StatusBar1->findChild<QLabel*>(QStringLiteral("StatusPanel"));
}

void TFormInstallProgram::LayOutControls()
{
    // The panel along the top, the status bar along the bottom, the memo
    // taking all the space between them.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(PanelTop);
    layout->addWidget(MemoInform, 1);
    layout->addWidget(StatusBar1);
}

void TFormInstallProgram::SetTabOrder()
{
    QWidget* first = nullptr;
    QWidget* previous = nullptr;
    for (const ControlDesign& design : ControlDesigns()) {
        if (!design.tabStop)
            continue;
        QWidget* next = controls_[static_cast<std::size_t>(design.id)];
        if (previous != nullptr)
            setTabOrder(previous, next);
        else
            first = next;
        previous = next;
    }
    first->setFocus();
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

void TFormInstallProgram::closeEvent(QCloseEvent* event)
{
    if (!logic_.CloseQuery()) {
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

FormLink TFormInstallProgram::LinkOf(QObject* label) const
{
    return label == LabelSite ? FormLink::kSite : FormLink::kFolder;
}

std::u16string TFormInstallProgram::Caption() const { return windowTitle().toStdU16String(); }

void TFormInstallProgram::SetCaption(const std::u16string& caption)
{
    setWindowTitle(QString::fromStdU16String(caption));
}

std::u16string TFormInstallProgram::DestinationText() const { return EditPathDest->text().toStdU16String(); }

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

void TFormInstallProgram::SetInstallEnabled(bool enabled) { updates->setEnabled(enabled); }

std::u16string TFormInstallProgram::SiteAddress() const { return LabelSite->text().toStdU16String(); }

void TFormInstallProgram::SetSiteAddress(const std::u16string& address)
{
    LabelSite->setText(QString::fromStdU16String(address));
    LabelSite->adjustSize();  // the label is sized to its caption
}

bool TFormInstallProgram::RunAfterInstall() const { return CheckBoxRun->isChecked(); }

void TFormInstallProgram::SetRunAfterInstall(bool checked) { CheckBoxRun->setChecked(checked); }

void TFormInstallProgram::SetLinkColour(FormLink label, Colour colour)
{
    SetTextColour(label == FormLink::kSite ? *LabelSite : *Label1, QColor(colour.red, colour.green, colour.blue));
}

void TFormInstallProgram::SetStatus(const StatusShown& status)
{
    // The desktop's taskbar is not reached: the panel alone shows progress.
    const QString text = QString::fromStdU16String(status.text);
    if (StatusPanel->text() != text)
        StatusPanel->setText(text);
}

std::u16string TFormInstallProgram::MemoText() const { return qt::MemoText(*MemoInform); }

void TFormInstallProgram::SetMemoText(const std::u16string& text) { qt::SetMemoText(*MemoInform, text); }

int TFormInstallProgram::MemoLineCount() const { return qt::MemoLineCount(*MemoInform); }

void TFormInstallProgram::ClearMemo() { MemoInform->clear(); }

void TFormInstallProgram::AppendMemoLines(const std::vector<std::u16string>& lines)
{
    qt::AppendMemoLines(*MemoInform, lines);
}

std::optional<std::u16string> TFormInstallProgram::ChooseFolder(const std::u16string& prompt,
                                                                const std::u16string& startFolder)
{
    const std::optional<QString> folder = services_.folderChooser.Choose(this, QString::fromStdU16String(prompt),
                                                                         QString::fromStdU16String(startFolder));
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

void TFormInstallProgram::ProcessMessagesDuringTransfer() { heldInput_->ProcessEventsDuringTransfer(); }

void TFormInstallProgram::DeliverHeldInput() { heldInput_->Deliver(); }

void TFormInstallProgram::DropHeldInput() { heldInput_->Drop(); }

void TFormInstallProgram::Close() { close(); }

}  // namespace installer::qt
