#include "window/helpers.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "platform/filenames.h"
#include "platform/module.h"
#include "window/FolderBrowser.h"
#include "window/LocalText.h"

namespace {

constexpr int IconMask = 0xF0;

MBox::TPresenter& BoxPresenter()
{
    static MBox::TPresenter presenter;
    return presenter;
}

PShell::TBrowsePresenter& BrowsePresenter()
{
    static PShell::TBrowsePresenter presenter;
    return presenter;
}

// The program's most recently active window: a box must not open behind another program.
QPointer<QWidget>& LastActiveWindow()
{
    static QPointer<QWidget> window;
    return window;
}

QWidget* WidgetOfWindow(const QWindow* Window)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (Window && widget->windowHandle() == Window)
            return widget;
    }
    return nullptr;
}

void TrackActiveWindow()
{
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application)
        return;
    QObject::connect(application, &QGuiApplication::focusWindowChanged, application, [](QWindow* Window) {
        if (QWidget* widget = WidgetOfWindow(Window))
            LastActiveWindow() = widget;
    });
}

QWidget* WindowToFront()
{
    if (QWidget* active = QApplication::activeWindow())
        return active;
    if (LastActiveWindow() && LastActiveWindow()->isVisible())
        return LastActiveWindow();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible())
            return widget;
    }
    return nullptr;
}

void BringProgramToFront()
{
    if (QWidget* window = WindowToFront()) {
        window->raise();
        window->activateWindow();
    }
}

QSize AvailableScreenSize()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().size() : QSize(1024, 768);
}

// Lines this long are wider than any screen; measuring them would only cost time.
constexpr int LongLine = 1000;
// Room for what the window manager puts around the box (title bar, borders).
constexpr QSize WindowFrame(16, 48);
constexpr int NarrowestText = 60;

QFont FontOf(MBox::TFace Face, const QFont& Proportional)
{
    return Face == MBox::TFace::FixedPitch ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : Proportional;
}

qreal NaturalWidth(const QTextBlock& Block)
{
    const QTextLayout* layout = Block.layout();
    qreal width = 0;
    for (int line = 0; line < layout->lineCount(); ++line)
        width = std::max(width, layout->lineAt(line).naturalTextWidth());
    return width;
}

// The widest line and the height of all lines as the view lays them out (one line per text
// line, as nothing wraps). Measuring stops at Limit, and a size beyond it comes back one pixel
// larger than Limit: the view scrolls there, and a 1 MB text must not be laid out in full
// before the box opens.
QSize TextExtent(const QTextDocument& Document, QSize Limit)
{
    const QSize beyond = Limit + QSize(1, 1);
    QAbstractTextDocumentLayout* layout = Document.documentLayout();
    qreal width = 0;
    qreal height = 0;
    for (QTextBlock block = Document.begin(); block.isValid(); block = block.next()) {
        if (block.length() > LongLine)
            width = beyond.width();
        if (width >= beyond.width() && height >= beyond.height())
            break;
        height += layout->blockBoundingRect(block).height();  // lays the block out
        width = std::max(width, NaturalWidth(block));
    }
    return QSize(std::min(static_cast<int>(std::ceil(width)), beyond.width()),
                 std::min(static_cast<int>(std::ceil(height)), beyond.height()));
}

struct TView {
    QSize Size;
    bool ScrollsDown;
    bool ScrollsAcross;
};

// The view for a text of Extent when it may be at most Limit: as large as the text, with a
// scroll bar in each direction where the text does not fit.
TView ViewFor(QSize Extent, QSize Limit, QSize ScrollBars)
{
    bool down = Extent.height() > Limit.height();
    const bool across = Extent.width() + (down ? ScrollBars.width() : 0) > Limit.width();
    down = down || Extent.height() + (across ? ScrollBars.height() : 0) > Limit.height();
    const QSize size(std::min(Extent.width() + (down ? ScrollBars.width() : 0), Limit.width()),
                     std::min(Extent.height() + (across ? ScrollBars.height() : 0), Limit.height()));
    return {size, down, across};
}

Qt::ScrollBarPolicy ScrollBarPolicy(bool Needed)
{
    return Needed ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
}

// The text as it stands: a line that fits on the screen is shown whole, the box grows with
// the text while it fits on the screen, and what does not fit is reached by scrolling. The
// scroll bars are decided here, from the whole text: left to the view, they are decided
// before it is shown, from a guess.
QPlainTextEdit* MessageText(const QString& Text, MBox::TFace Face, QSize Limit, QWidget* Box)
{
    auto* text = new QPlainTextEdit(Box);
    text->setObjectName("MessageText");
    text->setReadOnly(true);
    text->setFrameShape(QFrame::NoFrame);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->viewport()->setAutoFillBackground(false);
    text->setFont(FontOf(Face, text->font()));
    text->setPlainText(Text);

    // The document's margin on every side, and the cursor's pixel after the widest line.
    const int margin = static_cast<int>(std::ceil(text->document()->documentMargin()));
    const QSize margins(2 * margin + text->cursorWidth(), 2 * margin);
    const QSize extent = TextExtent(*text->document(), Limit - margins) + margins;
    const QSize scrollBars(text->verticalScrollBar()->sizeHint().width(),
                           text->horizontalScrollBar()->sizeHint().height());
    const TView view = ViewFor(extent, Limit, scrollBars);
    text->setVerticalScrollBarPolicy(ScrollBarPolicy(view.ScrollsDown));
    text->setHorizontalScrollBarPolicy(ScrollBarPolicy(view.ScrollsAcross));
    text->setFixedSize(std::max(view.Size.width(), NarrowestText), view.Size.height());
    return text;
}

std::optional<QStyle::StandardPixmap> IconOf(int Flags)
{
    switch (Flags & IconMask) {
    case MBox::MB_ICONERROR: return QStyle::SP_MessageBoxCritical;
    case MBox::MB_ICONINFORMATION: return QStyle::SP_MessageBoxInformation;
    default: return std::nullopt;
    }
}

QLabel* IconLabel(QStyle::StandardPixmap Icon, QWidget* Box)
{
    auto* label = new QLabel(Box);
    label->setObjectName("MessageIcon");
    label->setPixmap(Box->style()->standardIcon(Icon).pixmap(32, 32));
    return label;
}

// Packer output comes with CR LF (or a lone CR) between lines; the box breaks lines there.
QString LineBreaksAsShown(QString Text)
{
    return Text.replace("\r\n", "\n").replace('\r', '\n');
}

// What the box needs around its text: the margins, the icon beside it, the button row below.
QSize BoxChrome(const QGridLayout& Grid, const QWidget* Icon, const QWidget& Buttons)
{
    const QMargins margins = Grid.contentsMargins();
    const int iconWidth = Icon ? Icon->sizeHint().width() + Grid.horizontalSpacing() : 0;
    return QSize(margins.left() + margins.right() + iconWidth,
                 margins.top() + margins.bottom() + Grid.verticalSpacing() + Buttons.sizeHint().height());
}

// Our plain-text message box: the icon of the flags, the text, one OK button.
int PresentInDialog(const std::string& Text, const std::string& Caption, int Flags, MBox::TFace Face)
{
    BringProgramToFront();
    QDialog box;
    box.setObjectName("MessageBox");
    box.setWindowTitle(QString::fromStdString(Caption));
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, (Flags & MBox::MB_TOPMOST) != 0);
    auto* grid = new QGridLayout(&box);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    QLabel* icon = nullptr;
    if (const std::optional<QStyle::StandardPixmap> standardIcon = IconOf(Flags)) {
        icon = IconLabel(*standardIcon, &box);
        grid->addWidget(icon, 0, 0, Qt::AlignTop);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    grid->addWidget(buttons, 1, 0, 1, 2);
    const QSize limit = AvailableScreenSize() - WindowFrame - BoxChrome(*grid, icon, *buttons);
    grid->addWidget(MessageText(LineBreaksAsShown(FromLocal(Text)), Face, limit, &box), 0, 1);
    box.exec();
    return MBox::IDOK;  // the one button; Escape and the close box mean OK as well
}

int DefaultButtonFlag(int DefButton)
{
    switch (DefButton) {
    case 2: return MBox::MB_DEFBUTTON2;
    case 3: return MBox::MB_DEFBUTTON3;
    case 4: return MBox::MB_DEFBUTTON4;
    default: return 0;
    }
}

}  // namespace

// Tracking starts with the application object, so the first box already knows its window.
Q_COREAPP_STARTUP_FUNCTION(TrackActiveWindow)

std::string ApplicationTitle()
{
    const QString name = FromLocal(Module::FileName());
    const QString title = name.left(name.indexOf('.'));
    const int first = !title.isEmpty() && title.front().isHighSurrogate() ? 2 : 1;
    return (title.left(first) + title.mid(first).toLower()).toStdString();
}

int MBox::Show(const std::string& Text, int Flags, TFace Face)
{
    return ShowCaptioned(Text, ApplicationTitle(), Flags, Face);
}

int MBox::ShowCaptioned(const std::string& Text, const std::string& Caption, int Flags, TFace Face)
{
    const TPresenter& presenter = BoxPresenter();
    return presenter ? presenter(Text, Caption, Flags, Face) : PresentInDialog(Text, Caption, Flags, Face);
}

int MBox::ShowEx(const std::string& Text, int Flags, int DefButton, bool TopMost, TFace Face)
{
    return Show(Text, Flags | (TopMost ? MB_TOPMOST : 0) | DefaultButtonFlag(DefButton), Face);
}

int MBox::Info(const std::string& Text, bool TopMost, TFace Face)
{
    return ShowEx(Text, MB_ICONINFORMATION, 1, TopMost, Face);
}

int MBox::Error(const std::string& Text, bool TopMost, TFace Face)
{
    return ShowEx(Text, MB_ICONERROR, 1, TopMost, Face);
}

void MBox::SetPresenter(TPresenter Presenter)
{
    BoxPresenter() = std::move(Presenter);
}

std::string StandardErrorText(const std::string& Message)
{
    if (Message.empty() || static_cast<unsigned char>(Message.back()) <= '.')
        return Message;
    return Message + ".";
}

void ShowStandardError(const std::string& Message)
{
    MBox::Show(StandardErrorText(Message), MBox::MB_ICONERROR);
}

void RunGuarded(const std::function<void()>& Handler)
{
    try {
        Handler();
    } catch (const std::exception& error) {
        ShowStandardError(error.what());
    } catch (...) {
        ShowStandardError("An unexpected error occurred");
    }
}

bool PShell::BrowseFolder(QWidget* Owner, const std::string& Title, const std::string& InitialFolder,
                          std::string& Folder)
{
    Folder.clear();
    const TBrowsePresenter& presenter = BrowsePresenter();
    const bool chosen = presenter ? presenter(Owner, Title, InitialFolder, Folder)
                                  : RunFolderBrowser(Owner, Title, InitialFolder, Folder);
    if (!chosen || Folder.empty()) {
        Folder.clear();
        return false;
    }
    return true;
}

void PShell::SetPresenter(TBrowsePresenter Presenter)
{
    BrowsePresenter() = std::move(Presenter);
}

void TFormCustomizer::Customize(QWidget* Form) const
{
    const QString name = FromLocal(FileNames::ChangeFileExt(Module::FileName(), ""));
    Form->setWindowTitle(name + " - " + Form->windowTitle());
}

const TFormCustomizer FormCustomizer{};
