/*
 * Shows the program's message boxes and its folder browser, either through a presenter installed
 * with SetPresenter or, when none is installed, through the built-in Qt dialog or
 * RunFolderBrowser. Before a box opens, the program's most recently active window, tracked through
 * focus changes from startup, is raised. The box's read-only text is wrapped at two thirds of the
 * screen's width and scrolls once it is taller than the screen allows. Box titles and form titles
 * come from the module's file name. RunGuarded turns an exception escaping a handler into an error
 * box.
 */
#include "helpers.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QWindow>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "FolderBrowser.h"
#include "platform/filenames.h"
#include "platform/files.h"
#include "platform/keystate.h"
#include "platform/module.h"

namespace {

// IconOf compares Flags masked with this against the icon constants; any other icon value shows no
// pixmap.
constexpr int IconMask = 0xF0;
// Subtracted from the screen's height: a 768-pixel screen leaves 608 pixels for the text and its
// margins.
constexpr int BoxChrome = 160;  // the title bar, the margins and the button row around the text

// Empty until SetPresenter installs one; MBox::Show tests it before each box.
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

// Decodes with QFile's file-name encoding, the one the platform uses for paths, so module names
// and packer output read as text.
QString FromLocal(const std::string& Text)
{
    return QFile::decodeName(QByteArray::fromStdString(Text));
}

QString ModuleFileName()
{
    return FromLocal(FileNames::ExtractFileName(Module::Path()));
}

// The program's most recently active window: a box must not open behind another program.
QPointer<QWidget>& LastActiveWindow()
{
    static QPointer<QWidget> window;
    return window;
}

// A null Window, as when focus leaves the program, matches nothing, so the last active window is
// kept.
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
    // The application is the context object, so the connection lives exactly as long as it does.
    QObject::connect(application, &QGuiApplication::focusWindowChanged, application, [](QWindow* Window) {
        if (QWidget* widget = WidgetOfWindow(Window))
            LastActiveWindow() = widget;
    });
}

// The order of preference is the active window, then the last active one if it is still visible,
// then any visible top-level widget; null when none is visible.
QWidget* WindowToFront()
{
    if (QWidget* active = QApplication::activeWindow())
        return active;
    // QPointer turns null when its widget is destroyed, so a deleted window is never returned.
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
    // Falls back to 1024×768 when there is no primary screen.
    return screen ? screen->availableGeometry().size() : QSize(1024, 768);
}

// Lines this long are as wide as the box gets; measuring them would only cost time.
constexpr qsizetype LongLine = 1000;

int WidestLine(const QString& Text, const QFontMetrics& Metrics, int Widest)
{
    int widest = 0;
    for (const QStringView line : QStringView(Text).split(u'\n')) {
        if (line.size() >= LongLine)
            return Widest;
        widest = std::max(widest, Metrics.horizontalAdvance(line.toString()));
    }
    return std::min(widest, Widest);
}

// A long text fills the screen's height anyway; laying it out first would freeze the program.
int TextHeight(const QString& Text, const QFontMetrics& Metrics, int Width, int MaxHeight)
{
    // A text of more than 16000 characters counts as full height without being measured.
    if (Text.size() > 16 * LongLine)
        return MaxHeight;
    const QRect bounds = Metrics.boundingRect(QRect(0, 0, Width, MaxHeight), Qt::TextWordWrap | Qt::TextWrapAnywhere | Qt::TextExpandTabs, Text);
    // At least one line tall, so an empty text still gets a row.
    return std::clamp(bounds.height(), Metrics.lineSpacing(), MaxHeight);
}

// The text as it stands, wrapped at two thirds of the screen's width (anywhere, since packer
// output can hold lines without a blank); a text taller than the screen scrolls instead of
// pushing the box past it.
QPlainTextEdit* MessageText(const QString& Text, QWidget* Box)
{
    auto* text = new QPlainTextEdit(Box);
    text->setObjectName("MessageText");
    text->setReadOnly(true);
    text->setFrameShape(QFrame::NoFrame);
    text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->viewport()->setAutoFillBackground(false);
    text->setPlainText(Text);

    const QSize screen = AvailableScreenSize();
    const QFontMetrics metrics = text->fontMetrics();
    // The document margin on both sides, plus 4 pixels for the widget's frame area.
    const int margins = 2 * static_cast<int>(text->document()->documentMargin()) + 4;
    // At least 60 pixels wide, so a short or empty text still gives a box of usable width.
    const int width = std::max(WidestLine(Text, metrics, screen.width() * 2 / 3), 60);
    const int maxHeight = screen.height() - BoxChrome - margins;
    const int height = TextHeight(Text, metrics, width, maxHeight);
    // A scroll bar can appear only when the height was capped, so only then is its width added
    // beside the measured text width.
    const int scrollBar = height >= maxHeight ? text->verticalScrollBar()->sizeHint().width() : 0;
    text->setFixedSize(width + margins + scrollBar, height + margins);
    return text;
}

std::optional<QStyle::StandardPixmap> IconOf(int Flags)
{
    switch (Flags & IconMask) {
    case MBox::MB_ICONERROR:
        return QStyle::SP_MessageBoxCritical;
    case MBox::MB_ICONINFORMATION:
        return QStyle::SP_MessageBoxInformation;
    default:
        return std::nullopt;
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
    // CR LF is replaced first; replacing lone CRs first would turn each CR LF into two line
    // breaks.
    return Text.replace("\r\n", "\n").replace('\r', '\n');
}

// Our plain-text message box: the icon of the flags, the text, one OK button.
int PresentInDialog(const std::string& Text, const std::string& Caption, int Flags)
{
    // Raised first, so the modal box does not open behind another program.
    BringProgramToFront();
    QDialog box;
    box.setObjectName("MessageBox");
    box.setWindowTitle(QString::fromStdString(Caption));
    box.setWindowModality(Qt::ApplicationModal);
    // Only MB_TOPMOST keeps the box above other programs' windows.
    box.setWindowFlag(Qt::WindowStaysOnTopHint, (Flags & MBox::MB_TOPMOST) != 0);
    auto* grid = new QGridLayout(&box);
    // A fixed-size layout makes the dialog take its size from the fixed-size text, icon and
    // buttons.
    grid->setSizeConstraint(QLayout::SetFixedSize);
    if (const std::optional<QStyle::StandardPixmap> icon = IconOf(Flags))
        grid->addWidget(IconLabel(*icon, &box), 0, 0, Qt::AlignTop);
    grid->addWidget(MessageText(LineBreaksAsShown(FromLocal(Text)), &box), 0, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    grid->addWidget(buttons, 1, 0, 1, 2);
    box.exec();
    return MBox::IDOK;  // the one button; Escape and the close box mean OK as well
}

// DefButton 1 or any other value gives no flag; the built-in dialog has one button, so only a
// presenter can make use of it.
int DefaultButtonFlag(int DefButton)
{
    switch (DefButton) {
    case 2:
        return MBox::MB_DEFBUTTON2;
    case 3:
        return MBox::MB_DEFBUTTON3;
    case 4:
        return MBox::MB_DEFBUTTON4;
    default:
        return 0;
    }
}

}  // namespace

// Tracking starts with the application object, so the first box already knows its window.
Q_COREAPP_STARTUP_FUNCTION(TrackActiveWindow)

std::string ApplicationTitle()
{
    const QString name = ModuleFileName();
    // Takes the name up to its first dot; a name without a dot keeps all of it, because left(-1)
    // returns the whole string.
    const QString title = name.left(name.indexOf('.'));
    // A first character outside the BMP takes two code units, so the surrogate pair is never
    // split. "MyTool.EXE" gives "Mytool".
    const int first = !title.isEmpty() && title.front().isHighSurrogate() ? 2 : 1;
    return (title.left(first) + title.mid(first).toLower()).toStdString();
}

int MBox::Show(const std::string& Text, int Flags)
{
    const TPresenter& presenter = BoxPresenter();
    // An installed presenter receives the same title and flags that the built-in dialog would use.
    return presenter ? presenter(Text, ApplicationTitle(), Flags) : PresentInDialog(Text, ApplicationTitle(), Flags);
}

int MBox::ShowEx(const std::string& Text, int Flags, int DefButton, bool TopMost)
{
    return Show(Text, Flags | (TopMost ? MB_TOPMOST : 0) | DefaultButtonFlag(DefButton));
}

int MBox::Info(const std::string& Text, bool TopMost)
{
    return ShowEx(Text, MB_ICONINFORMATION, 1, TopMost);
}

int MBox::Error(const std::string& Text, bool TopMost)
{
    return ShowEx(Text, MB_ICONERROR, 1, TopMost);
}

void MBox::SetPresenter(TPresenter Presenter)
{
    BoxPresenter() = std::move(Presenter);
}

std::string StandardErrorText(const std::string& Message)
{
    // A message whose last byte is at or below '.' (such as '.', '!' or a blank) is left as it is,
    // and any other gets a period: "Disk full" becomes "Disk full.", while "Done!" stays.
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
    // Every exception is caught, so none can leave a Qt event handler; a non-standard one gets a
    // fixed text.
    try {
        Handler();
    } catch (const std::exception& error) {
        ShowStandardError(error.what());
    } catch (...) {
        ShowStandardError("An unexpected error occurred");
    }
}

int WinApi::FileSizeOf(const std::string& Path)
{
    const std::uint64_t size = static_cast<std::uint64_t>(Files::EntrySize(Path).value_or(0));
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(size));
}

std::string WinApi::MakeTempName(const std::string& Folder, const std::string& Prefix)
{
    return Files::CreateTempFile(Folder, Prefix);
}

bool WinApi::IsKeyDown(std::uint16_t VirtualKey)
{
    return KeyState::TakeDown(VirtualKey);
}

void WinApi::NoteKeyDown(std::uint16_t VirtualKey)
{
    KeyState::NoteDown(VirtualKey);
}

bool PShell::BrowseFolder(QWidget* Owner, const std::string& Title, const std::string& InitialFolder,
                          std::string& Folder)
{
    // Cleared first, so a cancel, or a presenter that fails, never hands back an earlier value.
    Folder.clear();
    const TBrowsePresenter& presenter = BrowsePresenter();
    const bool chosen = presenter ? presenter(Owner, Title, InitialFolder, Folder)
                                  : RunFolderBrowser(Owner, Title, InitialFolder, Folder);
    // An empty choice counts as a cancel.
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
    // Prefixes the module's file name without its extension to the form's current title, so "Tool"
    // and "Main" give "Tool - Main"; each call adds the prefix again.
    const QString name = FromLocal(FileNames::ChangeFileExt(FileNames::ExtractFileName(Module::Path()), ""));
    Form->setWindowTitle(name + " - " + Form->windowTitle());
}

const TFormCustomizer FormCustomizer{};
