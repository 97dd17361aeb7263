#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "MainCommands.h"

namespace {

// The packer path and file of the worked examples, as they stand there.
const std::string ExamplePacker = R"(.\upx124w\upx.exe)";
const std::string ExampleFile = R"(C:\w\a.exe)";

TPackerSettings Settings(int Level, bool Backup, bool IgnoreExports = false, bool IgnoreIcons = false,
                         const std::string& Packer = ExamplePacker)
{
    return TPackerSettings{Packer, Level, Backup, IgnoreExports, IgnoreIcons};
}

struct CommandCase {
    const char* Name;
    std::string Formed;
    std::string Expected;
};

void PrintTo(const CommandCase& Case, std::ostream* Stream)
{
    *Stream << Case.Name;
}

class CommandLines : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLines, AreFormedByteForByte)
{
    EXPECT_EQ(GetParam().Formed, GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, CommandLines,
    ::testing::Values(
        CommandCase{"Level9BackupTwoBlanksBeforeK", CompressCommand(Settings(9, true), ExampleFile),
                    R"(".\upx124w\upx.exe" --no-color -9  -k "C:\w\a.exe")"},
        CommandCase{"Level0NoOptionsThreeBlanks", CompressCommand(Settings(0, false), ExampleFile),
                    R"(".\upx124w\upx.exe" --no-color   "C:\w\a.exe")"},
        CommandCase{"AllOptionsInOrder", CompressCommand(Settings(5, true, true, true), ExampleFile),
                    R"(".\upx124w\upx.exe" --no-color -5  -k --compress-exports=0 --compress-icons=0 "C:\w\a.exe")"},
        CommandCase{"DecompressDashDRightAfterQuote", DecompressCommand(Settings(9, true, true, true), ExampleFile),
                    R"(".\upx124w\upx.exe"-d --no-color "C:\w\a.exe")"},
        CommandCase{"Usage", UsageCommand(Settings(3, true)), R"(".\upx124w\upx.exe")"},
        CommandCase{"License", LicenseCommand(Settings(3, true)), R"(".\upx124w\upx.exe" -L)"},
        CommandCase{"Version", VersionCommand(Settings(3, true)), R"(".\upx124w\upx.exe" -V)"},
        CommandCase{"BestTrialNrv2b", BestTrialCommand(Settings(10, true, true), 0, "C:\\w\\.exA.TMP", ExampleFile),
                    R"(".\upx124w\upx.exe" --best --crp-ms=999999 --nrv2b -o "C:\w\.exA.TMP" "C:\w\a.exe")"},
        CommandCase{"BestTrialNrv2d", BestTrialCommand(Settings(10, false), 1, "C:\\w\\.exB.TMP", ExampleFile),
                    R"(".\upx124w\upx.exe" --best --crp-ms=999999 --nrv2d -o "C:\w\.exB.TMP" "C:\w\a.exe")"},
        CommandCase{"BestFinalNrv2dBackupTwoBlanks", BestFinalCommand(Settings(10, true), 1, ExampleFile),
                    R"(".\upx124w\upx.exe" --best --crp-ms=999999 --nrv2d  -k "C:\w\a.exe")"},
        CommandCase{"BestFinalNrv2bNoOptionsTwoBlanks", BestFinalCommand(Settings(10, false), 0, ExampleFile),
                    R"(".\upx124w\upx.exe" --best --crp-ms=999999 --nrv2b  "C:\w\a.exe")"},
        CommandCase{"DefaultPosixPacker", CompressCommand(TPackerSettings{}, "/home/u/my app/a.exe"),
                    R"("./upx124w/upx" --no-color -5  -k "/home/u/my app/a.exe")"},
        CommandCase{"PlaceholderInFileNameStaysText", DecompressCommand(Settings(1, false), "/w/%s %d.exe"),
                    R"(".\upx124w\upx.exe"-d --no-color "/w/%s %d.exe")"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(LevelSwitch, OnlyLevelsZeroToNineHaveOne)
{
    const std::pair<int, std::string> cases[] = {{0, ""},  {1, "-1"}, {5, "-5"}, {9, "-9"},
                                                 {10, ""}, {11, ""},  {-1, ""}, {1000, ""}};
    for (const auto& [level, expected] : cases)
        EXPECT_EQ(LevelSwitch(Settings(level, false)), expected) << "level " << level;
}

TEST(CompressCommand, FormsNothingOutsideLevelsZeroToNine)
{
    for (int level : {10, 11, -1})
        EXPECT_EQ(CompressCommand(Settings(level, true), ExampleFile), "") << "level " << level;
}

TEST(OptionSwitches, EveryCombinationInOrderEachWithOneLeadingBlank)
{
    struct {
        bool Backup, Exports, Icons;
        const char* Expected;
    } const cases[] = {
        {false, false, false, ""},
        {true, false, false, " -k"},
        {false, true, false, " --compress-exports=0"},
        {false, false, true, " --compress-icons=0"},
        {true, true, false, " -k --compress-exports=0"},
        {false, true, true, " --compress-exports=0 --compress-icons=0"},
        {true, false, true, " -k --compress-icons=0"},
        {true, true, true, " -k --compress-exports=0 --compress-icons=0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OptionSwitches(Settings(0, c.Backup, c.Exports, c.Icons)), c.Expected);
}

TEST(LevelCaptions, NameEveryLevelOfTheSlider)
{
    EXPECT_EQ(LevelCaptions.front(), "default");
    EXPECT_EQ(LevelCaptions[4], "4 middle");
    EXPECT_EQ(LevelCaptions[9], "9 more small");
    EXPECT_EQ(LevelCaptions[BestLevel], "best");
}

TEST(FormatCommand, RefusesAFormatThatDoesNotFitItsArguments)
{
    EXPECT_EQ(FormatCommand("%s-%s", {"a", "b"}), "a-b");
    EXPECT_THROW(FormatCommand("%s %s", {"a"}), std::invalid_argument);
    EXPECT_THROW(FormatCommand("%s", {"a", "b"}), std::invalid_argument);
}

TEST(PackerPath, IsTheCaptionWithoutHotkeyMarkers)
{
    EXPECT_EQ(PackerPath("&./upx124w/upx"), "./upx124w/upx");
    EXPECT_EQ(PackerPath("/opt/R&&D/upx"), "/opt/R&D/upx");
    EXPECT_EQ(PackerPath(DefaultPackerPath), DefaultPackerPath);
    EXPECT_EQ(TPackerSettings{}.PackerPath, DefaultPackerPath);
}

}  // namespace
