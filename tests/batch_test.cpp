// The drop batch, end to end: files dropped on the main window, the packer runs they cause,
// what the window does meanwhile and what it shows at the end.
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <set>
#include <stdexcept>

#include "drop_events.h"
#include "event_turns.h"
#include "form_sandbox.h"
#include "logged_packer_window.h"
#include "pe_builder.h"
#include "testpacker_plan.h"
#include "window/TGauge.h"
#include "window/helpers.h"

namespace {

using Args = TestPacker::Args;
using Lines = std::vector<std::string>;

// Flags expected on a box of the program's own: information icon plus topmost. ErrorFlags is the
// same pair with the error icon, which the stderr report uses.
constexpr int InfoFlags = MBox::MB_ICONINFORMATION | MBox::MB_TOPMOST;
constexpr int ErrorFlags = MBox::MB_ICONERROR | MBox::MB_TOPMOST;

// A window made ready with the test packer, which logs every run and does what the plan says.
class Batch : public ::testing::Test, protected LoggedPackerWindow {
protected:
    // Actions, when given, are one more rule for every run.
    TMainForm& ReadyForm(const std::vector<std::string>& Actions = {TestPacker::Action("stdout", "packed")})
    {
        // Hands off to the fixture base; the default action makes each run print "packed", which
        // many tests compare against the final report.
        return Ready(Actions);
    }

    // The file each run was given: its last argument.
    Lines RunFiles() const
    {
        // A run with no arguments still adds an entry, the empty string, so the result keeps one
        // entry per run; the menu command in the wrong-place test shows up this way as "".
        Lines files;
        for (const Args& run : Runs())
            files.push_back(run.empty() ? "" : run.back());
        return files;
    }

    // Writes the two bytes "MZ" so the file exists in the sandbox folder; the temporary stream is
    // closed at the end of the statement, before the path is returned.
    std::string MakeFile(const std::string& Name) const
    {
        const std::string path = Sandbox.Folder().File(Name);
        std::ofstream(path) << "MZ";
        return path;
    }

    // A message of the program's own, and the packer's output at the end of a batch.
    std::vector<ShownBox> Info(const std::string& Text) const { return {{Text, ApplicationTitle(), InfoFlags}}; }
    // Unlike Info, the packer's report is shown in the fixed-pitch face, so the two can't be
    // compared to each other.
    std::vector<ShownBox> Output(const std::string& Text) const
    {
        return {{Text, ApplicationTitle(), InfoFlags, MBox::TFace::FixedPitch}};
    }

    // Checks that the batch left nothing behind: not busy, gauge gone, timer stopped, elapsed time
    // back to zero, no override cursor, and drops accepted again.
    void ExpectIdle()
    {
        TMainForm& form = Sandbox.Form();
        EXPECT_FALSE(form.Busy());
        EXPECT_EQ(form.Gauge(), nullptr);
        EXPECT_FALSE(form.Timer->isActive());
        EXPECT_EQ(form.StatusPanels[0]->text(), "00:00:00");
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_TRUE(form.acceptDrops());
    }
};

// The overview's story with the real packer program: pack with a backup, then unpack.
TEST_F(Batch, PacksAndRestoresAnExecutableWithTheRealPacker)
{
    Sandbox.PlaceDefaultPacker(UPX_PATH);
    const std::string file = Sandbox.Folder().File("a.exe");
    const std::vector<std::uint8_t> original = pe_fixture::BuildPe().bytes;
    pe_fixture::WriteBytes(file, original);
    TMainForm& form = Sandbox.Form();
    form.show();
    form.SetPosition(9);
    ASSERT_TRUE(form.acceptDrops());

    bool sawBatch = false;
    // Only turns taken while Busy record anything, so each check describes the window during the
    // batch: drops refused, wait cursor, timer running, and a gauge sized to the one dropped file.
    EveryTurn watch([&] {
        if (!form.Busy())
            return;
        sawBatch = true;
        EXPECT_FALSE(form.acceptDrops());
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        EXPECT_TRUE(form.Timer->isActive());
        ASSERT_NE(form.Gauge(), nullptr);
        EXPECT_EQ(form.Gauge()->MaxValue(), 1);
    });
    // DropOn returns only after the whole batch, since the lines below already read its finished
    // report.
    ASSERT_TRUE(DropOn(form.PnlComp, {file}));
    EXPECT_TRUE(sawBatch);
    // On failure, the streamed text of the last box shows what was shown instead.
    ASSERT_EQ(Sandbox.Boxes.Boxes().size(), 1u) << Sandbox.Boxes.Texts().back();
    EXPECT_EQ(Sandbox.Boxes.Boxes()[0].Flags, InfoFlags);
    EXPECT_NE(Sandbox.Boxes.Texts()[0].find("a.exe"), std::string::npos) << Sandbox.Boxes.Texts()[0];
    EXPECT_NE(pe_fixture::ReadBytes(file), original);
    // The backup takes the file's name with the last character of the extension replaced by "~",
    // and it holds the unpacked bytes.
    EXPECT_EQ(pe_fixture::ReadBytes(Sandbox.Folder().File("a.ex~")), original);
    ExpectIdle();

    // Cleared so the count below sees only the unpack report.
    Sandbox.Boxes.Clear();
    ASSERT_TRUE(DropOn(form.PnlDeComp, {file}));
    ASSERT_EQ(Sandbox.Boxes.Boxes().size(), 1u) << Sandbox.Boxes.Texts().back();
    EXPECT_EQ(pe_fixture::ReadBytes(file), original);
    ExpectIdle();
}

TEST_F(Batch, DropBesideTheBoxesIsTheWrongPlaceAndChangesNothing)
{
    TMainForm& form = ReadyForm();
    // The menu command makes one run with no file and leaves "packed" in the output list; its box
    // is cleared so only the wrong-place boxes are counted.
    form.MenuSays->trigger();
    Sandbox.Boxes.Clear();
    const std::string file = MakeFile("a.exe");
    // A point on the form 70 pixels below the top of the central widget, outside both boxes.
    const QPoint background(140, form.centralWidget()->y() + 70);
    for (const QPoint place : {DropEvents::CentreIn(form.TrkLevel), DropEvents::CentreIn(form.Label2),
                               DropEvents::CentreIn(form.LblLevel), DropEvents::CentreIn(form.Status), background}) {
        ASSERT_TRUE(DropEvents::Drop(&form, place, DropEvents::UriList({file})));
        EXPECT_EQ(Sandbox.Boxes.Boxes(), Info("そこ違います。")) << place.x() << "," << place.y();
        Sandbox.Boxes.Clear();
        EXPECT_TRUE(form.acceptDrops());
        // A drop in the wrong place leaves the output list from the earlier command untouched.
        EXPECT_EQ(form.OutLines().Items(), Lines{"packed"});
    }
    EXPECT_EQ(Runs().size(), 1u);  // the usage text only

    // The caption is painted by the box: a drop on it lands on the box.
    ASSERT_TRUE(DropOn(form.PnlComp, {file}));
    // The "" entry is the earlier menu command's run.
    EXPECT_EQ(RunFiles(), (Lines{"", file}));
}

TEST_F(Batch, SkippedNameCountsForTheGaugeAndOneReportShowsBothStreams)
{
    // Each run writes to both streams, so the report has one box per stream.
    TMainForm& form = ReadyForm({TestPacker::Action("stdout", "packed"), TestPacker::Action("stderr", "warned")});
    const Lines files{MakeFile("a.exe"), MakeFile("b.txt"), MakeFile("c.exe")};
    // A set, so each (progress, maximum) pair is kept once however many turns see it.
    std::set<std::pair<int, int>> gaugeDuringRuns;
    EveryTurn watch([&] {
        if (form.Busy() && form.Gauge())
            gaugeDuringRuns.insert({form.Gauge()->Progress(), form.Gauge()->MaxValue()});
    });
    ASSERT_TRUE(DropOn(form.PnlComp, files));

    EXPECT_EQ(RunFiles(), (Lines{files[0], files[2]}));
    // The maximum counts all three names, b.txt included. Progress is 0 while a.exe runs and 2
    // while c.exe runs: the skipped name moves the gauge from 1 to 2 without a run, so no busy
    // turn sees 1.
    EXPECT_EQ(gaugeDuringRuns, (std::set<std::pair<int, int>>{{0, 3}, {2, 3}}));
    const std::string title = ApplicationTitle();
    const MBox::TFace fixed = MBox::TFace::FixedPitch;
    // Two runs give two lines per stream. The stdout box comes first with the info flags; the
    // stderr box follows with the error flags; both use the fixed-pitch face.
    EXPECT_EQ(Sandbox.Boxes.Boxes(), (std::vector<ShownBox>{{"packed\r\npacked\r\n", title, InfoFlags, fixed},
                                                            {"warned\r\nwarned\r\n", title, ErrorFlags, fixed}}));
    ExpectIdle();
}

TEST_F(Batch, ExeWithATextFileRunsThePackerOnceWithTheDesignSwitches)
{
    TMainForm& form = ReadyForm();
    const std::string exe = MakeFile("a.exe");
    ASSERT_TRUE(DropOn(form.PnlComp, {exe, MakeFile("b.txt")}));
    // The text file gets no run; the one command line is --no-color, the level switch and -k, with
    // the file last.
    EXPECT_EQ(Runs(), (std::vector<Args>{{"--no-color", "-5", "-k", exe}}));
    EXPECT_EQ(Sandbox.Boxes.Boxes(), Output("packed\r\n"));
}

TEST_F(Batch, FoldersOnlyShowAnEmptyReport)
{
    TMainForm& form = ReadyForm();
    // Dropping the sandbox folder itself starts no run, yet the batch still ends with its report,
    // here empty.
    ASSERT_TRUE(DropOn(form.PnlComp, {Sandbox.Folder().Path()}));
    EXPECT_TRUE(Runs().empty());
    EXPECT_EQ(Sandbox.Boxes.Boxes(), Output(""));
    ExpectIdle();
}

TEST_F(Batch, DecompressBoxDecompressesAtEveryLevel)
{
    TMainForm& form = ReadyForm();
    // Level 10 is set to show that decompressing ignores it: the command line below has no level
    // switch.
    form.SetPosition(10);
    const std::string exe = MakeFile("a.exe");
    ASSERT_TRUE(DropOn(form.PnlDeComp, {exe}));
    EXPECT_EQ(Runs(), (std::vector<Args>{{"-d", "--no-color", exe}}));
}

TEST_F(Batch, ShortExtensionInsideTheListIsHandedToThePacker)
{
    TMainForm& form = ReadyForm();
    // An extension of only "ex" still qualifies, so the file reaches the packer.
    const std::string file = MakeFile("x.ex");
    ASSERT_TRUE(DropOn(form.PnlComp, {file}));
    EXPECT_EQ(RunFiles(), Lines{file});
}

// The name is still counted; it only never reaches a command line.
TEST_F(Batch, NameHoldingAQuoteIsNotHandedToThePacker)
{
    TMainForm& form = ReadyForm();
    // The name holds double quotes around " -d ", so it can't be put inside a quoted argument.
    const std::string quoted = MakeFile("q\" -d \"x.exe");
    const std::string plain = MakeFile("c.exe");
    ASSERT_TRUE(DropOn(form.PnlComp, {quoted, plain}));
    EXPECT_EQ(RunFiles(), Lines{plain});
    // Two boxes: the report for c.exe, then an error naming the rejected file.
    ASSERT_EQ(Sandbox.Boxes.Boxes().size(), 2u);
    EXPECT_EQ(Sandbox.Boxes.Texts()[0], "packed\r\n");
    EXPECT_NE(Sandbox.Boxes.Texts()[1].find(quoted + ": name holds a double quote"), std::string::npos);
}

TEST_F(Batch, CtrlPressedDuringARunStopsAfterThatFile)
{
    // Each run sleeps 150 ms first, so the key press lands while a.exe is still running.
    TMainForm& form = ReadyForm({TestPacker::Action("sleep", "150"), TestPacker::Action("stdout", "packed")});
    const Lines files{MakeFile("a.exe"), MakeFile("b.exe"), MakeFile("c.exe")};
    bool pressed = false;
    EveryTurn press([&] {
        // std::exchange makes the press happen once, on the first busy turn.
        if (form.Busy() && !std::exchange(pressed, true)) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
            // Sent directly to the form, so the press and release are handled before the turn
            // ends; the run in progress still completes and its output is reported.
            QCoreApplication::sendEvent(&form, &press);
            QCoreApplication::sendEvent(&form, &release);
        }
    });
    ASSERT_TRUE(DropOn(form.PnlComp, files));
    EXPECT_EQ(RunFiles(), Lines{files[0]});
    EXPECT_EQ(Sandbox.Boxes.Boxes(), Output("packed\r\n"));
    ExpectIdle();
}

// Skipped names are not tested for Ctrl: the first qualifying file is packed.
TEST_F(Batch, CtrlHeldDuringTheDropPacksOnlyTheFirstQualifyingFile)
{
    TMainForm& form = ReadyForm();
    const Lines files{MakeFile("b.txt"), MakeFile("a.exe"), MakeFile("c.exe")};
    // The drop itself carries the Ctrl modifier. b.txt is skipped before any Ctrl test, a.exe is
    // packed, and the batch then stops before c.exe.
    ASSERT_TRUE(DropOn(form.PnlComp, files, Qt::ControlModifier));
    EXPECT_EQ(RunFiles(), Lines{files[1]});
}

TEST_F(Batch, LevelAndOptionChangedDuringABatchApplyFromTheNextFile)
{
    // The 100 ms sleep keeps the first run going while the changes are made.
    TMainForm& form = ReadyForm({TestPacker::Action("sleep", "100")});
    form.SetPosition(9);
    const Lines files{MakeFile("a.exe"), MakeFile("b.exe")};
    bool changed = false;
    EveryTurn change([&] {
        if (form.Busy() && !std::exchange(changed, true)) {
            // The slider and the export option change once, during a.exe's run. The first command
            // line keeps -9, and only b.exe's line gets -3 and --compress-exports=0.
            form.TrkLevel->setValue(3);
            form.MenuExport->trigger();
        }
    });
    ASSERT_TRUE(DropOn(form.PnlComp, files));
    EXPECT_EQ(Runs(), (std::vector<Args>{{"--no-color", "-9", "-k", files[0]},
                                         {"--no-color", "-3", "-k", "--compress-exports=0", files[1]}}));
}

// The command empties the lists the batch shares, so the batch reports only what came after.
TEST_F(Batch, InformationalCommandDuringABatchShowsItsOwnOutput)
{
    // a.exe goes on running well after its output has been collected.
    Plan.Rule(TestPacker::Arg("-V"), {TestPacker::Action("stdout", "version")})
        .Rule(TestPacker::Has("a.exe"), {TestPacker::Action("print-args"), TestPacker::Action("sleep", "500")})
        .Rule(TestPacker::Has("b.exe"), {TestPacker::Action("print-args")});
    // An empty action list adds no rule for all runs, so only the plan's rules above decide what
    // each run prints.
    TMainForm& form = ReadyForm({});
    const Lines files{MakeFile("a.exe"), MakeFile("b.exe")};
    bool asked = false;
    EveryTurn ask([&] {
        // Waits until a.exe's arguments are the one collected line, then starts the version
        // command while a.exe is still sleeping.
        if (form.Busy() && form.OutLines().Count() == 1 && !std::exchange(asked, true))
            form.MenuVersion->trigger();
    });
    ASSERT_TRUE(DropOn(form.PnlComp, files));
    // Two boxes: the version output first, then the batch report, which lacks a.exe because the
    // command emptied the shared lists after a.exe's output was in them.
    ASSERT_EQ(Sandbox.Boxes.Texts().size(), 2u);
    EXPECT_EQ(Sandbox.Boxes.Texts()[0], "version\r\n");
    EXPECT_EQ(Sandbox.Boxes.Texts()[1].find("a.exe"), std::string::npos);
    EXPECT_NE(Sandbox.Boxes.Texts()[1].find("b.exe"), std::string::npos);
    ExpectIdle();
}

TEST_F(Batch, DropDuringAnInformationalCommandRunsAWholeBatchInsideIt)
{
    // The version run prints "before", sleeps, then prints "after", leaving a window in which to
    // drop.
    Plan.Rule(TestPacker::Arg("-V"), {TestPacker::Action("stdout", "before"), TestPacker::Action("sleep", "500"),
                                      TestPacker::Action("stdout", "after")});
    TMainForm& form = ReadyForm({});
    const std::string file = MakeFile("a.exe");
    bool dropped = false;
    EveryTurn drop([&] {
        // Once the output list holds only "before", the drop starts a batch inside the running
        // command.
        if (form.OutLines().Items() == Lines{"before"} && !std::exchange(dropped, true)) {
            EXPECT_TRUE(DropOn(form.PnlComp, {file}));
        }
    });
    form.MenuVersion->trigger();
    EXPECT_TRUE(dropped);
    // The batch's run prints nothing, so its report is empty. The batch had emptied the shared
    // lists, so the command's own box shows only "after".
    EXPECT_EQ(Sandbox.Boxes.Texts(), (Lines{"", "after\r\n"}));
    // "-V" is the version run's last argument, and the batch's run comes after it in the log.
    EXPECT_EQ(RunFiles(), (Lines{"-V", file}));
    ExpectIdle();
}

TEST_F(Batch, CloseIsRefusedWhileAFileIsPacked)
{
    // The sleep keeps the window busy long enough for the close attempt.
    TMainForm& form = ReadyForm({TestPacker::Action("sleep", "100")});
    std::optional<bool> closed;
    EveryTurn tryClose([&] {
        // Tries to close once, on the first busy turn.
        if (form.Busy() && !closed)
            closed = form.close();
    });
    ASSERT_TRUE(DropOn(form.PnlComp, {MakeFile("a.exe")}));
    EXPECT_EQ(closed, false);
    // Pending events are processed so that a close still waiting in the queue would have taken
    // effect.
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.isVisible());
}

// The command and its boxes run to the end; the window closes after them.
TEST_F(Batch, CloseDuringAnInformationalCommandWaitsForItsBoxes)
{
    TMainForm& form = ReadyForm({TestPacker::Action("sleep", "100"), TestPacker::Action("stdout", "version")});
    std::optional<bool> closed;
    EveryTurn tryClose([&] {
        // Tries to close on every turn until one attempt has a result.
        if (!closed)
            closed = form.close();
    });
    std::vector<bool> visibleWhileShown;
    // Records the window's visibility each time a box is shown.
    Sandbox.Boxes.OnShow([&](const ShownBox&) { visibleWhileShown.push_back(form.isVisible()); });
    form.MenuVersion->trigger();
    EXPECT_EQ(closed, false);
    EXPECT_EQ(Sandbox.Boxes.Texts(), Lines{"version\r\n"});
    EXPECT_EQ(visibleWhileShown, std::vector<bool>{true});
    // The close call returned false, yet the window is hidden once the command's box is done.
    EXPECT_FALSE(form.isVisible());
}

// A form whose second file fails in the middle of its batch.
class FailingForm : public TMainForm {
public:
    // Calls the base first, so b.exe's run takes place and is logged before the exception is
    // thrown.
    void CompressFile(const std::string& File) override
    {
        TMainForm::CompressFile(File);
        if (File.ends_with("b.exe"))
            throw std::runtime_error("the disk went away");
    }
};

TEST_F(Batch, ErrorMidBatchStillReturnsToIdleAndShowsWhatWasCollected)
{
    // The form here is built without ReadyForm, so the rule for all runs and the packer path are
    // set up by hand.
    Plan.Rule(TestPacker::Any, {TestPacker::Action("stdout", "packed")}).Install();
    Sandbox.UsePacker(TestPacker::Path());
    FailingForm& form = Sandbox.MakeForm<FailingForm>();
    form.show();
    const Lines files{MakeFile("a.exe"), MakeFile("b.exe"), MakeFile("c.exe")};
    std::vector<bool> acceptingWhileShown;
    // Records whether drops are accepted each time a box is shown.
    Sandbox.Boxes.OnShow([&](const ShownBox&) { acceptingWhileShown.push_back(form.acceptDrops()); });
    ASSERT_TRUE(DropOn(form.PnlComp, files));

    // c.exe never runs: the exception ends the batch after b.exe.
    EXPECT_EQ(RunFiles(), (Lines{files[0], files[1]}));
    const std::string title = ApplicationTitle();
    // The output from the two completed runs is still reported. The error box follows with the
    // exception text plus a full stop and only the error icon, without the topmost flag.
    EXPECT_EQ(Sandbox.Boxes.Boxes(),
              (std::vector<ShownBox>{{"packed\r\npacked\r\n", title, InfoFlags, MBox::TFace::FixedPitch},
                                     {"the disk went away.", title, MBox::MB_ICONERROR}}));
    // Drops stay refused while the report is shown and are accepted again by the time the error
    // box appears.
    EXPECT_EQ(acceptingWhileShown, (std::vector<bool>{false, true}));
    ExpectIdle();
    // Once idle, closing is allowed.
    EXPECT_TRUE(form.close());
}

}  // namespace
