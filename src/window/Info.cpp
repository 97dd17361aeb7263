/*
 * Builds and runs the about box: a fixed-size dialog with the program's icon, file name and a
 * credit line, an OK button, and a bottom strip of two clickable link labels. The constructor lays
 * the widgets out, centres the box on its owner's window and fills in the title, name and icon. It
 * then installs the box as event filter on itself and on each child, so key presses reach
 * FormKeyDown first. Clicking a link hands its text, or a mail document built from it, to
 * OpenDocument, which shows an information box when the desktop refuses it.
 */
#include "window/Info.h"

#include "platform/module.h"
#include "window/AppIcon.h"
#include "window/LocalText.h"
#include "window/helpers.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <exception>
#include <memory>

namespace {

constexpr const char* CreditLine = "(C) the packdrop project";
constexpr const char* WebAddress = "https://packdrop.example.org/";
constexpr const char* MailAddress = "packdrop@example.org";

constexpr int LinkRowHeight = 20;
constexpr int PanelBorderWidth = 5;

// The mail link's document names the program, so a message says where it came from.
std::string MailDocument(const std::string& Address)
{
    // The address is used as given and the program file name sits between brackets; for an address
    // a@b and a file name x this yields MailTo:a@b?subject=from [x] user.
    return "MailTo:" + Address + "?subject=from [" + Module::FileName() + "] user";
}

template <typename Widget>
Widget* Place(QWidget* Parent, const char* Name, int Left, int Top, int Width, int Height)
{
    auto* widget = new Widget(Parent);
    widget->setObjectName(QString::fromLatin1(Name));
    widget->setGeometry(Left, Top, Width, Height);
    return widget;
}

// A label that sizes itself to its text keeps its left and top edges.
void SetAutoSizedText(QLabel* Label, const QString& Text)
{
    Label->setText(Text);
    // The width becomes the text's advance in the label's current font while the height stays, so
    // the label's font must already be final when this runs.
    Label->resize(Label->fontMetrics().horizontalAdvance(Text), Label->height());
}

// The rows of a link panel fill its width inside the border, one below the other.
QLabel* AddRowLabel(QLabel* Label, QWidget* Panel, const char* Name, int Row, const QString& Text,
                    Qt::Alignment Alignment)
{
    Label->setObjectName(QString::fromLatin1(Name));
    // Row 1 in Panel2, which is 65 wide, lands at top 5 + 20 = 25 with width 65 - 10 = 55 and
    // height 20; the panel's width is read at call time.
    Label->setGeometry(PanelBorderWidth, PanelBorderWidth + Row * LinkRowHeight, Panel->width() - 2 * PanelBorderWidth,
                       LinkRowHeight);
    Label->setAlignment(Alignment | Qt::AlignVCenter);
    Label->setText(Text);
    return Label;
}

TLinkLabel* AddLinkLabel(QWidget* Panel, const char* Name, int Row, const char* Text, std::function<void()> OnClick)
{
    auto* link = new TLinkLabel(Panel);
    AddRowLabel(link, Panel, Name, Row, QString::fromUtf8(Text), Qt::AlignLeft);
    QPalette palette = link->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    link->setPalette(palette);
    QFont font = link->font();
    font.setUnderline(true);
    link->setFont(font);
    link->setCursor(Qt::PointingHandCursor);
    link->OnClick = std::move(OnClick);
    return link;
}

}  // namespace

void TLinkLabel::mouseReleaseEvent(QMouseEvent* Event)
{
    QLabel::mouseReleaseEvent(Event);
    // The base handler runs first. OnClick fires only for a left-button release inside the label,
    // so pressing and then dragging off the label cancels the click, and an empty OnClick is
    // skipped.
    if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()) && OnClick)
        OnClick();
}

TInfoForm::TInfoForm(QWidget* Owner, const QFont& Face)
    : QDialog(Owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("InfoForm"));
    setFont(Face);
    setFixedSize(ClientWidth, ClientHeight);
    // Layout comes before centring and FormCreate, which need the fixed size and the labels. The
    // filters go in last so that each child built here is covered; children added later are not.
    BuildLayout();
    if (Owner)
        CentreOn(*Owner->window());
    FormCreate();
    installEventFilter(this);
    for (QWidget* child : findChildren<QWidget*>())
        child->installEventFilter(this);
}

void TInfoForm::BuildLayout()
{
    AppIcon = Place<QLabel>(this, "AppIcon", 8, 8, 32, 32);
    lblExeName = Place<QLabel>(this, "lblExeName", 48, 8, 147, 13);
    lblComment = Place<QLabel>(this, "lblComment", 48, 24, 154, 13);
    SetAutoSizedText(lblComment, QString::fromUtf8(CreditLine));

    BitBtn1 = Place<QPushButton>(this, "BitBtn1", 216, 8, 75, 25);
    BitBtn1->setText(QStringLiteral("OK"));
    BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    BitBtn1->setDefault(true);
    BitBtn1->setFocus();  // the box's only control that takes the focus
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);

    // Two rows plus a border above and below give 2*5 + 2*20 = 50, so the strip starts at 109 - 50
    // = 59 and is split into a 65-wide caption column and a 231-wide link column.
    const int panelHeight = 2 * PanelBorderWidth + 2 * LinkRowHeight;
    Panel1 = Place<QWidget>(this, "Panel1", 0, ClientHeight - panelHeight, ClientWidth, panelHeight);
    constexpr int labelColumnWidth = 65;
    Panel2 = Place<QWidget>(Panel1, "Panel2", 0, 0, labelColumnWidth, panelHeight);
    Panel3 = Place<QWidget>(Panel1, "Panel3", labelColumnWidth, 0, ClientWidth - labelColumnWidth, panelHeight);

    Label4 = AddRowLabel(new QLabel(Panel2), Panel2, "Label4", 0, QStringLiteral("WEBURL:"), Qt::AlignRight);
    Label3 = AddRowLabel(new QLabel(Panel2), Panel2, "Label3", 1, QStringLiteral("E-MAIL:"), Qt::AlignRight);
    lblURL = AddLinkLabel(Panel3, "lblURL", 0, WebAddress, [this] { lblURLClick(); });
    lblMail = AddLinkLabel(Panel3, "lblMail", 1, MailAddress, [this] { lblMailClick(); });
}

// Qt's own placement guesses the frame when no window manager reports one; the box's frame is
// taken to be as wide as its owner's instead, and the frames are centred on each other.
void TInfoForm::CentreOn(const QWidget& Owner)
{
    const QRect ownerFrame = Owner.frameGeometry();
    // For an owner whose frame is 400x300 around a 390x270 client, the extra is 10x30 and the
    // box's frame is taken as 306x139. The box's left edge then goes 47 pixels and its top 80
    // pixels inside the owner's frame.
    const QSize frameExtra = ownerFrame.size() - Owner.geometry().size();
    const QSize boxFrame = size() + frameExtra;
    move(ownerFrame.left() + (ownerFrame.width() - boxFrame.width()) / 2,
         ownerFrame.top() + (ownerFrame.height() - boxFrame.height()) / 2);
}

void TInfoForm::FormCreate()
{
    setWindowTitle(QString::fromStdString(ApplicationTitle()));
    SetAutoSizedText(lblExeName, FromLocal(Module::FileName()));
    AppIcon->setPixmap(::AppIcon().pixmap(AppIcon->size()));
}

void TInfoForm::FormKeyDown(int Key)
{
    if (Key == Qt::Key_Escape)
        reject();
}

void TInfoForm::lblURLClick()
{
    // The label's own text is the web address handed to the desktop.
    OpenDocument(lblURL->text().toStdString());
}

void TInfoForm::lblMailClick()
{
    OpenDocument(MailDocument(lblMail->text().toStdString()));
}

bool TInfoForm::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(Watched, Event);
    const int key = static_cast<QKeyEvent*>(Event)->key();
    FormKeyDown(key);
    // Every key press on the box or a filtered child goes to FormKeyDown; only Escape is consumed,
    // so other keys still reach the control that has the focus.
    return key == Qt::Key_Escape;
}

void ShowAbout(QWidget* Owner, const QFont& Face)
{
    // Parented to its owner, the box is centred on it when shown; freed on every way out.
    auto box = std::make_unique<TInfoForm>(Owner, Face);
    box->exec();
}

void OpenDocument(const std::string& Document)
{
    bool handedOver = false;
    try {
        // A false return and a thrown standard exception both count as not handed over and lead to
        // the information box.
        handedOver = QDesktopServices::openUrl(QUrl(QString::fromStdString(Document)));
    } catch (const std::exception&) {
        handedOver = false;
    }
    if (!handedOver)
        MBox::ShowCaptioned("Hi!", "情報", MBox::MB_ICONINFORMATION);
}
