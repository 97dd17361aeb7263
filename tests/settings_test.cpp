/*
 * Tests for loading and saving the main window's settings in an ini file. FakeWindow stands in for
 * the window: it starts from the window's design values and records the order in which its setters
 * run. Loading reads each key with the current value as the default and applies the values in a
 * fixed order. Saving rewrites only the keys it owns and keeps every other line, the line endings
 * and a symbolic link to the file. A read-only file raises one error and is left as it was, and a
 * reader running alongside a save never sees a partly written file.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "engine/MainOptions.h"
#include "engine/MainSettings.h"
#include "file_text.h"
#include "platform/inifile.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using MainSettings::LoadSettings;
using MainSettings::SaveSettings;

// The values as the main window holds them, with its design values, noting the order
// in which they are set.
// clang-format off
class FakeWindow : public MainSettings::TSettingsHolder {
public:
    // Each setter first notes its name in Order, so tests can check both the values and the
    // sequence in which LoadSettings applies them.
    int Left() const override { return FLeft; }
    void SetLeft(int Value) override { Note("Left"); FLeft = Value; }
    int Top() const override { return FTop; }
    void SetTop(int Value) override { Note("Top"); FTop = Value; }
    std::string PathCaption() const override { return FCaption; }
    void SetPathCaption(const std::string& Value) override { Note("Caption"); FCaption = Value; }
    // at() throws on an index beyond the options instead of reading past them.
    bool Option(std::size_t Index) const override { return FOptions.at(Index); }
    void SetOption(std::size_t Index, bool Value) override
    {
        // The option is noted under its item name from MainOptions::OptionItems, for example
        // "MenuBackup".
        Note(MainOptions::OptionItems.at(Index).Name);
        FOptions.at(Index) = Value;
    }
    int Position() const override { return FPosition; }
    // The clamp to 0..10 lives in this fake. The load cases that expect 10 for 15 and 0 for -3
    // depend on it.
    void SetPosition(int Value) override { Note("Position"); FPosition = std::clamp(Value, 0, 10); }

    int FLeft = 366;
    int FTop = 254;
    std::string FCaption = "./upx124w/upx";
    MainOptions::TOptions FOptions{true, false, false};
    // These references pick options out of FOptions by section name through OptionIndex, so tests
    // never use raw indexes.
    bool& FBackup = FOptions[MainOptions::OptionIndex("MenuBackup")];
    bool& FExports = FOptions[MainOptions::OptionIndex("MenuExport")];
    bool& FIcons = FOptions[MainOptions::OptionIndex("MenuIcon")];
    bool& FLzma = FOptions[MainOptions::OptionIndex("MenuLzma")];
    int FPosition = 5;
    std::vector<std::string> Order;

private:
    void Note(std::string_view What) { Order.emplace_back(What); }
};

// There are seven values and no MenuLzma section, because an unchecked lzma item is not written to
// a file that lacks it.
const char* const FirstStartFile =
    "[MainForm]\nLeft=366\nTop=254\n"
    "[MenuPath]\nCaption=./upx124w/upx\n"
    "[MenuBackup]\nChecked=1\n"
    "[MenuExport]\nChecked=0\n"
    "[MenuIcon]\nChecked=0\n"
    "[TrkLevel]\nPosition=5\n";
// clang-format on

class SettingsTest : public ::testing::Test {
protected:
    std::string IniName() const { return scratch.File("packdrop.ini"); }

    ScratchFolder scratch;
    FakeWindow window;
};

// Loading a missing file keeps every design value and does not create the file.
TEST_F(SettingsTest, FirstStartChangesNothingAndWritesTheSevenValuesInOrder)
{
    LoadSettings(IniName(), window);
    EXPECT_EQ(window.FLeft, 366);
    EXPECT_EQ(window.FCaption, "./upx124w/upx");
    EXPECT_TRUE(window.FBackup);
    EXPECT_EQ(window.FPosition, 5);
    EXPECT_FALSE(fs::exists(IniName()));

    SaveSettings(IniName(), window);
    EXPECT_EQ(FileText::Read(IniName()), FirstStartFile);
}

TEST_F(SettingsTest, LoadAppliesTheValuesInOrderWithTheCurrentOnesAsDefaults)
{
    // The file lists TrkLevel first and Top before Left. The setters still run in one fixed order,
    // and every one runs, even for keys missing from the file.
    FileText::Write(IniName(), "[TrkLevel]\nPosition=3\n[MainForm]\nTop=10\nLeft=20\n[MenuIcon]\nChecked=1\n");
    LoadSettings(IniName(), window);
    const std::vector<std::string> order = {"Left",     "Top",      "Caption",  "MenuBackup",
                                            "MenuExport", "MenuIcon", "MenuLzma", "Position"};
    EXPECT_EQ(window.Order, order);
    EXPECT_EQ(window.FLeft, 20);
    EXPECT_EQ(window.FTop, 10);
    // Caption is absent from the file, so the current value served as the default and is kept.
    EXPECT_EQ(window.FCaption, "./upx124w/upx");
    EXPECT_TRUE(window.FBackup);
    EXPECT_FALSE(window.FExports);
    EXPECT_TRUE(window.FIcons);
    EXPECT_EQ(window.FPosition, 3);
}

// The lzma item came later than the file's other values: a file that never had it checked
// stays as a packdrop without it writes it, and one that has it keeps it.
TEST_F(SettingsTest, LzmaItemIsKeptOnceCheckedAndReadAsUncheckedWithoutIt)
{
    const std::string lzmaOn = "[MenuLzma]\nChecked=1\n";
    const std::string lzmaOff = "[MenuLzma]\nChecked=0\n";
    // beforeLevel is FirstStartFile cut just before [TrkLevel]. A fresh file that gets the lzma
    // section has it between MenuIcon and TrkLevel.
    const std::string beforeLevel = std::string(FirstStartFile).substr(0, std::string(FirstStartFile).find("[TrkLevel]"));
    const std::string level = "[TrkLevel]\nPosition=5\n";
    struct {
        const char* What;
        std::optional<std::string> Before;  // nothing: no file yet
        bool Checked;
        std::string After;
    } const cases[] = {
        {"first start, unchecked", std::nullopt, false, FirstStartFile},
        {"first start, checked", std::nullopt, true, beforeLevel + lzmaOn + level},
        {"an older file, unchecked", FirstStartFile, false, FirstStartFile},
        {"an older file, checked", FirstStartFile, true, FirstStartFile + lzmaOn},
        {"checked before, unchecked now", beforeLevel + lzmaOn + level, false, beforeLevel + lzmaOff + level},
    };
    // In an older file the checked item is appended after its last section. Once present,
    // unchecking it writes Checked=0 in place rather than dropping it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // Each case starts from its own Before text, not from the previous case's output.
        fs::remove(IniName());
        if (c.Before)
            FileText::Write(IniName(), *c.Before);
        FakeWindow loaded;  // the item unchecked, as at design time
        LoadSettings(IniName(), loaded);
        // Only a file that holds Checked=1 for the item loads it as checked.
        EXPECT_EQ(loaded.FLzma, c.Before && c.Before->find(lzmaOn) != std::string::npos);
        // The fixture's window is reused across cases, so the item is set again on each turn.
        window.FLzma = c.Checked;
        SaveSettings(IniName(), window);
        EXPECT_EQ(FileText::Read(IniName()), c.After);
    }
}

struct LoadCase {
    const char* Lines;
    std::function<void(const FakeWindow&)> Check;
};

TEST_F(SettingsTest, LoadReadsEachValueByThePlatformsRules)
{
    // Hex with 0x or $ wraps to 32 bits: 0xFFFFFFF0 is 4294967280 - 4294967296 = -16. Decimal
    // values outside the int range keep the defaults instead. A value that is not a number,
    // "best", keeps the default 5. Any nonzero Checked reads as on. Section and key names match
    // without regard to case, and blanks around the value and its quotes are removed.
    const LoadCase cases[] = {
        {"[MenuPath]\nCaption=\n", [](const FakeWindow& w) { EXPECT_EQ(w.FCaption, ""); }},
        {"[MenuPath]\nCaption=  \"/opt/my upx/upx\"  \n",
         [](const FakeWindow& w) { EXPECT_EQ(w.FCaption, "/opt/my upx/upx"); }},
        {"[TrkLevel]\nPosition=15\n", [](const FakeWindow& w) { EXPECT_EQ(w.FPosition, 10); }},
        {"[TrkLevel]\nPosition=-3\n", [](const FakeWindow& w) { EXPECT_EQ(w.FPosition, 0); }},
        {"[TrkLevel]\nPosition=best\n", [](const FakeWindow& w) { EXPECT_EQ(w.FPosition, 5); }},
        {"[MenuBackup]\nChecked=0\n[MenuExport]\nChecked=2\n",
         [](const FakeWindow& w) {
             EXPECT_FALSE(w.FBackup);
             EXPECT_TRUE(w.FExports);
         }},
        {"[MainForm]\nLeft=0x20\n", [](const FakeWindow& w) { EXPECT_EQ(w.FLeft, 32); }},
        {"[MainForm]\nLeft=$FFFFFFF0\n", [](const FakeWindow& w) { EXPECT_EQ(w.FLeft, -16); }},
        {"[MainForm]\nLeft=0x80000000\n", [](const FakeWindow& w) { EXPECT_EQ(w.FLeft, INT32_MIN); }},
        {"[MainForm]\nLeft=2147483648\nTop=-99999999999\n",
         [](const FakeWindow& w) {
             EXPECT_EQ(w.FLeft, 366);
             EXPECT_EQ(w.FTop, 254);
         }},
        {"[mainform]\nLEFT = 40\n", [](const FakeWindow& w) { EXPECT_EQ(w.FLeft, 40); }},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.Lines);
        // A fresh fake on each turn makes the design values the defaults.
        FakeWindow fresh;
        FileText::Write(IniName(), c.Lines);
        LoadSettings(IniName(), fresh);
        c.Check(fresh);
    }
}

TEST_F(SettingsTest, CheckedTwoReadsOnAndIsWrittenBackAsOne)
{
    FileText::Write(IniName(), "[MenuBackup]\nChecked=2\n");
    window.FBackup = false;
    LoadSettings(IniName(), window);
    EXPECT_TRUE(window.FBackup);
    SaveSettings(IniName(), window);
    // The empty default makes a missing key fail the comparison with "1".
    EXPECT_EQ(TIniFile(IniName()).ReadString("MenuBackup", "Checked", ""), "1");
}

TEST_F(SettingsTest, SaveKeepsEveryLineItDoesNotOwnByteForByte)
{
    const std::string before =
        "; written by hand\r\n"
        "\r\n"
        "[Other]\r\n"
        "Left=1\r\n"
        "[MainForm]\r\n"
        "Left=1\r\n"
        "Width=500\r\n"
        "\r\n"
        "; between sections\r\n"
        "[TrkLevel]\r\n"
        "  position = 2  \r\n"
        "[Trailing]\r\n"
        "x = 'y'";
    FileText::Write(IniName(), before);
    SaveSettings(IniName(), window);
    // Left is rewritten in [MainForm] but not in [Other]. Top is appended after the section's last
    // key, before the blank line. The key keeps its spelling "position" but loses its spacing. The
    // unterminated last line gains CRLF, and the new sections use the file's CRLF endings.
    const std::string after =
        "; written by hand\r\n"
        "\r\n"
        "[Other]\r\n"
        "Left=1\r\n"
        "[MainForm]\r\n"
        "Left=366\r\n"
        "Width=500\r\n"
        "Top=254\r\n"
        "\r\n"
        "; between sections\r\n"
        "[TrkLevel]\r\n"
        "position=5\r\n"
        "[Trailing]\r\n"
        "x = 'y'\r\n"
        "[MenuPath]\r\n"
        "Caption=./upx124w/upx\r\n"
        "[MenuBackup]\r\n"
        "Checked=1\r\n"
        "[MenuExport]\r\n"
        "Checked=0\r\n"
        "[MenuIcon]\r\n"
        "Checked=0\r\n";
    EXPECT_EQ(FileText::Read(IniName()), after);
}

TEST_F(SettingsTest, SaveThenLoadGivesTheValuesBack)
{
    // A negative position and a caption with blanks and shell characters must come back unchanged.
    window.FLeft = -1200;
    window.FTop = 0;
    window.FCaption = "./../bin/my && upx/upx";
    window.FBackup = false;
    window.FExports = true;
    window.FIcons = true;
    window.FPosition = 10;
    SaveSettings(IniName(), window);
    FakeWindow loaded;
    LoadSettings(IniName(), loaded);
    EXPECT_EQ(loaded.FLeft, -1200);
    EXPECT_EQ(loaded.FTop, 0);
    EXPECT_EQ(loaded.FCaption, "./../bin/my && upx/upx");
    EXPECT_FALSE(loaded.FBackup);
    EXPECT_TRUE(loaded.FExports);
    EXPECT_TRUE(loaded.FIcons);
    EXPECT_EQ(loaded.FPosition, 10);
}

TEST_F(SettingsTest, ReadOnlyFileRaisesTheWriteErrorOnceAndKeepsItsContents)
{
    const std::string before = "[MainForm]\nLeft=1\nTop=2\n";
    FileText::Write(IniName(), before);
    chmod(IniName().c_str(), 0444);  // no write bit: read-only for root too
    // The window shows this error in the standard error box when it saves on shut-down.
    std::vector<std::string> raised;
    // Collecting the messages in a vector checks that exactly one exception is raised.
    try {
        SaveSettings(IniName(), window);
    } catch (const EIniFileException& error) {
        raised.push_back(error.what());
    }
    // The message is the file name followed by fixed text.
    EXPECT_EQ(raised, std::vector<std::string>{IniName() + " に書き込めません"});
    EXPECT_EQ(FileText::Read(IniName()), before);
    // Saving must not change the file's permission bits.
    EXPECT_EQ(fs::status(IniName()).permissions(),
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(SettingsTest, SymbolicLinkToTheSettingsFileStaysALink)
{
    const std::string real = scratch.File("shared.ini");
    FileText::Write(real, "[Keep]\nme=1\n");
    // The link target is relative, so it resolves inside the scratch folder. Saving writes the
    // target's contents, keeps its [Keep] section and leaves the link itself in place.
    fs::create_symlink("shared.ini", IniName());
    SaveSettings(IniName(), window);
    EXPECT_TRUE(fs::is_symlink(IniName()));
    EXPECT_EQ(FileText::Read(real), std::string("[Keep]\nme=1\n") + FirstStartFile);
}

// Whether Text is a whole settings file as SaveSettings writes it, each value being one of
// the two that the saving child alternates between.
bool IsWholeSettingsFile(const std::string& Text)
{
    // Each pair holds the line as window writes it and as the child's other values write it.
    const std::vector<std::pair<std::string, std::string>> lines = {
        {"[MainForm]", ""},
        {"Left=366", "Left=-7"},
        {"Top=254", "Top=1999"},
        {"[MenuPath]", ""},
        {"Caption=./upx124w/upx", "Caption=/a/much/longer/path/to/the/packer/upx"},
        {"[MenuBackup]", ""},
        {"Checked=1", "Checked=0"},
        {"[MenuExport]", ""},
        {"Checked=0", "Checked=1"},
        {"[MenuIcon]", ""},
        {"Checked=0", "Checked=1"},
        {"[TrkLevel]", ""},
        {"Position=5", "Position=10"},
    };
    std::istringstream stream(Text);
    std::string line;
    for (const auto& [one, other] : lines) {
        if (!std::getline(stream, line) || (line != one && line != other))
            return false;
    }
    // There must be no further line, and the text must end with '\n', so a last line cut short
    // fails.
    return !std::getline(stream, line) && !Text.empty() && Text.back() == '\n';
}

TEST_F(SettingsTest, ReaderAndKillNeverSeeAHalfWrittenFile)
{
    // Saving once first makes the file exist before the first read.
    SaveSettings(IniName(), window);
    int ready[2];
    // O_CLOEXEC keeps the pipe's ends out of any program that either process might execute.
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child saves forever, alternating two sets of values whose lines differ in length, and
    // sends one byte after each save. Only the parent's kill ends it.
    if (child == 0) {
        close(ready[0]);
        FakeWindow other;
        other.FLeft = -7;
        other.FTop = 1999;
        other.FCaption = "/a/much/longer/path/to/the/packer/upx";
        other.FBackup = false;
        other.FExports = other.FIcons = true;
        other.FPosition = 10;
        for (int round = 0;; ++round) {
            SaveSettings(IniName(), round % 2 ? window : other);
            (void)!write(ready[1], "s", 1);
        }
    }
    close(ready[1]);
    // Read the file over and over while the child saves; stop it in the middle of a save.
    int saves = 0;
    int broken = 0;
    int snapshots = 0;
    // One read may collect several bytes, and each byte counts as one finished save. poll has a
    // zero timeout, so the parent keeps re-reading the file between checks.
    while (saves < 30) {
        broken += IsWholeSettingsFile(FileText::Read(IniName())) ? 0 : 1;
        ++snapshots;
        pollfd signal{ready[0], POLLIN, 0};
        char buffer[64];
        if (poll(&signal, 1, 0) > 0)
            saves += static_cast<int>(std::max<ssize_t>(0, read(ready[0], buffer, sizeof buffer)));
    }
    // SIGKILL can land in the middle of a save, and the file left behind must still be whole.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    EXPECT_EQ(broken, 0) << "of " << snapshots << " snapshots";
    EXPECT_TRUE(IsWholeSettingsFile(FileText::Read(IniName())));
}

}  // namespace
