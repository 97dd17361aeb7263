/*
 * Builds the main window and ties its controls to the packer settings: a level slider with a
 * caption, two coloured drop boxes, a status bar with a clock, and FILE, OPTION and MISC menus.
 * After building, the constructor fixes the size and runs FormCreate, which loads the settings
 * file, creates the drop target and sets drop acceptance and commands by whether the packer
 * exists. Menu commands and drops go through RunHandler, whose nesting count makes a close
 * requested meanwhile wait for the outermost handler. Settings() reads the controls afresh each
 * time.
 */
#include "window/Main.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLayout>
#include <QMenuBar>
#include <QPainter>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <qdrawutil.h>

#include <optional>

#include "engine/MainJobs.h"
#include "engine/MainLocation.h"
#include "platform/filenames.h"
#include "platform/module.h"
#include "window/AppIcon.h"
#include "window/Info.h"
#include "window/LocalText.h"
#include "window/TGauge.h"
#include "window/helpers.h"

namespace {

const QColor clSkyBlue(0xA6, 0xCA, 0xF0);
const QColor clMoneyGreen(0xC0, 0xDC, 0xC0);
constexpr QSize ClientAreaSize(279, 104);
constexpr int StatusBarHeight = 19;
constexpr int DesignLeft = 366;
constexpr int DesignTop = 254;
// The controls start with the settings' own defaults.
const MainCommands::TPackerSettings DesignSettings{};

QString Utf8(std::string_view Text)
{
    return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
}

}  // namespace

QFont MainFormFont()
{
    const QString family = QStringLiteral("ＭＳ ゴシック");
    // The substitution is added only when the family has none yet, so a mapping already registered
    // is left alone; the size is set in pixels, not points.
    if (QFont::substitutes(family).isEmpty())
        QFont::insertSubstitution(family, QStringLiteral("IPAGothic"));
    QFont font(family);
    font.setPixelSize(13);
    return font;
}

TPanel::TPanel(const QString& Caption, const QColor& Color, QWidget* Parent) : QLabel(Caption, Parent)
{
    setAlignment(Qt::AlignCenter);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Color);
    setPalette(colours);
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
}

void TPanel::paintEvent(QPaintEvent* Event)
{
    QLabel::paintEvent(Event);
    QPainter painter(this);
    // The outer rectangle is drawn sunken and the rectangle one pixel inside it raised, over the
    // label's own background and centred caption.
    qDrawShadeRect(&painter, rect(), palette(), true);
    qDrawShadeRect(&painter, rect().adjusted(1, 1, -1, -1), palette(), false);
}

TMainForm::TMainForm(QWidget* Parent)
    : QMainWindow(Parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("MainForm"));
    setWindowIcon(AppIcon());
    setAttribute(Qt::WA_WindowPropagation);  // the menus' pop-ups take the window's font
    setFont(MainFormFont());
    BuildControls();
    BuildStatusBar();
    BuildMenus();
    // A fixed size constraint makes the window size follow the central widget plus the menu bar
    // and status bar; activating the layout settles that size before the window is moved to its
    // design position.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    layout()->activate();
    move(DesignLeft, DesignTop);
    RunGuarded([this] { FormCreate(); });
}

TMainForm::~TMainForm()
{
    // The destructor body runs before QObject deletes the child widgets, so FormDestroy can still
    // read the controls when it saves the settings.
    RunGuarded([this] { FormDestroy(); });
}

void TMainForm::BuildControls()
{
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    client->setFixedSize(ClientAreaSize);
    setCentralWidget(client);

    Label2 = new QLabel(QStringLiteral("Level"), client);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->move(8, 8);
    Label2->adjustSize();

    TrkLevel = new QSlider(Qt::Horizontal, client);
    TrkLevel->setObjectName(QStringLiteral("TrkLevel"));
    TrkLevel->setGeometry(53, 5, 124, 28);
    TrkLevel->setRange(0, MainCommands::BestLevel);
    // This setValue runs before the valueChanged connection, so it sets no caption; FormCreate
    // calls TrkLevelChange explicitly for that.
    TrkLevel->setValue(DesignSettings.Level);
    TrkLevel->setPageStep(1);
    TrkLevel->setSingleStep(1);
    TrkLevel->setTickInterval(1);
    TrkLevel->setTickPosition(QSlider::TicksBothSides);
    connect(TrkLevel, &QSlider::valueChanged, this, [this] { TrkLevelChange(); });

    LblLevel = new QLabel(QStringLiteral("X more quick"), client);
    LblLevel->setObjectName(QStringLiteral("LblLevel"));
    LblLevel->setAlignment(Qt::AlignCenter);
    LblLevel->move(185, 13);
    LblLevel->adjustSize();

    PnlComp = new TPanel(QStringLiteral("Compress Box"), clSkyBlue, client);
    PnlComp->setObjectName(QStringLiteral("PnlComp"));
    PnlComp->setGeometry(8, 40, 129, 57);

    PnlDeComp = new TPanel(QStringLiteral("DeCompress Box"), clMoneyGreen, client);
    PnlDeComp->setObjectName(QStringLiteral("PnlDeComp"));
    PnlDeComp->setGeometry(144, 40, 129, 57);

    // The boxes are no tab stops, so the slider is the only control that takes the focus.
    TrkLevel->setFocus();
}

// Two fixed panels, 65 and 208 wide, 2 pixels apart; as on the platform, the last one reaches
// the status bar's right edge. They are painted parts of the status bar, not controls of their
// own, so a drop on them lands on the status bar.
void TMainForm::BuildStatusBar()
{
    Status = new QStatusBar(this);
    Status->setObjectName(QStringLiteral("Status"));
    Status->setSizeGripEnabled(false);
    Status->setFixedHeight(StatusBarHeight);
    setStatusBar(Status);

    // The second panel starts 2 pixels after the first, at 67, and is stretched to the client
    // width: 279 - 67 = 212 wide rather than its designed 208.
    const int secondLeft = StatusPanelWidths[0] + 2;
    const std::array<QRect, 2> panelPlaces{QRect(0, 2, StatusPanelWidths[0], 17),
                                           QRect(secondLeft, 2, ClientAreaSize.width() - secondLeft, 17)};
    for (std::size_t i = 0; i < StatusPanels.size(); ++i) {
        QLabel* panel = new QLabel(Status);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setAlignment(Qt::AlignCenter);
        panel->setGeometry(panelPlaces[i]);
        panel->setAttribute(Qt::WA_TransparentForMouseEvents);
        StatusPanels[i] = panel;
    }
    StatusPanels[0]->setText(QStringLiteral("00:00:00"));

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    // One tick a second refreshes the clock through TimerTimer; the progress methods start and
    // stop the timer.
    Timer->setInterval(1000);
    connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
}

void TMainForm::BuildMenus()
{
    MenuFile = menuBar()->addMenu(QStringLiteral("FILE"));
    MenuFile->setObjectName(QStringLiteral("MenuFile"));
    MenuPath = AddCommand(MenuFile, "MenuPath", QString(), &TMainForm::MenuPathClick);
    // The path item's caption lives in its data as raw bytes, so it is set through SetPathCaption
    // right after the action exists.
    SetPathCaption(DesignSettings.PackerPath);
    MenuSays = AddCommand(MenuFile, "MenuSays", Utf8(MainCommands::SaysCaption), &TMainForm::MenuSaysClick);
    MenuLicense = AddCommand(MenuFile, "MenuLicense", Utf8(MainCommands::LicenseCaption), &TMainForm::MenuLicenseClick);
    MenuVersion = AddCommand(MenuFile, "MenuVersion", Utf8(MainCommands::VersionCaption), &TMainForm::MenuVersionClick);

    MenuOpt = menuBar()->addMenu(QStringLiteral("OPTION"));
    MenuOpt->setObjectName(QStringLiteral("MenuOpt"));
    for (std::size_t i = 0; i < MainOptions::OptionItems.size(); ++i)
        OptionMenuItems[i] = AddCheckItem(MenuOpt, MainOptions::OptionItems[i]);

    MenuMisc = menuBar()->addMenu(QStringLiteral("MISC"));
    MenuMisc->setObjectName(QStringLiteral("MenuMisc"));
    MenuAbout = AddCommand(MenuMisc, "MenuAbout", QStringLiteral("about..."), &TMainForm::MenuAboutClick);
}

QAction* TMainForm::AddCommand(QMenu* Menu, const char* Name, const QString& Caption, void (TMainForm::*Handler)())
{
    QAction* action = Menu->addAction(Caption);
    action->setObjectName(QLatin1String(Name));
    connect(action, &QAction::triggered, this,
            [this, Handler] { RunHandler([this, Handler] { (this->*Handler)(); }); });
    return action;
}

QAction* TMainForm::AddCheckItem(QMenu* Menu, const MainOptions::TOptionItem& Item)
{
    QAction* action = Menu->addAction(Utf8(Item.Caption));
    action->setObjectName(Utf8(Item.Name));
    action->setCheckable(true);
    action->setChecked(Item.Default);
    return action;
}

void TMainForm::FormCreate()
{
    FormCustomizer.Customize(this);
    FIniName = FileNames::ChangeFileExt(Module::Path(), ".ini");
    LoadSettings();
    // Loaded settings may leave the slider at its starting value, which emits no valueChanged, so
    // the level caption is refreshed explicitly.
    TrkLevelChange();
    FBusy = false;
    FOutLines.Clear();
    FErrLines.Clear();
    FDrop = std::make_unique<TShellDrop>(this, [this](const TStringList& Files, const TStringList& Dirs,
                                                      QWidget* Target, QPoint Point) {
        // The drop callback passes its arguments by reference into RunHandler, which runs the
        // handler before returning, so they stay valid for the whole call.
        RunHandler([&] { FilesDropped(Files, Dirs, Target, Point); });
    });
    // CheckPacker comes last because it only switches drop acceptance once FDrop exists and the
    // packer path has been loaded.
    CheckPacker();
}

void TMainForm::FormDestroy()
{
    FDrop.reset();
    FOutLines.Clear();
    FErrLines.Clear();
    // The drop target is released and the lists are emptied before the settings, read from the
    // still-living controls, are written out.
    SaveSettings();
}

void TMainForm::LoadSettings()
{
    MainSettings::LoadSettings(FIniName, *this);
}

void TMainForm::SaveSettings() const
{
    MainSettings::SaveSettings(FIniName, *this);
}

void TMainForm::FormCloseQuery(bool& CanClose) const
{
    CanClose = !FBusy;
}

void TMainForm::closeEvent(QCloseEvent* Event)
{
    bool canClose = true;
    FormCloseQuery(canClose);
    // A close that FormCloseQuery allows but that arrives inside a handler is refused for now and
    // remembered; RunHandler calls close() later, which repeats the busy check.
    if (canClose && FHandlerDepth > 0) {
        FCloseDeferred = true;
        canClose = false;
    }
    Event->setAccepted(canClose);
}

// Every handler runs guarded; an error is shown in the standard error box and the window
// goes on. A close accepted meanwhile is carried out once the outermost handler is done.
void TMainForm::RunHandler(const std::function<void()>& Handler)
{
    ++FHandlerDepth;
    RunGuarded(Handler);
    --FHandlerDepth;
    // The flag is cleared before close() is called, so a close refused again is not retried. An
    // inner handler returning never triggers it, because the depth is still above zero.
    if (FHandlerDepth == 0 && std::exchange(FCloseDeferred, false))
        close();
}

void TMainForm::TrkLevelChange()
{
    // The slider value indexes the caption table with at(), which throws std::out_of_range for a
    // value the table has no row for.
    LblLevel->setText(Utf8(MainCommands::LevelCaptions.at(static_cast<std::size_t>(TrkLevel->value()))));
    LblLevel->adjustSize();
}

// A file that cannot be run is no packer, whatever its time stamp.
void TMainForm::CheckPacker()
{
    const bool exists = MainLocation::PackerExists(Settings().PackerPath);
    MenuSays->setEnabled(exists);
    MenuLicense->setEnabled(exists);
    MenuVersion->setEnabled(exists);
    // During a batch acceptance stays off; the batch turns it back on when it ends.
    if (FBusy || !FDrop)
        return;
    if (exists)
        FDrop->StartAccept();
    else
        FDrop->StopAccept();
}

void TMainForm::MenuPathClick()
{
    std::string folder;
    // The folder dialog starts in the program's folder. On cancel nothing changes; on a refused
    // folder the error is shown and the caption kept. CheckPacker still re-evaluates the menus and
    // drop acceptance afterwards.
    if (PShell::BrowseFolder(this, MainCommands::BrowseTitle, Module::Folder(), folder)) {
        if (const std::optional<std::string> refusal = MainLocation::FolderRefusal(folder))
            MBox::Error(*refusal, true);
        else
            SetPathCaption(MainLocation::PackerCaptionForFolder(Module::Path(), folder));
    }
    CheckPacker();
}

void TMainForm::MenuSaysClick()
{
    RunAndShow(MainCommands::UsageCommand(Settings()));
}

void TMainForm::MenuLicenseClick()
{
    RunAndShow(MainCommands::LicenseCommand(Settings()));
}

void TMainForm::MenuVersionClick()
{
    RunAndShow(MainCommands::VersionCommand(Settings()));
}

void TMainForm::MenuAboutClick()
{
    ShowAbout(this, font());
}

MainCommands::TPackerSettings TMainForm::Settings() const
{
    // The packer path is derived from the path caption and the level from the slider; the options
    // are then copied one by one from the OPTION menu's check marks.
    MainCommands::TPackerSettings settings{MainCommands::PackerPath(PathCaption()), TrkLevel->value()};
    for (std::size_t i = 0; i < settings.Options.size(); ++i)
        settings.Options[i] = Option(i);
    return settings;
}

void TMainForm::CompressFile(const std::string& File)
{
    MainJobs::CompressFile(Settings(), File, FOutLines, FErrLines);
}

void TMainForm::DecompressFile(const std::string& File)
{
    MainJobs::DecompressFile(Settings(), File, FOutLines, FErrLines);
}

void TMainForm::CompressBest(const std::string& File)
{
    // The best-compression job gets a function instead of a snapshot, so it can read the controls'
    // settings whenever it needs them.
    MainJobs::CompressBest([this] { return Settings(); }, File, FOutLines, FErrLines);
}

int TMainForm::Left() const
{
    return x();
}

void TMainForm::SetLeft(int Value)
{
    move(Value, y());
}

int TMainForm::Top() const
{
    return y();
}

void TMainForm::SetTop(int Value)
{
    move(x(), Value);
}

// The caption's bytes are kept as they came (a name that is not UTF-8 included); the menu
// shows their decoded text.
std::string TMainForm::PathCaption() const
{
    const QByteArray caption = MenuPath->data().toByteArray();
    // The size is passed explicitly, so zero bytes inside the caption survive the round trip.
    return std::string(caption.constData(), static_cast<std::size_t>(caption.size()));
}

void TMainForm::SetPathCaption(const std::string& Value)
{
    MenuPath->setData(QByteArray(Value.data(), static_cast<qsizetype>(Value.size())));
    MenuPath->setText(FromLocal(Value));
}

bool TMainForm::Option(std::size_t Index) const
{
    return OptionMenuItems.at(Index)->isChecked();
}

void TMainForm::SetOption(std::size_t Index, bool Value)
{
    OptionMenuItems.at(Index)->setChecked(Value);
}

int TMainForm::Position() const
{
    return TrkLevel->value();
}

// The slider clamps into its range and reports a change to TrkLevelChange itself.
void TMainForm::SetPosition(int Value)
{
    TrkLevel->setValue(Value);
}
