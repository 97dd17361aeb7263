/*
 * Tests for the process layer: splitting a command line into program and arguments, finding a
 * program by name, starting a child only when its program can run, reading the child's two output
 * pipes, and describing signals. The ProgramSearch fixture builds the folders own, cwd, path1 and
 * path2 in a scratch folder. It points the module path into own, changes into cwd and replaces
 * PATH, and TearDown puts PATH and the module path back. The pipe test starts a helper child
 * through TestPacker::ActionCommand, which runs the listed actions in order.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "current_directory.h"
#include "platform/module.h"
#include "platform/process.h"
#include "scratch_folder.h"
#include "testpacker_plan.h"

namespace {

using Args = std::vector<std::string>;

// A quoted program name ends at its closing quote even with no blank after it, so "-d" in the
// first case is already a separate argument. In the fourth case the second quoted part becomes its
// own argument, "x".
TEST(SplitCommandLine, QuotedProgramEndsAtItsQuoteThenBlanksSeparateAndQuotesGroup)
{
    const std::pair<std::string, Args> cases[] = {
        {R"("./upx124w/upx"-d --no-color "/w/a b.exe")", {"./upx124w/upx", "-d", "--no-color", "/w/a b.exe"}},
        {R"("./upx" --no-color -9  -k "/w/a.exe")", {"./upx", "--no-color", "-9", "-k", "/w/a.exe"}},
        {R"("/opt/my tools/upx")", {"/opt/my tools/upx"}},
        {R"("p""x")", {"p", "x"}},
        {"upx -V", {"upx", "-V"}},
        {"  upx\t-L  ", {"upx", "-L"}},
        {R"(up"x a)", {R"(up"x)", "a"}},  // quotes are plain in an unquoted program name
        {R"("p" a"b c"d)", {"p", "ab cd"}},
        {R"("p" "" x)", {"p", "", "x"}},
        {R"("p" a\"b c\)", {"p", R"(a\b c\)"}},  // nothing is escaped
        {R"("p" "open)", {"p", "open"}},
        {R"("unclosed a b)", {"unclosed a b"}},
        {"\"p\" \xe6\x97\xa5\xe6\x9c\xac \xff", {"p", "\xe6\x97\xa5\xe6\x9c\xac", "\xff"}},
        {"", {}},
        {" \t ", {}},
    };
    // Streaming the line into the failure message names the input that broke.
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(Process::SplitCommandLine(line), expected) << line;
}

// The shell header makes the file a runnable script when its mode allows. chmod then sets Mode
// exactly, so the umask applied at creation does not decide it. A failed ASSERT here only returns
// from this helper, not from the calling test.
void MakeFile(const std::string& Path, mode_t Mode)
{
    std::ofstream(Path) << "#!/bin/sh\n";
    ASSERT_EQ(chmod(Path.c_str(), Mode), 0);
}

class ProgramSearch : public ::testing::Test {
protected:
    // The module path only has to name a file inside own, so that own becomes the program's own
    // folder; most tests never create that file.
    void SetUp() override
    {
        for (const char* name : {"own", "cwd", "path1", "path2"})
            ASSERT_EQ(mkdir(Root.File(name).c_str(), 0755), 0);
        Module::SetPathForTesting(Root.File("own/packdrop"));
        // The directory change is held in an optional so that TearDown can undo it at a chosen
        // point with reset().
        InCwd.emplace(Root.File("cwd"));
        // SavedPath stays empty when PATH was unset, so TearDown can tell an unset PATH from an
        // empty one and restore the right state.
        if (const char* path = getenv("PATH"))
            SavedPath = path;
        // The value holds an empty entry between path1 and path2, and the searches must still
        // reach path2.
        setenv("PATH", (Root.File("path1") + "::" + Root.File("path2")).c_str(), 1);
    }
    void TearDown() override
    {
        if (SavedPath)
            setenv("PATH", SavedPath->c_str(), 1);
        else
            unsetenv("PATH");
        Module::SetPathForTesting("");
        InCwd.reset();
    }

    // Root is declared first, so it is destroyed after InCwd and the folder still exists while the
    // directory change is undone.
    ScratchFolder Root;
    std::optional<CurrentDirectory> InCwd;
    std::optional<std::string> SavedPath;
};

// A match in own or on PATH comes back as a full path, but a match in the current directory comes
// back as "./tool".
TEST_F(ProgramSearch, LooksInTheOwnFolderThenTheCurrentOneThenPath)
{
    MakeFile(Root.File("own/tool"), 0755);
    MakeFile(Root.File("cwd/tool"), 0755);
    MakeFile(Root.File("path2/tool"), 0755);
    EXPECT_EQ(Process::FindProgram("tool"), Root.File("own/tool"));

    ASSERT_EQ(unlink(Root.File("own/tool").c_str()), 0);
    EXPECT_EQ(Process::FindProgram("tool"), "./tool");

    ASSERT_EQ(unlink(Root.File("cwd/tool").c_str()), 0);
    EXPECT_EQ(Process::FindProgram("tool"), Root.File("path2/tool"));
}

// The 0700 file is accepted because the owner's execute bit is enough for the user running the
// tests.
TEST_F(ProgramSearch, SkipsWhatCannotRunAndFindsNothingElse)
{
    MakeFile(Root.File("own/tool"), 0644);                     // not executable
    ASSERT_EQ(mkdir(Root.File("cwd/tool").c_str(), 0755), 0);  // a folder
    MakeFile(Root.File("path2/tool"), 0700);
    EXPECT_EQ(Process::FindProgram("tool"), Root.File("path2/tool"));
    EXPECT_EQ(Process::FindProgram("missing"), std::nullopt);
    EXPECT_EQ(Process::FindProgram(""), std::nullopt);
}

// The current directory holds a program of every name too: it must not be the one taken.
TEST_F(ProgramSearch, TakesARelativeNameWithAFolderFromTheOwnFolderAndAnAbsoluteOneAsItStands)
{
    for (const char* folder : {"own/sub", "cwd/sub"})
        ASSERT_EQ(mkdir(Root.File(folder).c_str(), 0755), 0);
    for (const char* tool : {"own/tool", "own/sub/tool", "cwd/tool", "cwd/sub/tool", "cwd/only-here"})
        MakeFile(Root.File(tool), 0755);
    MakeFile(Root.File("own/data"), 0644);
    // A name containing a folder is appended to the own folder's text without being normalised. So
    // "./../cwd/tool" comes back with its "./" and ".." intact. "./only-here" exists only in cwd
    // and is not found, because the current directory is never consulted for such names.
    const std::string own = Root.File("own/");
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"./tool", own + "./tool"},
        {"sub/tool", own + "sub/tool"},
        {"./../cwd/tool", own + "./../cwd/tool"},
        {Root.File("cwd/tool"), Root.File("cwd/tool")},
        {"./only-here", std::nullopt},
        {"./data", std::nullopt},  // not executable
        {Root.File("own/data"), std::nullopt},
        {"./sub", std::nullopt},  // a folder
        {"/no/such/tool", std::nullopt},
    };
    for (const auto& [name, file] : cases)
        EXPECT_EQ(Process::FindProgram(name), file) << name;
}

// Started through a symbolic link, the program's own folder is where the program really is.
TEST_F(ProgramSearch, TheOwnFolderIsTheRealOneBehindALinkToTheProgram)
{
    MakeFile(Root.File("own/packdrop"), 0755);
    MakeFile(Root.File("own/tool"), 0755);
    MakeFile(Root.File("cwd/tool"), 0755);
    ASSERT_EQ(symlink(Root.File("own/packdrop").c_str(), Root.File("cwd/packdrop").c_str()), 0);
    // Module::Path resolves the link to the real file, so "./tool" is looked up in own rather than
    // cwd, even though the link sits in cwd beside its own tool.
    Module::SetPathForTesting(Root.File("cwd/packdrop"));
    EXPECT_EQ(Module::Path(), Root.File("own/packdrop"));
    EXPECT_EQ(Process::FindProgram("./tool"), Root.File("own/./tool"));
    EXPECT_EQ(Process::FindProgram("tool"), Root.File("own/tool"));
}

TEST_F(ProgramSearch, AChildStartsOnlyWhenItsProgramCanRun)
{
    // The literal is split because a hex escape takes every following hex digit, so "\x7fE..."
    // would swallow the E. The file is executable but is not a valid program.
    std::ofstream(Root.File("own/garbage")) << "\x7f"
                                               "ELF but not really";
    ASSERT_EQ(chmod(Root.File("own/garbage").c_str(), 0755), 0);
    // Nothing sets an execute bit on this file, so starting it must fail like the other cases.
    std::ofstream(Root.File("own/plain")) << "data";
    for (const std::string command : {"\"./garbage\"", "\"./plain\"", "\"missing\"", "\"./\"", "\"\" x", ""})
        EXPECT_FALSE(Process::TChild::Start(command).has_value()) << command;
    MakeFile(Root.File("own/runs"), 0755);
    for (const std::string command : {"\"/bin/true\"", "\"./runs\" -V"})
        EXPECT_TRUE(Process::TChild::Start(command).has_value()) << command;
}

using TStream = Process::TChild::TStream;

// Waits (10 s at most) until something is in Stream's pipe; how much.
std::size_t WaitForBytes(const Process::TChild& Child, TStream Stream)
{
    // The loop makes at most 1000 turns of 10 ms. It returns the final count, which is 0 on
    // timeout, so the caller's assertion fails instead of hanging.
    for (int turn = 0; turn < 1000 && Child.Waiting(Stream) == 0; ++turn)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Child.Waiting(Stream);
}

// The parent's side of the child's two output pipes: what waits, a read of it, the pipes' size.
TEST(ChildPipes, TellWhatWaitsGiveItByReadsAndHoldTheirSize)
{
    std::optional<Process::TChild> child = Process::TChild::Start(
        TestPacker::ActionCommand({TestPacker::Action("stderr", "twelve bytes"), TestPacker::Action("sleep", "200")}));
    ASSERT_TRUE(child.has_value());
    for (const TStream stream : {TStream::Output, TStream::Error})
        EXPECT_EQ(child->Capacity(stream), std::optional<std::size_t>(8192));

    // This is an ASSERT because every later read depends on all 12 bytes having arrived.
    ASSERT_EQ(WaitForBytes(*child, TStream::Error), 12u);
    EXPECT_EQ(child->Waiting(TStream::Output), 0u);
    char buffer[16];
    // A partial read takes from the front and leaves the rest waiting: 12 - 5 = 7.
    EXPECT_EQ(child->Read(TStream::Error, buffer, 5), std::optional<std::size_t>(5));
    EXPECT_EQ(std::string(buffer, 5), "twelv");
    EXPECT_EQ(child->Waiting(TStream::Error), 7u);
    // A buffer larger than what waits returns only the 7 bytes present.
    EXPECT_EQ(child->Read(TStream::Error, buffer, sizeof buffer), std::optional<std::size_t>(7));
    EXPECT_EQ(std::string(buffer, 7), "e bytes");

    while (!child->HasEnded())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Once the child has ended, the empty output pipe reads as an engaged 0 rather than an empty
    // optional.
    EXPECT_EQ(child->Read(TStream::Output, buffer, sizeof buffer), std::optional<std::size_t>(0));  // its end
}

TEST(SignalDescription, IsTheSystemsTextOrNothing)
{
    EXPECT_EQ(Process::SignalDescription(SIGKILL), "Killed");
    EXPECT_EQ(Process::SignalDescription(SIGSEGV), "Segmentation fault");
    // A number outside the signal range has no description.
    EXPECT_EQ(Process::SignalDescription(1000), std::nullopt);
}

}  // namespace
