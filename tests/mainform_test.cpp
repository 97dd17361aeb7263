// The main window: its layout, start-up and shut-down, the packer check and the menu commands.
#include <QAction>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSlider>
#include <QStatusBar>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>

#include "current_directory.h"
#include "drop_events.h"
#include "engine/MainLocation.h"
#include "form_sandbox.h"
#include "recording_presenter.h"
#include "testpacker_plan.h"
#include "window/AppIcon.h"
#include "window/helpers.h"

namespace {

using Lines = std::vector<std::string>;

// Fixture for the main-window tests. Each test owns a FormSandbox, and Form() returns the
// sandbox's window. The tests rely on that window being built on first use. This lets a test set
// the packer up before calling Form(). After Sandbox.DestroyForm(), calling Form() again gives a
// second window that reads what the first one wrote.
class MainForm : public ::testing::Test {
protected:
    TMainForm& Form() { return Sandbox.Form(); }

    // Reports whether the packer commands are available, using MenuSays as the measure. The
    // license and version items and drop acceptance must match it exactly. The packer-path item
    // stays enabled either way, so a missing packer can still be located.
    bool Ready()
    {
        const bool commands = Form().MenuSays->isEnabled();
        EXPECT_EQ(Form().MenuLicense->isEnabled(), commands);
        EXPECT_EQ(Form().MenuVersion->isEnabled(), commands);
        EXPECT_TRUE(Form().MenuPath->isEnabled());
        EXPECT_EQ(Form().acceptDrops(), commands);
        return commands;
    }

    // Holds the window, its settings file, its folder and the recorder of shown boxes (Boxes) for
    // the length of one test.
    FormSandbox Sandbox;
};

TEST_F(MainForm, ControlsSitWhereTheLayoutPutsThem)
{
    TMainForm& form = Form();
    struct Place {
        const char* Name;
        QRect Geometry;
    };
    // Each expected rectangle is in the central widget's coordinates, so the menu bar's height
    // plays no part here.
    for (const Place& place : {Place{"TrkLevel", {53, 5, 124, 28}}, Place{"PnlComp", {8, 40, 129, 57}},
                               Place{"PnlDeComp", {144, 40, 129, 57}}}) {
        const auto* widget = form.findChild<QWidget*>(place.Name);
        ASSERT_NE(widget, nullptr) << place.Name;
        EXPECT_EQ(widget->geometry(), place.Geometry) << place.Name;
        EXPECT_EQ(widget->parentWidget(), form.centralWidget()) << place.Name;
    }
    // Labels size themselves to their text from their top left corner.
    for (const QLabel* label : {form.Label2, form.LblLevel})
        EXPECT_EQ(label->size(), label->sizeHint()) << label->objectName().toStdString();
    EXPECT_EQ(form.Label2->pos(), QPoint(8, 8));
    EXPECT_EQ(form.Label2->text(), "Level");
    EXPECT_EQ(form.PnlComp->text(), "Compress Box");
    EXPECT_EQ(form.PnlDeComp->text(), "DeCompress Box");

    // The menu bar's height depends on style and font, so the vertical layout is checked relative
    // to it. With a 22-pixel bar, the central area starts at 22, the status bar at 126, and the
    // window is 145 high.
    const int menuHeight = form.menuBar()->height();
    EXPECT_EQ(form.centralWidget()->geometry(), QRect(0, menuHeight, 279, 104));
    EXPECT_EQ(form.Status->geometry(), QRect(0, menuHeight + 104, 279, 19));
    EXPECT_EQ(form.size(), QSize(279, menuHeight + 123));
    // Equal minimum and maximum sizes pin the window's size, which matches the absent maximize
    // button.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
}

TEST_F(MainForm, SliderRunsFromDefaultToBestInSingleSteps)
{
    const QSlider* slider = Form().TrkLevel;
    // Eleven positions, 0 to 10, with a page step and a tick at each one, so a click beside the
    // handle moves exactly one level.
    EXPECT_EQ(slider->orientation(), Qt::Horizontal);
    EXPECT_EQ(slider->minimum(), 0);
    EXPECT_EQ(slider->maximum(), 10);
    EXPECT_EQ(slider->pageStep(), 1);
    EXPECT_EQ(slider->tickInterval(), 1);
    EXPECT_EQ(slider->tickPosition(), QSlider::TicksBothSides);
}

// The caption changes width; its left edge stays where it is.
TEST_F(MainForm, LevelCaptionFollowsTheSlider)
{
    TMainForm& form = Form();
    struct Level {
        int Set;
        int Position;
        const char* Caption;
    };
    // Each case sets a level and reads back the clamped position and its caption. 15 lands on 10
    // and shows "best", and -3 lands on 0 and shows "default".
    for (const Level& level : {Level{0, 0, "default"}, Level{1, 1, "1 more quick"}, Level{9, 9, "9 more small"},
                               Level{10, 10, "best"}, Level{15, 10, "best"}, Level{-3, 0, "default"}}) {
        form.SetPosition(level.Set);
        EXPECT_EQ(form.Position(), level.Position);
        EXPECT_EQ(form.LblLevel->text(), level.Caption);
        // The caption's top left corner stays at (185, 13) for every text, while its size follows
        // its size hint.
        EXPECT_EQ(form.LblLevel->pos(), QPoint(185, 13));
        EXPECT_EQ(form.LblLevel->size(), form.LblLevel->sizeHint());
    }
}

TEST_F(MainForm, FaceIsGothicAtThirteenPixelsWithBoldColouredBoxes)
{
    TMainForm& form = Form();
    // The requested family name is kept as set, while QFontInfo reports the face actually resolved
    // on this system, which is a different family.
    EXPECT_EQ(form.font().family(), "ＭＳ ゴシック");
    EXPECT_EQ(QFontInfo(form.font()).family(), "IPAGothic");
    EXPECT_EQ(form.font().pixelSize(), 13);
    EXPECT_EQ(QFontInfo(form.LblLevel->font()).family(), "IPAGothic");
    struct Box {
        TPanel* Panel;
        QColor Colour;
    };
    for (const Box& box :
         {Box{form.PnlComp, QColor(0xA6, 0xCA, 0xF0)}, Box{form.PnlDeComp, QColor(0xC0, 0xDC, 0xC0)}}) {
        EXPECT_TRUE(box.Panel->font().bold());
        EXPECT_EQ(box.Panel->font().pixelSize(), 13);
        // The grabbed image is the panel's own 129 by 57 pixels. (6, 6) and (122, 50) lie inside
        // the border and must show the fill colour. (0, 0) and (128, 56) are the outer border's
        // corners, and (1, 1) and (127, 55) are the inner ones.
        const QImage image = box.Panel->grab().toImage();
        EXPECT_EQ(image.pixelColor(6, 6), box.Colour);
        EXPECT_EQ(image.pixelColor(122, 50), box.Colour);
        // Lowered outside: dark at the top left, light at the bottom right.
        EXPECT_LT(image.pixelColor(0, 0).lightness(), image.pixelColor(128, 56).lightness());
        // Raised inside: light at the top left, dark at the bottom right.
        EXPECT_GT(image.pixelColor(1, 1).lightness(), image.pixelColor(127, 55).lightness());
    }
}

TEST_F(MainForm, MenusHoldTheirItemsInOrder)
{
    TMainForm& form = Form();
    Lines titles;
    for (const QAction* menu : form.menuBar()->actions())
        titles.push_back(menu->text().toStdString());
    // Top-level titles, in menu-bar order.
    EXPECT_EQ(titles, (Lines{"FILE", "OPTION", "MISC"}));

    struct Item {
        const QMenu* Menu;
        const char* Name;
        const char* Caption;
        std::optional<bool> Checked;  // nothing: a command, not a check item
    };
    // Items are listed in the order each menu must hold them. Items from different menus may be
    // interleaved, because positions are counted per menu.
    const Item items[] = {
        {form.MenuFile, "MenuPath", "./upx124w/upx", std::nullopt},
        {form.MenuFile, "MenuSays", "upx says...", std::nullopt},
        {form.MenuFile, "MenuLicense", "upx license...", std::nullopt},
        {form.MenuFile, "MenuVersion", "upx version...", std::nullopt},
        {form.MenuOpt, "MenuBackup", "backup", true},
        {form.MenuOpt, "MenuExport", "ignore export section", false},
        {form.MenuOpt, "MenuIcon", "ignore icon", false},
        {form.MenuOpt, "MenuLzma", "lzma", false},
        {form.MenuMisc, "MenuAbout", "about...", std::nullopt},
    };
    std::map<const QMenu*, int> next;
    for (const Item& item : items) {
        // next starts at zero for each menu and counts up. QList::value returns a null pointer
        // past the end, so a menu with too few items fails the assertion instead of crashing.
        const QAction* action = item.Menu->actions().value(next[item.Menu]++);
        ASSERT_NE(action, nullptr) << item.Name;
        EXPECT_EQ(action->objectName(), item.Name);
        EXPECT_EQ(action->text(), item.Caption);
        // A check item must be checkable and carry its expected mark; a command must be neither
        // checkable nor checked.
        EXPECT_EQ(action->isCheckable(), item.Checked.has_value()) << item.Name;
        EXPECT_EQ(action->isChecked(), item.Checked.value_or(false)) << item.Name;
    }
}

// The boxes take no focus, so Tab stays on the slider.
TEST_F(MainForm, StartsWithTheFocusOnTheSliderAndTheBoxesTakeNone)
{
    TMainForm& form = Form();
    EXPECT_EQ(form.focusWidget(), form.TrkLevel);
    EXPECT_EQ(form.PnlComp->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(form.PnlDeComp->focusPolicy(), Qt::NoFocus);
}

TEST_F(MainForm, CarriesTheProgramsOwnIconInBothSizes)
{
    const QList<QSize> sizes = Form().windowIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(32, 32)));
    // At each size, the test takes a corner alpha below 64 and an opaque centre as proof of the
    // drawn rounded shape.
    for (int size : {16, 32}) {
        const QImage image = AppIconPixmap(size).toImage();
        EXPECT_EQ(image.size(), QSize(size, size));
        EXPECT_LT(image.pixelColor(0, 0).alpha(), 64);  // rounded corner
        EXPECT_EQ(image.pixelColor(size / 2, size / 2).alpha(), 255);
    }
}

TEST_F(MainForm, FirstStartUsesTheDesignValuesAndWritesAllSevenOnExit)
{
    TMainForm& form = Form();
    EXPECT_EQ(form.windowTitle(), "packdrop - MainForm");
    EXPECT_EQ(form.LblLevel->text(), "5 middle");
    EXPECT_TRUE(form.MenuBackup->isChecked());
    EXPECT_EQ(form.pos(), QPoint(366, 254));
    // Nothing is written at start-up; the settings file is only filled when the window is
    // destroyed.
    EXPECT_TRUE(Sandbox.IniLines().empty());

    Sandbox.DestroyForm();
    // The file must hold the window's position, the packer caption, the backup, export and icon
    // marks, and the slider position. Each value sits under a section named after its control.
    EXPECT_EQ(Sandbox.IniLines(),
              (Lines{"[MainForm]", "Left=366", "Top=254", "[MenuPath]", "Caption=./upx124w/upx", "[MenuBackup]",
                     "Checked=1", "[MenuExport]", "Checked=0", "[MenuIcon]", "Checked=0", "[TrkLevel]", "Position=5"}));
    // A successful write shows no box.
    EXPECT_TRUE(Sandbox.Boxes.Boxes().empty());
}

TEST_F(MainForm, SettingsSurviveARestart)
{
    TMainForm& first = Form();
    // Each kind of setting is moved away from its design value before shutdown: level 3, backup
    // off, export and lzma on, and a new position.
    first.TrkLevel->setValue(3);
    first.MenuBackup->trigger();
    first.MenuExport->trigger();
    first.MenuLzma->trigger();
    first.move(100, 120);
    Sandbox.DestroyForm();

    // A fresh window built after the destroy must read back every changed value; the icon mark,
    // left alone, stays off.
    TMainForm& second = Form();
    EXPECT_EQ(second.Position(), 3);
    EXPECT_EQ(second.LblLevel->text(), "3 more quick");
    EXPECT_FALSE(second.MenuBackup->isChecked());
    EXPECT_TRUE(second.MenuExport->isChecked());
    EXPECT_FALSE(second.MenuIcon->isChecked());
    EXPECT_TRUE(second.MenuLzma->isChecked());
    EXPECT_EQ(second.pos(), QPoint(100, 120));
}

// The menu shows decoded text, but the path keeps the bytes it was given.
TEST_F(MainForm, PackerPathThatIsNotUtf8IsKeptByteForByte)
{
    // The lone high byte before the slash makes this path invalid UTF-8, so any decode and
    // re-encode round trip would alter it.
    const std::string caption = "/opt/caf\xE9/upx";
    Sandbox.UsePacker(caption);
    EXPECT_EQ(Form().PathCaption(), caption);
    EXPECT_EQ(Form().Settings().PackerPath, caption);
    Sandbox.DestroyForm();
    const Lines lines = Sandbox.IniLines();
    // The saved Caption line must hold the very same bytes.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Caption=" + caption), lines.end());
}

// A folder where the settings file should be: the write fails for root too.
TEST_F(MainForm, SettingsThatCannotBeWrittenAreReportedOnceAndShutDownGoesOn)
{
    Form();
    // Once the window exists, a folder is created at the settings file's path, so writing the file
    // during DestroyForm fails. Permission bits would not stop root, but a folder does.
    ASSERT_EQ(mkdir(Sandbox.IniPath().c_str(), 0755), 0);
    Sandbox.DestroyForm();
    // Exactly one error box appears, holding the path, the message and the full stop that
    // StandardErrorText adds, and shutdown still completes.
    ASSERT_EQ(Sandbox.Boxes.Boxes().size(), 1u);
    EXPECT_EQ(Sandbox.Boxes.Texts()[0], Sandbox.IniPath() + " に書き込めません.");
    EXPECT_EQ(Sandbox.Boxes.Boxes()[0].Flags & MBox::MB_ICONERROR, MBox::MB_ICONERROR);
}

TEST_F(MainForm, OptionItemsToggleTheirMarkAndNothingElse)
{
    TMainForm& form = Form();
    // Triggering each option twice must first flip its mark and then restore it.
    for (QAction* item : {form.MenuBackup, form.MenuExport, form.MenuIcon, form.MenuLzma}) {
        const bool before = item->isChecked();
        item->trigger();
        EXPECT_NE(item->isChecked(), before);
        item->trigger();
        EXPECT_EQ(item->isChecked(), before);
    }
    // Toggling shows no box and yields no packer output lines, so no packer run takes place.
    EXPECT_TRUE(Sandbox.Boxes.Boxes().empty());
    EXPECT_EQ(form.OutLines().Count() + form.ErrLines().Count(), 0);
}

// The build folder holds upx124w/upx, but the program lives in the sandbox: only a packer
// beside the program counts, from whatever folder it was started.
TEST_F(MainForm, DefaultPackerIsFoundOnlyBesideTheProgram)
{
    // The current directory is the build folder, which holds a packer at the relative default
    // path, yet the window must not count it.
    CurrentDirectory buildFolder(PACKDROP_BUILD_DIR);
    EXPECT_FALSE(Ready());
    // Dropping the root folder on the centre of the compress box is refused while no packer was
    // found.
    EXPECT_FALSE(DropEvents::SendDrop(&Form(), DropEvents::CentreIn(Form().PnlComp), DropEvents::UriList({"/"})));
    Sandbox.DestroyForm();

    // With the packer placed beside the program, the next window built finds it and accepts the
    // same drop.
    Sandbox.PlaceDefaultPacker(UPX_PATH);
    EXPECT_TRUE(Ready());
    EXPECT_TRUE(DropEvents::SendDrop(&Form(), DropEvents::CentreIn(Form().PnlComp), DropEvents::UriList({"/"})));
}

// One packer-check case: the name of an entry in the sandbox folder and whether it must count as a
// packer. PrintTo gives the case a readable name in the test output.
struct PackerCase {
    const char* Name;
    bool Found;
    friend void PrintTo(const PackerCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class PackerCheck : public MainForm, public ::testing::WithParamInterface<PackerCase> {};

// Only a regular file this user may execute counts, whatever its time stamp. Run as root too:
// a file without any execute bit is no packer for root either.
TEST_P(PackerCheck, FindsOnlyARegularFileThatMayBeExecuted)
{
    // An executable script whose time stamp is set to the epoch, so an old time stamp alone must
    // not reject it.
    const std::string old = Sandbox.Folder().File("OldFile");
    std::ofstream(old) << "#!/bin/sh\n";
    ASSERT_EQ(chmod(old.c_str(), 0755), 0);
    const utimbuf epoch{0, 0};
    ASSERT_EQ(utime(old.c_str(), &epoch), 0);
    std::ofstream(Sandbox.Folder().File("NoExecuteBit")) << "#!/bin/sh\n";
    ASSERT_EQ(chmod(Sandbox.Folder().File("NoExecuteBit").c_str(), 0644), 0);
    // Links are followed: the one to the executable file counts, and the one to a missing file
    // does not.
    ASSERT_EQ(symlink(old.c_str(), Sandbox.Folder().File("LinkToFile").c_str()), 0);
    ASSERT_EQ(symlink(Sandbox.Folder().File("Gone").c_str(), Sandbox.Folder().File("DanglingLink").c_str()), 0);
    // Both the folder and the fifo get mode 0755, so their execute bits are set and only their
    // file type can exclude them.
    ASSERT_EQ(mkdir(Sandbox.Folder().File("Folder").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(Sandbox.Folder().File("Fifo").c_str(), 0755), 0);
    const std::string name = GetParam().Name;
    // An empty name passes an empty path, not the folder itself; "Missing" is never created.
    Sandbox.UsePacker(name.empty() ? "" : Sandbox.Folder().File(name));
    EXPECT_EQ(Ready(), GetParam().Found);
}

INSTANTIATE_TEST_SUITE_P(MainForm, PackerCheck,
                         ::testing::Values(PackerCase{"OldFile", true}, PackerCase{"NoExecuteBit", false},
                                           PackerCase{"LinkToFile", true}, PackerCase{"DanglingLink", false},
                                           PackerCase{"Folder", false}, PackerCase{"Fifo", false},
                                           PackerCase{"Missing", false}, PackerCase{"", false}),
                         [](const auto& info) { return std::string(info.param.Name[0] ? info.param.Name : "Empty"); });

// One informational menu item, given by object name, and the arguments the packer must receive
// when it is triggered.
struct CommandCase {
    const char* Item;
    Lines Arguments;
    friend void PrintTo(const CommandCase& Case, std::ostream* Out) { *Out << Case.Item; }
};

class InformationalCommand : public MainForm, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(InformationalCommand, RunsThePackerAndShowsWhatItWrote)
{
    const std::string log = Sandbox.Folder().File("log");
    TestPacker::Plan plan(Sandbox.Folder().Path());
    // One rule for any arguments: log them to the file, write "  said\r\n" to standard output, and
    // write "grumbled" with no line end to standard error.
    plan.Rule(TestPacker::Any, {TestPacker::Action("log", log), TestPacker::Action("stdout", "  said\r\n"),
                                TestPacker::Action("stderr", "grumbled")})
        .Install();
    Sandbox.UsePacker(TestPacker::Path());
    TMainForm& form = Form();
    ASSERT_TRUE(Ready());
    form.findChild<QAction*>(GetParam().Item)->trigger();

    // Exactly one run must occur, with the item's own arguments: none for MenuSays, "-L" for
    // MenuLicense, "-V" for MenuVersion.
    EXPECT_EQ(TestPacker::ReadLog(log), std::vector<Lines>{GetParam().Arguments});
    const std::string title = ApplicationTitle();
    // Standard output comes first, as an information box with its leading spaces removed. Standard
    // error follows as an error box with a line end added. Both boxes are topmost, use the
    // fixed-pitch face and carry the application title.
    EXPECT_EQ(Sandbox.Boxes.Boxes(),
              (std::vector<ShownBox>{
                  {"said\r\n", title, MBox::MB_ICONINFORMATION | MBox::MB_TOPMOST, MBox::TFace::FixedPitch},
                  {"grumbled\r\n", title, MBox::MB_ICONERROR | MBox::MB_TOPMOST, MBox::TFace::FixedPitch}}));
    // Once both boxes are closed, the window is no longer busy and takes drops again.
    EXPECT_FALSE(form.Busy());
    EXPECT_TRUE(form.acceptDrops());
}

INSTANTIATE_TEST_SUITE_P(MainForm, InformationalCommand,
                         ::testing::Values(CommandCase{"MenuSays", {}}, CommandCase{"MenuLicense", {"-L"}},
                                           CommandCase{"MenuVersion", {"-V"}}),
                         [](const auto& info) { return info.param.Item; });

// The widths of some narrow and some wide characters in Font, as the box draws them.
std::map<char, int> Advances(const QFont& Font)
{
    const QFontMetrics metrics(Font);
    std::map<char, int> advances;
    for (const char c : std::string("il.|MWm@_-"))
        advances[c] = metrics.horizontalAdvance(QChar(c));
    return advances;
}

// The packer lays its usage out in columns; the real box keeps them in a face whose characters
// all take the same width. Measured, not asked: fontconfig does not mark every such face as
// fixed-pitch (Noto Sans Mono, for one).
TEST_F(MainForm, PackerOutputIsShownInAFixedPitchFont)
{
    Sandbox.UsePacker(UPX_PATH);
    TMainForm& form = Form();
    ASSERT_TRUE(Ready());
    // With no presenter, the real box is built, so InspectNextModal can read its text and font.
    MBox::SetPresenter(nullptr);
    std::string shown;
    std::map<char, int> advances;
    InspectNextModal([&](QWidget* box) {
        const auto* text = box->findChild<QPlainTextEdit*>("MessageText");
        ASSERT_NE(text, nullptr);
        shown = text->toPlainText().toStdString();
        advances = Advances(text->font());
    });
    form.MenuSays->trigger();
    // The text holds one of the packer's own options, which shows its real output reached the box.
    EXPECT_NE(shown.find("--compress-icons=0"), std::string::npos) << shown;
    ASSERT_FALSE(advances.empty());
    // Every measured character must be exactly as wide as 'M'.
    for (const auto& [c, advance] : advances)
        EXPECT_EQ(advance, advances.at('M')) << "'" << c << "' is not as wide as 'M'";
}

// A quote in the packer path would end the quoted program name early.
TEST_F(MainForm, PackerPathHoldingAQuoteIsNotRun)
{
    const std::string log = Sandbox.Folder().File("log");
    TestPacker::Plan plan(Sandbox.Folder().Path());
    plan.Rule(TestPacker::Any, {TestPacker::Action("log", log)}).Install();
    // A link whose name holds a double quote, pointing at the executable test packer, so the file
    // check alone still passes.
    const std::string quoted = Sandbox.Folder().File("pack\"er");
    ASSERT_EQ(symlink(TestPacker::Path().c_str(), quoted.c_str()), 0);
    Sandbox.UsePacker(quoted);
    ASSERT_TRUE(Ready());
    Form().MenuVersion->trigger();

    // The empty log shows the packer never ran. Instead, an empty output box appears, followed by
    // an error naming the path.
    EXPECT_TRUE(TestPacker::ReadLog(log).empty());
    ASSERT_EQ(Sandbox.Boxes.Boxes().size(), 2u);
    EXPECT_EQ(Sandbox.Boxes.Texts()[0], "");
    EXPECT_NE(Sandbox.Boxes.Texts()[1].find(quoted + ": packer path holds a double quote"), std::string::npos);
}

TEST_F(MainForm, AboutOpensTheAboutBox)
{
    std::string opened;
    QFont face;
    // The callback records the box's object name and font while it is open.
    InspectNextModal([&](QWidget* box) {
        opened = box->objectName().toStdString();
        face = box->font();
    });
    Form().MenuAbout->trigger();
    EXPECT_EQ(opened, "InfoForm");
    // The about box takes the main window's font family and its 13-pixel size.
    EXPECT_EQ(face.family(), Form().font().family());
    EXPECT_EQ(face.pixelSize(), 13);
}

TEST_F(MainForm, PackerLocationAsksFromTheProgramsFolderAndChecksAgainEvenWhenCancelled)
{
    const std::string packer = Sandbox.Folder().File("upx");
    ASSERT_EQ(symlink(TestPacker::Path().c_str(), packer.c_str()), 0);
    Sandbox.UsePacker(packer);
    TMainForm& form = Form();
    ASSERT_TRUE(Ready());

    // The browser is scripted to answer its one request with a cancel.
    ScriptedFolderBrowser browser({std::nullopt});
    // The packer is removed after the window has found it, so the check must be repeated after the
    // cancel for Ready to change.
    ASSERT_EQ(unlink(packer.c_str()), 0);
    form.MenuPath->trigger();
    ASSERT_EQ(browser.Requests().size(), 1u);
    EXPECT_EQ(browser.Requests()[0].Owner, &form);
    EXPECT_EQ(browser.Requests()[0].Title, "where is upx?");
    // The dialog starts in the program's folder, given with a trailing slash.
    EXPECT_EQ(browser.Requests()[0].InitialFolder, Sandbox.Folder().Path() + "/");
    // Cancelling leaves the caption as it was, yet Ready now reports false because the packer is
    // gone.
    EXPECT_EQ(form.MenuPath->text().toStdString(), packer);
    EXPECT_FALSE(Ready());
}

// The caption is relative to the program's folder, which is also the current directory here.
TEST_F(MainForm, ChosenPackerFolderBecomesTheCaptionAndMakesTheWindowReady)
{
    // The current directory is the program folder for this test, so captions relative to either
    // place coincide.
    CurrentDirectory programFolder(Sandbox.Folder().Path());
    const std::string folder = Sandbox.Folder().File("tools");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(symlink(TestPacker::Path().c_str(), (folder + "/upx").c_str()), 0);
    TMainForm& form = Form();
    // No packer sits at the default place yet.
    ASSERT_FALSE(Ready());

    ScriptedFolderBrowser browser({folder});
    form.MenuPath->trigger();
    // The chosen folder becomes a caption built by PackerCaptionForFolder, here "./tools/upx", and
    // the settings keep that same relative path.
    EXPECT_EQ(form.PathCaption(), MainLocation::PackerCaptionForFolder(Sandbox.ModulePath(), folder));
    EXPECT_EQ(form.Settings().PackerPath, "./tools/upx");
    EXPECT_TRUE(Ready());
}

}  // namespace
