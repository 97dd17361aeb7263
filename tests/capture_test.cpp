/*
 * Tests of CaptureConsole, which runs a command line as a child process, reads its standard output
 * and error into two string lists, and returns how many items it added to the error list. Each
 * test builds its command with ActionCommand from a list of actions that the test packer program
 * carries out in order, such as writing, flooding a stream, sleeping, spawning a descendant or
 * ending by a signal. Tests then check the items, the returned count and the state of this process
 * afterwards. Tests that leave orphaned descendants first make this process a child subreaper so
 * those descendants can be reaped here.
 */
#include <gtest/gtest.h>

#include <QTimer>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "current_directory.h"
#include "engine/GrabConsole.h"
#include "scratch_folder.h"
#include "testpacker_plan.h"

namespace {

using GrabConsole::CaptureConsole;

using TestPacker::Action;
using TestPacker::ActionCommand;
using Items = std::vector<std::string>;

// The items of both lists and CaptureConsole's return value, copied out so tests compare plain
// vectors.
struct Captured {
    Items Out;
    Items Err;
    // CaptureConsole's return value; the large-burst test expects it to equal the number of error
    // items.
    int ErrorsAdded;
};

// Both lists start empty, so the items returned are exactly what this one call added.
Captured Capture(const std::string& CommandLine)
{
    TStringList out;
    TStringList err;
    const int added = CaptureConsole(CommandLine, out, err);
    return {out.Items(), err.Items(), added};
}

// Concatenates items with no separator; how a child's output is split over items depends on its
// reads, so tests compare the joined text rather than the items.
std::string Joined(const Items& Chunks)
{
    std::string text;
    for (const std::string& chunk : Chunks)
        text += chunk;
    return text;
}

// The lines of the items, in order: a child's lines may come in one read or in several.
Items LinesOf(const Items& Chunks)
{
    Items lines;
    for (const std::string& chunk : Chunks) {
        std::size_t start = 0;
        for (std::size_t end; (end = chunk.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(chunk.substr(start, end - start));
        // The text after the last newline becomes a line too: "a\nb" gives "a" and "b".
        lines.push_back(chunk.substr(start));
    }
    return lines;
}

// Lists /proc/self/fd, so it only works on Linux; tests use the difference between two counts, not
// the number itself.
int OpenDescriptorCount()
{
    return static_cast<int>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

TEST(CaptureConsole, ASilentChildAddsNothing)
{
    // A child that writes nothing adds no item to either list, and the call returns 0.
    const Captured run = Capture(ActionCommand({Action("sleep", "120")}));
    EXPECT_EQ(run.Out, Items{});
    EXPECT_EQ(run.Err, Items{});
    EXPECT_EQ(run.ErrorsAdded, 0);
}

TEST(CaptureConsole, OneBurstIsOneTrimmedItem)
{
    // The leading blanks and the trailing CR LF are trimmed, leaving the single item "word".
    const Captured run = Capture(ActionCommand({Action("stdout", "  word\r\n")}));
    EXPECT_EQ(run.Out, Items{"word"});
    EXPECT_EQ(run.Err, Items{});
}

TEST(CaptureConsole, AnItemEndsAtAZeroByteAndMayBeEmpty)
{
    const Captured text = Capture(ActionCommand({Action("stdout", std::string("line 1\r\nline 2\0tail", 19))}));
    EXPECT_EQ(text.Out, Items{"line 1\r\nline 2"});
    // " \r\n" trims to an empty string, which is still added as an item.
    const Captured blanks = Capture(ActionCommand({Action("stderr", " \r\n")}));
    EXPECT_EQ(blanks.Err, Items{""});  // blanks alone on standard error still mean failure
    EXPECT_EQ(blanks.ErrorsAdded, 1);
}

TEST(CaptureConsole, StandardErrorOnlyGoesToTheErrorListAndIsCounted)
{
    TStringList out;
    TStringList err;
    // The earlier item shows that the call appends to the list and counts only what it added.
    err.Add("from an earlier run");
    const int added = CaptureConsole(ActionCommand({Action("stderr", "bad file\n")}), out, err);
    EXPECT_EQ(out.Count(), 0);
    EXPECT_EQ(err.Items(), (Items{"from an earlier run", "bad file"}));
    EXPECT_EQ(added, 1);
}

TEST(CaptureConsole, MoreThanOneReadWhileRunningIsSplitOverItems)
{
    // The sleep keeps the child running after its 20000 bytes, so they are read while it runs;
    // with at most 8192 bytes per item, 20000 bytes need at least 3 items.
    const Captured run = Capture(ActionCommand({Action("flood-stdout", "20000"), Action("sleep", "300")}));
    EXPECT_GE(run.Out.size(), 3u);
    for (const std::string& item : run.Out)
        EXPECT_LE(item.size(), 8192u);
    EXPECT_EQ(Joined(run.Out), TestPacker::FloodPattern(20000));
}

TEST(CaptureConsole, ALargeBurstJustBeforeTheEndArrivesWhole)
{
    // Both floods come right before the child ends, and both must still arrive complete. The count
    // equals the number of error items, one per item, not one per burst.
    const Captured run = Capture(ActionCommand({Action("flood-stderr", "30000"), Action("flood-stdout", "30000")}));
    EXPECT_EQ(Joined(run.Out), TestPacker::FloodPattern(30000));
    EXPECT_EQ(Joined(run.Err), TestPacker::FloodPattern(30000));
    EXPECT_EQ(run.ErrorsAdded, static_cast<int>(run.Err.size()));
}

TEST(CaptureConsole, AGrandchildHoldingThePipesDoesNotHoldTheCall)
{
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the orphaned grandchild becomes ours to end
    ScratchFolder folder;
    const std::string pidFile = folder.File("grandchild");
    // The grandchild inherits the pipes and keeps them open, yet the call must return with the
    // child's own output.
    const Captured run =
        Capture(ActionCommand({Action("stdout", "before"), Action("grandchild", pidFile), Action("stdout", "after")}));
    EXPECT_EQ(Joined(run.Out), "beforeafter");

    pid_t grandchild = 0;
    std::ifstream(pidFile) >> grandchild;
    ASSERT_GT(grandchild, 0);
    EXPECT_EQ(waitpid(grandchild, nullptr, WNOHANG), 0) << "the call returned only once the grandchild had gone";
    // Killed and reaped here so it does not outlive the test.
    kill(grandchild, SIGKILL);
    waitpid(grandchild, nullptr, 0);
}

// A wrapper's background job, say, that outlives the packer on its pipe, has made the pipe
// larger and never stops writing. Besides the packer's own words, the turn that finds the packer
// ended has read once already (8192 bytes at most); after that at most what the pipe holds
// (1 MiB now) is read. A regression would never return: the suite name gives this test a short
// timeout of its own.
TEST(BoundedCapture, AWriterOutlivingThePackerIsNotWaitedForAndDiesOfSigpipe)
{
    constexpr std::size_t ReadSize = 8192;
    constexpr std::size_t PipeSize = 1 << 20;
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the orphaned writer becomes ours to wait for
    ScratchFolder folder;
    const std::string pidFile = folder.File("survivor");
    const std::string own = "the packer's own words";
    // The survivor keeps the write end open and keeps writing after the packer itself has ended.
    const Captured run = Capture(ActionCommand({Action("stdout", own + "\n"), Action("survivor", pidFile)}));

    const std::string out = Joined(run.Out);
    ASSERT_EQ(out.substr(0, own.size()), own);
    // The packer's line ends its item (trimmed away) or, read with the writer's first bytes, stays.
    const std::size_t writerFrom = own.size() + (out.size() > own.size() && out[own.size()] == '\n' ? 1 : 0);
    const std::string survivors = out.substr(writerFrom);
    EXPECT_TRUE(survivors == TestPacker::FloodPattern(survivors.size())) << "the writer's bytes, in order";
    EXPECT_LE(survivors.size(), ReadSize + PipeSize);
    EXPECT_EQ(run.Err, Items{});

    pid_t writer = 0;
    std::ifstream(pidFile) >> writer;
    ASSERT_GT(writer, 0);
    int status = 0;
    // A writer that dies of SIGPIPE shows that the read end was closed when the call returned.
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "status " << status;
}

TEST(CaptureConsole, AChildEndedBySignalAddsOneErrorItemNamingProgramAndSignal)
{
    // Each signal name with the text its single error item must contain.
    const std::pair<const char*, const char*> cases[] = {{"KILL", "signal 9 (Killed)"},
                                                         {"SEGV", "signal 11 (Segmentation fault)"}};
    for (const auto& [signal, named] : cases) {
        const Captured run = Capture(ActionCommand({Action("stdout", "working"), Action("signal", signal)}));
        EXPECT_EQ(run.Out, Items{"working"});
        ASSERT_EQ(run.Err.size(), 1u) << signal;
        // The error item also names the program that was run.
        EXPECT_NE(run.Err[0].find(TestPacker::Path()), std::string::npos) << run.Err[0];
        EXPECT_NE(run.Err[0].find(named), std::string::npos) << run.Err[0];
        EXPECT_EQ(run.ErrorsAdded, 1);
    }
    EXPECT_EQ(Capture(ActionCommand({Action("exit", "3")})).ErrorsAdded, 0);  // an exit code is not read
}

TEST(CaptureConsole, AProgramThatCannotStartLeavesBothListsAlone)
{
    ScratchFolder folder;
    std::ofstream(folder.File("not-a-program")) << "data";
    chmod(folder.File("not-a-program").c_str(), 0755);
    const int before = OpenDescriptorCount();
    // The commands are a missing file, a data file marked executable, a folder, a bare name not
    // found anywhere, and an empty command. Each must return 0, leave both pre-filled lists as
    // they were, and leave no descriptor open.
    const std::string commands[] = {"\"" + folder.File("missing") + "\" -V", "\"" + folder.File("not-a-program") + "\"",
                                    "\"" + folder.Path() + "\"", "\"no-such-packer-anywhere\" -L", ""};
    for (const std::string& command : commands) {
        TStringList out;
        TStringList err;
        out.Add("kept");
        err.Add("kept too");
        EXPECT_EQ(CaptureConsole(command, out, err), 0) << command;
        EXPECT_EQ(out.Items(), Items{"kept"}) << command;
        EXPECT_EQ(err.Items(), Items{"kept too"}) << command;
    }
    EXPECT_EQ(OpenDescriptorCount(), before);
}

class LoggedArguments : public ::testing::Test {
protected:
    // Installed before each test: every run of the test packer writes its arguments to Log.
    void SetUp() override { Plan.Rule(TestPacker::Any, {Action("log", Log)}).Install(); }

    // Folder is declared first so it is built before Log and Plan, whose initialisers use it.
    ScratchFolder Folder;
    std::string Log = Folder.File("log");
    TestPacker::Plan Plan{Folder.Path()};
};

TEST_F(LoggedArguments, DashDRightAfterTheQuotedProgramIsItsOwnArgument)
{
    // There is no blank between the closing quote and -d, yet -d still arrives as an argument of
    // its own.
    Capture("\"" + TestPacker::Path() + "\"-d --no-color \"/w/a.exe\"");
    const std::vector<TestPacker::Args> expected = {{"-d", "--no-color", "/w/a.exe"}};
    EXPECT_EQ(TestPacker::ReadLog(Log), expected);
}

TEST_F(LoggedArguments, BlanksAndNonAsciiArriveUnchanged)
{
    const std::string japanese = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.exe";
    // Runs of blanks between arguments are dropped, blanks inside quotes are kept, non-ASCII bytes
    // pass through unchanged, and "" arrives as an empty argument.
    Capture("\"" + TestPacker::Path() + "\" --no-color   -k \"/my dir/ a.exe \" \"/w/" + japanese +
            "\" \"/w/\xff\xfe.dll\" \"\"");
    const std::vector<TestPacker::Args> expected = {
        {"--no-color", "-k", "/my dir/ a.exe ", "/w/" + japanese, "/w/\xff\xfe.dll", ""}};
    EXPECT_EQ(TestPacker::ReadLog(Log), expected);
}

TEST(CaptureConsole, TheChildsInputStaysOpenAndUnwritten)
{
    // The child finds its standard input open and receives nothing on it.
    EXPECT_EQ(Capture(ActionCommand({Action("stdin", "300")})).Out, Items{"stdin: open"});
}

TEST(CaptureConsole, TheChildHasItsOwnSessionOurFolderSmallPipesAndNoOtherDescriptor)
{
    ScratchFolder folder;
    CurrentDirectory inFolder(folder.Path());
    const int leaked = open("/dev/null", O_RDONLY);  // not close-on-exec, as a library might leave one
    ASSERT_GE(leaked, 0);
    const int before = OpenDescriptorCount();
    const Captured run = Capture(ActionCommand({Action("session"), Action("cwd"), Action("fds"), Action("pipe-size")}));
    // "fds: 0 1 2" shows the leaked descriptor was not inherited; both pipes report 8192 bytes.
    EXPECT_EQ(LinesOf(run.Out), (Items{"session: own", "cwd: " + folder.Path(), "fds: 0 1 2", "pipe-size: 8192 8192"}));
    // Equal counts show the call left no pipe end open here.
    EXPECT_EQ(OpenDescriptorCount(), before);
    close(leaked);
}

TEST(CaptureConsole, ProcessesEventsWhileTheChildRuns)
{
    int ticks = 0;
    // The 10 ms timer counts ticks that can only be served while the call is blocked waiting for
    // the child.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(10);
    Capture(ActionCommand({Action("sleep", "300")}));
    EXPECT_GE(ticks, 2);  // only the call's own turns can have served the timer
}

}  // namespace
