/*
 * Tests WinApi's file-size lookup, temporary-name maker and Ctrl-key query. The file tests each
 * build their entries in a fresh ScratchFolder. FileSizeOf is checked on missing paths, folders,
 * wildcard names and sparse files over 4 GiB. MakeTempName is checked on naming, uniqueness,
 * permissions and folders that refuse it. IsKeyDown is fed through Qt key events or NoteKeyDown,
 * and its state is process-wide, so a fixture clears it around each test.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <regex>
#include <set>

#include "engine/WinApi.h"
#include "file_text.h"
#include "scratch_folder.h"
#include "unprivileged.h"

namespace {

namespace fs = std::filesystem;

// Only the size matters; the bytes are all 'x'.
void WriteBytes(const std::string& Path, std::size_t Count)
{
    FileText::Write(Path, std::string(Count, 'x'));
}

TEST(FileSizeOf, MeasuresTheEntryOrGivesZero)
{
    ScratchFolder scratch;
    WriteBytes(scratch.File("empty.exe"), 0);
    WriteBytes(scratch.File("a.exe"), 1234);
    fs::create_directory(scratch.File("folder"));
    // A folder's size depends on the filesystem, so the expected value comes from stat rather than
    // a constant.
    struct stat folder {};
    ASSERT_EQ(stat(scratch.File("folder").c_str(), &folder), 0);

    // A path through a folder that does not exist gives 0, just as a missing file does.
    const std::pair<std::string, int> cases[] = {
        {scratch.File("missing.exe"), 0},   {scratch.File("empty.exe"), 0},
        {scratch.File("a.exe"), 1234},      {scratch.File("folder"), static_cast<int>(folder.st_size)},
        {scratch.File("missing/a.exe"), 0},
    };
    for (const auto& [path, size] : cases)
        EXPECT_EQ(WinApi::FileSizeOf(path), size) << path;
}

TEST(FileSizeOf, LiteralNameComesBeforeAPattern)
{
    ScratchFolder scratch;
    WriteBytes(scratch.File("a*b"), 5);
    WriteBytes(scratch.File("aab"), 7);
    WriteBytes(scratch.File("abb"), 9);
    EXPECT_EQ(WinApi::FileSizeOf(scratch.File("a*b")), 5);  // the name itself, though "aab" matches too
    EXPECT_EQ(WinApi::FileSizeOf(scratch.File("a?b")), 5);  // no such name: the first match in name order
    // Only "abb" begins with "ab", so this gives 9.
    EXPECT_EQ(WinApi::FileSizeOf(scratch.File("ab*")), 9);
    EXPECT_EQ(WinApi::FileSizeOf(scratch.File("z*")), 0);

    WriteBytes(scratch.File("[x]\\1"), 11);  // brackets and backslashes are no wildcards
    // "?" stands for the "1", so this matches the file literally named "[x]\1".
    EXPECT_EQ(WinApi::FileSizeOf(scratch.File("[x]\\?")), 11);
    WriteBytes(scratch.File("x1"), 13);
    // "[xy]" is no character set: "x1" does not match and no name begins "[xy]", so 0.
    EXPECT_EQ(WinApi::FileSizeOf(scratch.File("[xy]*")), 0);
}

TEST(FileSizeOf, GivesTheLow32BitsAsASignedNumber)
{
    ScratchFolder scratch;
    // Worked values: 0x100000003 keeps its low bits, 3; 0x180000000 keeps 0x80000000, which read
    // as signed is INT_MIN; 0x7FFFFFFF is INT_MAX.
    const std::pair<off_t, int> cases[] = {
        {off_t{0x100000000} + 3, 3},
        {off_t{0x180000000}, std::numeric_limits<int>::min()},
        {off_t{0x7FFFFFFF}, std::numeric_limits<int>::max()},
    };
    for (const auto& [size, expected] : cases) {
        const std::string path = scratch.File("sparse");
        // O_TRUNC resets the one reused path before each case.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // ftruncate sets the size without writing data, so a file over 4 GiB costs no real disk
        // space.
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
        EXPECT_EQ(WinApi::FileSizeOf(path), expected) << size;
    }
}

TEST(MakeTempName, MakesNewEmptyFilesNamedFromThePrefix)
{
    ScratchFolder scratch;
    // One folder with a trailing slash and one without; both must land directly in the scratch
    // folder.
    const std::string first = WinApi::MakeTempName(scratch.Path() + "/", ".exe");
    const std::string second = WinApi::MakeTempName(scratch.Path(), ".exe");
    EXPECT_NE(first, second);
    // Only ".ex", the first three characters of ".exe", survive, then one to four uppercase hex
    // digits and ".TMP".
    const std::regex pattern(R"(\.ex[0-9A-F]{1,4}\.TMP)");
    for (const std::string& name : {first, second}) {
        ASSERT_EQ(fs::path(name).parent_path(), scratch.Path()) << name;
        EXPECT_TRUE(std::regex_match(fs::path(name).filename().string(), pattern)) << name;
        EXPECT_TRUE(fs::is_regular_file(name));
        EXPECT_EQ(fs::file_size(name), 0u);
        // The new file is readable and writable by its owner alone.
        EXPECT_EQ(fs::status(name).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
    const std::string shortPrefix = WinApi::MakeTempName(scratch.Path(), "a");
    EXPECT_TRUE(std::regex_match(fs::path(shortPrefix).filename().string(), std::regex(R"(a[0-9A-F]{1,4}\.TMP)")))
        << shortPrefix;
}

TEST(MakeTempName, NeverTakesAnExistingName)
{
    ScratchFolder scratch;
    std::set<std::string> names;
    // Two hundred calls must give two hundred distinct names and leave two hundred files behind.
    for (int i = 0; i < 200; ++i)
        names.insert(WinApi::MakeTempName(scratch.Path(), ".exe"));
    EXPECT_EQ(names.size(), 200u);
    EXPECT_EQ(FileText::Entries(scratch.Path()).size(), 200u);
}

TEST(MakeTempName, FolderThatRefusesGivesNothingAndCreatesNothing)
{
    ScratchFolder scratch;
    WriteBytes(scratch.File("regular"), 1);
    EXPECT_EQ(WinApi::MakeTempName(scratch.File("regular"), ".exe"), "");  // a path through a file
    EXPECT_EQ(WinApi::MakeTempName(scratch.File("missing"), ".exe"), "");

    const std::string readOnly = scratch.File("read-only");
    fs::create_directory(readOnly);
    OpenToUnprivileged(readOnly.c_str());
    // Mode 0555 alone does not stop a privileged process, so the call runs through
    // RunUnprivileged, whose int carries 0 for an empty name.
    chmod(readOnly.c_str(), 0555);
    const int made = RunUnprivileged([&] { return WinApi::MakeTempName(readOnly, ".exe").empty() ? 0 : 1; });
    EXPECT_EQ(made, 0);
    EXPECT_TRUE(FileText::Entries(readOnly).empty());
    // The failed calls must not have created anything beside the folder either.
    EXPECT_EQ(FileText::Entries(scratch.Path()), (std::vector<std::string>{"read-only", "regular"}));
}

void SendKey(QObject& Target, QEvent::Type Type, int Key, Qt::KeyboardModifiers Modifiers)
{
    QKeyEvent event(Type, Key, Modifiers);
    QCoreApplication::sendEvent(&Target, &event);
}

// The key state is the process's: each test starts with nothing seen and leaves it so, with
// Ctrl released, whatever ran before it in the same process.
class IsKeyDown : public ::testing::Test {
protected:
    void SetUp() override { Forget(); }
    void TearDown() override { Forget(); }

    void Forget()
    {
        // Releasing Ctrl and then querying once consumes any press left pending, so the next query
        // starts from nothing seen.
        SendKey(Window, QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
        WinApi::IsKeyDown(WinApi::VK_CONTROL);
    }

    // The object every key event of a test is sent to.
    QObject Window;
};

TEST_F(IsKeyDown, ReportsAPressMadeAndReleasedSinceTheLastQueryOnce)
{
    SendKey(Window, QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
    SendKey(Window, QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
    EXPECT_TRUE(WinApi::IsKeyDown(WinApi::VK_CONTROL));
    EXPECT_FALSE(WinApi::IsKeyDown(WinApi::VK_CONTROL));

    SendKey(Window, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    // A key pressed without the Ctrl modifier does not count as Ctrl seen.
    EXPECT_FALSE(WinApi::IsKeyDown(WinApi::VK_CONTROL));
    SendKey(Window, QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);  // Ctrl+C counts as Ctrl seen
    EXPECT_TRUE(WinApi::IsKeyDown(WinApi::VK_CONTROL));
}

// A drag from another program gives our windows no key event: the drop receiver notes it.
TEST_F(IsKeyDown, CtrlHeldDuringADropCountsOnce)
{
    // False here because SetUp already consumed any earlier press.
    EXPECT_FALSE(WinApi::IsKeyDown(WinApi::VK_CONTROL));
    WinApi::NoteKeyDown(WinApi::VK_CONTROL);
    EXPECT_TRUE(WinApi::IsKeyDown(WinApi::VK_CONTROL));
    EXPECT_FALSE(WinApi::IsKeyDown(WinApi::VK_CONTROL));
}

}  // namespace
