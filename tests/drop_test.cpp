// The drop receiver on a window of its own: acceptance, the sorting of dropped names, the
// target and point handed to the callback, and what happens around the callback.
#include <QCoreApplication>
#include <QDropEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QStatusBar>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "drop_events.h"
#include "engine/WinApi.h"
#include "recording_presenter.h"
#include "scratch_folder.h"
#include "window/helpers.h"
#include "window/iDragDrop.h"

namespace {

using Paths = std::vector<std::string>;

// One parameter of the suite: a label that names the generated test, the raw text/uri-list bytes
// handed to the parser, and the paths it must return, in order.
struct UriListCase {
    const char* Name;
    QByteArray UriList;
    Paths Expected;

    // Makes gtest print only the label when a case fails, instead of the byte array and the
    // vector.
    friend void PrintTo(const UriListCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class UriListPaths : public ::testing::TestWithParam<UriListCase> {};

// The whole vector is compared, so a missing, extra or reordered path fails as surely as a wrongly
// decoded byte.
TEST_P(UriListPaths, AreLocalAndDecodedByteForByte)
{
    EXPECT_EQ(LocalPathsFromUriList(GetParam().UriList), GetParam().Expected);
}

// Five characters of "/tmp/", 300 of 'n' and four of ".exe" make a 309-character path that must
// come back whole.
const std::string LongName = "/tmp/" + std::string(300, 'n') + ".exe";

// The last argument turns each label into the instance's name, so labels must stay unique and hold
// only letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(
    Drop, UriListPaths,
    ::testing::Values(
        UriListCase{"TwoLinesInOrder", "file:///w/a.exe\r\nfile:///w/b.dll\r\n", {"/w/a.exe", "/w/b.dll"}},
        UriListCase{"BareLineFeedsAndNoFinalBreak", "file:///w/a.exe\nfile:///w/b.dll", {"/w/a.exe", "/w/b.dll"}},
        UriListCase{"LocalHostForms", "file://localhost/a\r\nFILE:///b\r\nfile:/c\r\n", {"/a", "/b", "/c"}},
        UriListCase{"CommentsAndEmptyLinesSkipped", "# from the desktop\r\n\r\nfile:///a\r\n", {"/a"}},
        UriListCase{"PercentEncodedBlankAndQuote", "file:///w/my%20file%22.exe\r\n", {"/w/my file\".exe"}},
        UriListCase{"NotUtf8KeepsItsBytes", "file:///w/%E9t%E9.exe\r\n", {"/w/\xE9t\xE9.exe"}},
        UriListCase{"EncodedHashAndQuestionMarkStay", "file:///w/a%23b%3F.exe\r\n", {"/w/a#b?.exe"}},
        UriListCase{"QueryAndFragmentAreNotTheName",
                    "file:///w/a.exe?x=1\r\nfile:///w/b.exe#top\r\n",
                    {"/w/a.exe", "/w/b.exe"}},
        UriListCase{"RemoteAndOtherSchemesLeftOut",
                    "http://example.org/a.exe\r\nfile://fileserver/share/a.exe\r\nsmb://h/a\r\nfile:///ok\r\n",
                    {"/ok"}},
        UriListCase{"RelativeFileUrlLeftOut", "file:relative/a.exe\r\n", {}},
        UriListCase{"LongNamesAreNotCut", QByteArray::fromStdString("file://" + LongName + "\r\n"), {LongName}}),
    [](const ::testing::TestParamInfo<UriListCase>& info) { return info.param.Name; });

// One record per callback call; the lists are stored as vectors by value, so a later drop cannot
// change what an earlier one recorded.
struct DropSeen {
    Paths Files;
    Paths Dirs;
    QWidget* Target = nullptr;
    QPoint Point;
};

// A window whose own handlers take drags, to see whether events reach them.
class OwnHandlersWindow : public QMainWindow {
public:
    // Counts drops that reach the window's own dropEvent: 0 while a receiver exists, 1 once it has
    // been destroyed and acceptance is switched on again by hand.
    int OwnDrops = 0;

protected:
    void dragEnterEvent(QDragEnterEvent* Event) override { TakeAsCopy(Event); }
    void dragMoveEvent(QDragMoveEvent* Event) override { TakeAsCopy(Event); }
    void dropEvent(QDropEvent* Event) override
    {
        ++OwnDrops;
        TakeAsCopy(Event);
    }

private:
    // Every drag event that reaches these handlers is accepted as a copy, so a refused drop can
    // only come from whatever intercepts the events before them.
    static void TakeAsCopy(QDropEvent* Event)
    {
        Event->setDropAction(Qt::CopyAction);
        Event->accept();
    }
};

// A main window laid out as the program's is: a menu bar, a client area with controls, a
// status bar.
class Receiver : public ::testing::Test {
protected:
    // The geometry serves the target test: Box sits at (8,40) in the client area, Inside is a
    // disabled label inside Box, and Disabled is a disabled sibling to Box's right. The receiver
    // is made last, once the window has been laid out and shown.
    Receiver()
    {
        Window.setMenuBar(new QMenuBar(&Window));
        Window.menuBar()->addMenu(QStringLiteral("FILE"));
        auto* client = new QWidget(&Window);
        client->setFixedSize(279, 104);
        Window.setCentralWidget(client);
        Box = new QLabel(QStringLiteral("Box"), client);
        Box->setGeometry(8, 40, 129, 57);
        Inside = new QLabel(QStringLiteral("disabled"), Box);
        Inside->setGeometry(10, 10, 40, 20);
        // A disabled child is what makes the drop target fall back to its enabled parent, Box.
        Inside->setEnabled(false);
        Disabled = new QLabel(QStringLiteral("off"), client);
        Disabled->setGeometry(144, 40, 129, 57);
        Disabled->setEnabled(false);
        Window.setStatusBar(new QStatusBar(&Window));
        Window.statusBar()->setFixedHeight(19);
        Window.show();
        // The call is recorded before the throw, so a failing call still counts in Seen;
        // ErrorInTheCallback relies on this to expect two records after one failure.
        Drop.emplace(&Window, [this](const TStringList& Files, const TStringList& Dirs, QWidget* Target, QPoint Point) {
            Seen.push_back({Files.Items(), Dirs.Items(), Target, Point});
            if (Fail)
                throw std::runtime_error("the batch broke");
        });
    }

    // WindowPoint is in window coordinates; the callback receives it shifted into the client area
    // (see the target test). The result is what the helper reports, and the tests read true as
    // "accepted".
    bool DropPaths(const Paths& Names, QPoint WindowPoint, Qt::KeyboardModifiers Modifiers = Qt::NoModifier)
    {
        return DropEvents::Drop(&Window, WindowPoint, DropEvents::UriList(Names), Modifiers);
    }

    // Used as a window point for drops that should land on Box.
    QPoint OnBox() const { return DropEvents::CentreIn(Box); }

    // Folder is declared first, so it is destroyed last. Drop comes after Window, so the receiver
    // is destroyed while the window it was given still exists.
    ScratchFolder Folder;
    OwnHandlersWindow Window;
    QLabel* Box;
    QLabel* Inside;
    QLabel* Disabled;
    // Optional so that a test can swap in another callback with emplace or destroy the receiver
    // with reset.
    std::optional<TShellDrop> Drop;
    std::vector<DropSeen> Seen;
    // Read when the callback runs, not when it is made, so a test can switch failing on and off
    // between drops.
    bool Fail = false;
};

// Only the middle drop is delivered: the first comes before StartAccept and the last after
// StopAccept, hence one record.
TEST_F(Receiver, RefusesDropsUntilAcceptanceIsOnAndAfterItIsOff)
{
    const Paths names{Folder.Path()};
    EXPECT_FALSE(DropPaths(names, OnBox()));
    Drop->StartAccept();
    EXPECT_TRUE(Window.acceptDrops());
    EXPECT_TRUE(DropPaths(names, OnBox()));
    Drop->StopAccept();
    EXPECT_FALSE(Window.acceptDrops());
    EXPECT_FALSE(DropPaths(names, OnBox()));
    EXPECT_EQ(Seen.size(), 1u);
}

// The second call changes nothing: acceptance switched off behind the receiver's back stays off.
TEST_F(Receiver, StartAndStopTwiceMakeOneChangeEach)
{
    Drop->StartAccept();
    Window.setAcceptDrops(false);
    Drop->StartAccept();
    EXPECT_FALSE(Window.acceptDrops());
    Drop->StopAccept();
    Window.setAcceptDrops(true);
    Drop->StopAccept();
    EXPECT_TRUE(Window.acceptDrops());
}

// Text that happens to hold a path is not a file list: the enter event must stay unaccepted and no
// callback may run.
TEST_F(Receiver, RefusesDragsThatCarryNoFileList)
{
    Drop->StartAccept();
    QMimeData text;
    text.setText(QStringLiteral("/etc/passwd"));
    QDragEnterEvent enter(OnBox(), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&Window, &enter);
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_TRUE(Seen.empty());
}

// Names of every kind in one drop: a regular file, a missing name, a folder, links to the file and
// to the folder, a dangling link, a fifo, a device and a name holding a zero byte. Only the file
// and its link reach Files, only the folder and its link reach Dirs, each in the order dropped.
TEST_F(Receiver, SortsNamesIntoFilesAndFoldersAndLeavesOutTheRest)
{
    const std::string file = Folder.File("a.exe");
    const std::string dir = Folder.File("sub");
    std::ofstream(file) << "MZ";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(symlink(file.c_str(), Folder.File("link.exe").c_str()), 0);
    ASSERT_EQ(symlink(dir.c_str(), Folder.File("linkdir").c_str()), 0);
    ASSERT_EQ(symlink(Folder.File("gone").c_str(), Folder.File("dangling.exe").c_str()), 0);
    ASSERT_EQ(mkfifo(Folder.File("fifo.exe").c_str(), 0644), 0);
    // Cut at its zero byte, this name would read as the real file; the test still expects it to be
    // left out of both lists.
    std::string withZero = file;
    withZero.push_back('\0');
    withZero += "x";

    Drop->StartAccept();
    ASSERT_TRUE(DropPaths({file, Folder.File("missing.exe"), dir, Folder.File("link.exe"), Folder.File("linkdir"),
                           Folder.File("dangling.exe"), Folder.File("fifo.exe"), "/dev/null", withZero},
                          OnBox()));
    ASSERT_EQ(Seen.size(), 1u);
    EXPECT_EQ(Seen[0].Files, (Paths{file, Folder.File("link.exe")}));
    EXPECT_EQ(Seen[0].Dirs, (Paths{dir, Folder.File("linkdir")}));
}

// The second drop carries only a folder, so an empty Files list shows the first drop's file was
// not carried over.
TEST_F(Receiver, ListsAreEmptiedByEachDrop)
{
    const std::string file = Folder.File("a.exe");
    std::ofstream(file) << "MZ";
    Drop->StartAccept();
    ASSERT_TRUE(DropPaths({file}, OnBox()));
    ASSERT_TRUE(DropPaths({Folder.Path()}, OnBox()));
    ASSERT_EQ(Seen.size(), 2u);
    EXPECT_TRUE(Seen[1].Files.empty());
    EXPECT_EQ(Seen[1].Dirs, Paths{Folder.Path()});
}

// The point is in client coordinates: the menu bar is not part of the client area.
TEST_F(Receiver, TargetIsTheEnabledControlUnderThePoint)
{
    Drop->StartAccept();
    // The menu bar's height converts window points to client points; a zero height would let the
    // test pass without checking the conversion.
    const int menuHeight = Window.menuBar()->height();
    ASSERT_GT(menuHeight, 0);
    struct Place {
        QPoint WindowPoint;
        QWidget* Target;
    };
    // With a 20-pixel menu bar, (270, 25) lies at client y 5, above both labels, whose tops are at
    // y 40, so it falls on the bare client area.
    const Place places[] = {
        {OnBox(), Box},
        {DropEvents::CentreIn(Inside), Box},        // a disabled control gives way to its parent
        {DropEvents::CentreIn(Disabled), &Window},  // and over the bare client area, to the window
        {QPoint(270, menuHeight + 5), &Window},
        {DropEvents::CentreIn(Window.statusBar()), Window.statusBar()},
    };
    for (const Place& place : places) {
        ASSERT_TRUE(DropPaths({Folder.Path()}, place.WindowPoint));
        EXPECT_EQ(Seen.back().Target, place.Target) << place.WindowPoint.x() << "," << place.WindowPoint.y();
        // Example: with a 20-pixel menu bar, the centre of Box at window (72, 88) is expected as
        // (72, 68).
        EXPECT_EQ(Seen.back().Point, place.WindowPoint - QPoint(0, menuHeight));
    }
}

// The drag has ended before the work starts.
TEST_F(Receiver, CallbackRunsJustAfterTheDropEventReturns)
{
    // SendDrop delivers only the drop event. The empty Seen right after it shows the callback is
    // deferred, and the single processEvents is enough to run it.
    Drop->StartAccept();
    ASSERT_TRUE(DropEvents::SendDrop(&Window, OnBox(), DropEvents::UriList({Folder.Path()})));
    EXPECT_TRUE(Seen.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(Seen.size(), 1u);
}

// The first callback turns acceptance off and lets the event loop turn, as a batch does.
TEST_F(Receiver, DropStillQueuedWhenAcceptanceGoesOffIsNotDelivered)
{
    // depth counts callbacks in progress. A second drop delivered during the first callback's
    // processEvents would raise it to 2.
    int depth = 0;
    int deepest = 0;
    Drop.emplace(&Window, [&](const TStringList&, const TStringList&, QWidget*, QPoint) {
        deepest = std::max(deepest, ++depth);
        // Acceptance goes off before the loop turns; that order is what should keep the
        // still-queued second drop out.
        Drop->StopAccept();
        QCoreApplication::processEvents();
        --depth;
    });
    Drop->StartAccept();
    ASSERT_TRUE(DropEvents::SendDrop(&Window, OnBox(), DropEvents::UriList({Folder.Path()})));
    ASSERT_TRUE(DropEvents::SendDrop(&Window, OnBox(), DropEvents::UriList({Folder.Path()})));
    QCoreApplication::processEvents();
    // A value of 1 shows no callback ever ran inside another one.
    EXPECT_EQ(deepest, 1);
}

TEST_F(Receiver, CtrlHeldDuringTheDropIsSeenAsPressed)
{
    WinApi::IsKeyDown(WinApi::VK_CONTROL);  // forget earlier presses
    Drop->StartAccept();
    ASSERT_TRUE(DropPaths({Folder.Path()}, OnBox()));
    // Each query reports the press once: pressed right after a Ctrl drop, then not pressed again
    // at the next query.
    EXPECT_FALSE(WinApi::IsKeyDown(WinApi::VK_CONTROL));
    ASSERT_TRUE(DropPaths({Folder.Path()}, OnBox(), Qt::ControlModifier));
    EXPECT_TRUE(WinApi::IsKeyDown(WinApi::VK_CONTROL));
    EXPECT_FALSE(WinApi::IsKeyDown(WinApi::VK_CONTROL));
}

TEST_F(Receiver, ErrorInTheCallbackIsShownAndTheWindowGoesOn)
{
    // Collects the message boxes shown while it lives; Boxes() returns them in order.
    RecordingPresenter boxes;
    Drop->StartAccept();
    Fail = true;
    ASSERT_TRUE(DropPaths({Folder.Path()}, OnBox()));
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    // The box shows the exception's message with a full stop added. The icon is checked through a
    // mask, so other flag bits may also be set.
    EXPECT_EQ(boxes.Boxes()[0].Text, "the batch broke.");
    EXPECT_EQ(boxes.Boxes()[0].Flags & MBox::MB_ICONERROR, MBox::MB_ICONERROR);
    Fail = false;
    // The drop is accepted even when its callback throws. The next drop works and adds no box, so
    // the window carries on after the error.
    EXPECT_TRUE(DropPaths({Folder.Path()}, OnBox()));
    EXPECT_EQ(Seen.size(), 2u);
    EXPECT_EQ(boxes.Boxes().size(), 1u);
}

// While the receiver lives it answers the window's drags itself; once it is gone, the window's
// own handlers see them again.
TEST_F(Receiver, DestroyingItTurnsAcceptanceOffAndGivesTheEventsBack)
{
    Drop->StartAccept();
    ASSERT_TRUE(DropPaths({Folder.Path()}, OnBox()));
    EXPECT_EQ(Window.OwnDrops, 0);
    // Destroying the receiver switches acceptance off even though StartAccept was in effect.
    Drop.reset();
    EXPECT_FALSE(Window.acceptDrops());
    // Switched on again by hand so the drop can reach the window's own handlers. OwnDrops becomes
    // 1 while Seen stays at 1, so the destroyed receiver's callback is no longer called.
    Window.setAcceptDrops(true);
    EXPECT_TRUE(DropPaths({Folder.Path()}, OnBox()));
    EXPECT_EQ(Window.OwnDrops, 1);
    EXPECT_EQ(Seen.size(), 1u);
}

}  // namespace
