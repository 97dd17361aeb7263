/*
 * Tests of the MainCommands formatters, which build packer command lines from TPackerSettings and
 * a file name. A parameterised table of worked examples compares each formatter's output byte for
 * byte, including how many blanks appear between parts. Separate tests cover the level switch, the
 * option switches, the slider captions, FormatCommand's argument check and PackerPath's handling
 * of hotkey markers.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "engine/MainCommands.h"

namespace {

using namespace MainCommands;

// The packer path and file of the worked examples, as they stand there.
const std::string ExamplePacker = R"(.\upx124w\upx.exe)";
const std::string ExampleFile = R"(C:\w\a.exe)";

// The option flags go in the order Backup, IgnoreExports, IgnoreIcons, Lzma, and default to off.
TPackerSettings Settings(int Level, bool Backup, bool IgnoreExports = false, bool IgnoreIcons = false,
                         bool Lzma = false)
{
    return TPackerSettings{ExamplePacker, Level, {Backup, IgnoreExports, IgnoreIcons, Lzma}};
}

// Each row names a formatter and its inputs; the test body calls the formatter, so one that
// throws fails its own case and not the registration of all of them.
enum class Formatter { Compress, Decompress, Usage, License, Version, BestTrial, BestFinal };

// One row of the table; fields a formatter does not use keep their defaults.
struct CommandCase {
    const char* Name;
    Formatter Form;
    TPackerSettings Settings;
    std::string File{};        // not read by Usage, License and Version
    int Method = 0;            // BestTrial's and BestFinal's: 0 --nrv2b, 1 --nrv2d
    std::string OutputFile{};  // BestTrial's
    // The whole command line, byte for byte.
    std::string Expected;
};

// Google Test calls this to print a parameter in failure messages, so only the row's name is
// shown.
void PrintTo(const CommandCase& Case, std::ostream* Stream)
{
    *Stream << Case.Name;
}

std::string Formed(const CommandCase& Case)
{
    switch (Case.Form) {
    case Formatter::Compress: return CompressCommand(Case.Settings, Case.File);
    case Formatter::Decompress: return DecompressCommand(Case.Settings, Case.File);
    case Formatter::Usage: return UsageCommand(Case.Settings);
    case Formatter::License: return LicenseCommand(Case.Settings);
    case Formatter::Version: return VersionCommand(Case.Settings);
    case Formatter::BestTrial: return BestTrialCommand(Case.Settings, Case.Method, Case.OutputFile, Case.File);
    case Formatter::BestFinal: return BestFinalCommand(Case.Settings, Case.Method, Case.File);
    }
    // Reached only if Form holds a value outside the enum; throwing inside the test body fails
    // just that row.
    throw std::invalid_argument("a row whose formatter is none of the seven");
}

class CommandLines : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLines, AreFormedByteForByte)
{
    EXPECT_EQ(Formed(GetParam()), GetParam().Expected);
}

// Each instance is named after its row, so names must be unique identifiers. The rows show the
// pattern: the level switch and the option switches each sit between single blanks, and each
// option switch brings its own leading blank. Level 9 with backup thus gives "-9  -k", and level 0
// with no options gives three blanks before the file. Default settings give -5 and -k, and "%s" in
// a file name stays literal text.
INSTANTIATE_TEST_SUITE_P(
    Examples, CommandLines,
    ::testing::Values(
        CommandCase{.Name = "Level9BackupTwoBlanksBeforeK",
                    .Form = Formatter::Compress,
                    .Settings = Settings(9, true),
                    .File = ExampleFile,
                    .Expected = R"(".\upx124w\upx.exe" --no-color -9  -k "C:\w\a.exe")"},
        CommandCase{.Name = "Level0NoOptionsThreeBlanks",
                    .Form = Formatter::Compress,
                    .Settings = Settings(0, false),
                    .File = ExampleFile,
                    .Expected = R"(".\upx124w\upx.exe" --no-color   "C:\w\a.exe")"},
        CommandCase{
            .Name = "AllOptionsInOrder",
            .Form = Formatter::Compress,
            .Settings = Settings(5, true, true, true),
            .File = ExampleFile,
            .Expected =
                R"(".\upx124w\upx.exe" --no-color -5  -k --compress-exports=0 --compress-icons=0 "C:\w\a.exe")"},
        CommandCase{.Name = "LzmaLastOfTheOptions",
                    .Form = Formatter::Compress,
                    .Settings = Settings(9, true, true, true, true),
                    .File = ExampleFile,
                    .Expected = R"(".\upx124w\upx.exe" --no-color -9  -k --compress-exports=0 --compress-icons=0 --lzma "C:\w\a.exe")"},
        CommandCase{.Name = "LzmaAloneOneBlankAfterTheLevelsTwo",
                    .Form = Formatter::Compress,
                    .Settings = Settings(0, false, false, false, true),
                    .File = ExampleFile,
                    .Expected = R"(".\upx124w\upx.exe" --no-color   --lzma "C:\w\a.exe")"},
        CommandCase{.Name = "DecompressDashDRightAfterQuote",
                    .Form = Formatter::Decompress,
                    .Settings = Settings(9, true, true, true),
                    .File = ExampleFile,
                    .Expected = R"(".\upx124w\upx.exe"-d --no-color "C:\w\a.exe")"},
        CommandCase{.Name = "Usage",
                    .Form = Formatter::Usage,
                    .Settings = Settings(3, true),
                    .Expected = R"(".\upx124w\upx.exe")"},
        CommandCase{.Name = "License",
                    .Form = Formatter::License,
                    .Settings = Settings(3, true),
                    .Expected = R"(".\upx124w\upx.exe" -L)"},
        CommandCase{.Name = "Version",
                    .Form = Formatter::Version,
                    .Settings = Settings(3, true),
                    .Expected = R"(".\upx124w\upx.exe" -V)"},
        CommandCase{
            .Name = "BestTrialNrv2b",
            .Form = Formatter::BestTrial,
            .Settings = Settings(10, true, true),
            .File = ExampleFile,
            .Method = 0,
            .OutputFile = R"(C:\w\.exA.TMP)",
            .Expected = R"(".\upx124w\upx.exe" --best --crp-ms=999999 --nrv2b -o "C:\w\.exA.TMP" "C:\w\a.exe")"},
        CommandCase{
            .Name = "BestTrialNrv2d",
            .Form = Formatter::BestTrial,
            .Settings = Settings(10, false),
            .File = ExampleFile,
            .Method = 1,
            .OutputFile = R"(C:\w\.exB.TMP)",
            .Expected = R"(".\upx124w\upx.exe" --best --crp-ms=999999 --nrv2d -o "C:\w\.exB.TMP" "C:\w\a.exe")"},
        CommandCase{.Name = "BestFinalNrv2dBackupTwoBlanks",
                    .Form = Formatter::BestFinal,
                    .Settings = Settings(10, true),
                    .File = ExampleFile,
                    .Method = 1,
                    .Expected = R"(".\upx124w\upx.exe" --best --crp-ms=999999 --nrv2d  -k "C:\w\a.exe")"},
        CommandCase{
            .Name = "BestTrialLeavesLzmaOut",
            .Form = Formatter::BestTrial,
            .Settings = Settings(10, false, false, false, true),
            .File = ExampleFile,
            .Method = 0,
            .OutputFile = R"(C:\w\.exA.TMP)",
            .Expected = R"(".\upx124w\upx.exe" --best --crp-ms=999999 --nrv2b -o "C:\w\.exA.TMP" "C:\w\a.exe")"},
        CommandCase{.Name = "BestFinalTakesLzma",
                    .Form = Formatter::BestFinal,
                    .Settings = Settings(10, true, false, false, true),
                    .File = ExampleFile,
                    .Method = 1,
                    .Expected = R"(".\upx124w\upx.exe" --best --crp-ms=999999 --nrv2d  -k --lzma "C:\w\a.exe")"},
        CommandCase{.Name = "BestFinalNrv2bNoOptionsTwoBlanks",
                    .Form = Formatter::BestFinal,
                    .Settings = Settings(10, false),
                    .File = ExampleFile,
                    .Method = 0,
                    .Expected = R"(".\upx124w\upx.exe" --best --crp-ms=999999 --nrv2b  "C:\w\a.exe")"},
        CommandCase{.Name = "DefaultPosixPacker",
                    .Form = Formatter::Compress,
                    .Settings = TPackerSettings{},
                    .File = "/home/u/my app/a.exe",
                    .Expected = R"("./upx124w/upx" --no-color -5  -k "/home/u/my app/a.exe")"},
        CommandCase{.Name = "PlaceholderInFileNameStaysText",
                    .Form = Formatter::Decompress,
                    .Settings = Settings(1, false),
                    .File = "/w/%s %d.exe",
                    .Expected = R"(".\upx124w\upx.exe"-d --no-color "/w/%s %d.exe")"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(LevelSwitch, OnlyLevelsZeroToNineHaveOne)
{
    // Only levels 1 to 9 get a "-N" switch; level 0 and any level outside 0 to 9 get an empty
    // string.
    const std::pair<int, std::string> cases[] = {{0, ""},  {1, "-1"}, {5, "-5"}, {9, "-9"},
                                                 {10, ""}, {11, ""},  {-1, ""},  {1000, ""}};
    for (const auto& [level, expected] : cases)
        EXPECT_EQ(LevelSwitch(Settings(level, false)), expected) << "level " << level;
}

TEST(CompressCommand, FormsNothingOutsideLevelsZeroToNine)
{
    // Outside 0 to 9 the result is an empty string, not a command without a level.
    for (int level : {10, 11, -1})
        EXPECT_EQ(CompressCommand(Settings(level, true), ExampleFile), "") << "level " << level;
}

TEST(OptionSwitches, EveryCombinationInOrderEachWithOneLeadingBlank)
{
    struct {
        bool Backup, Exports, Icons, Lzma;
        const char* Expected;
    } const cases[] = {
        {false, false, false, false, ""},
        {true, false, false, false, " -k"},
        {false, true, false, false, " --compress-exports=0"},
        {false, false, true, false, " --compress-icons=0"},
        {false, false, false, true, " --lzma"},
        {true, true, false, false, " -k --compress-exports=0"},
        {false, true, true, false, " --compress-exports=0 --compress-icons=0"},
        {true, false, true, false, " -k --compress-icons=0"},
        {true, false, false, true, " -k --lzma"},
        {false, false, true, true, " --compress-icons=0 --lzma"},
        {true, true, true, false, " -k --compress-exports=0 --compress-icons=0"},
        {true, true, true, true, " -k --compress-exports=0 --compress-icons=0 --lzma"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OptionSwitches(Settings(0, c.Backup, c.Exports, c.Icons, c.Lzma)), c.Expected);
}

TEST(LevelCaptions, NameEveryLevelOfTheSlider)
{
    // Index 0 is the default level, and BestLevel indexes the "best" caption.
    EXPECT_EQ(LevelCaptions.front(), "default");
    EXPECT_EQ(LevelCaptions[4], "4 middle");
    EXPECT_EQ(LevelCaptions[9], "9 more small");
    EXPECT_EQ(LevelCaptions[BestLevel], "best");
}

TEST(FormatCommand, RefusesAFormatThatDoesNotFitItsArguments)
{
    // The number of "%s" placeholders must match the number of arguments exactly; too few or too
    // many arguments throw invalid_argument.
    EXPECT_EQ(FormatCommand("%s-%s", {"a", "b"}), "a-b");
    EXPECT_THROW(FormatCommand("%s %s", {"a"}), std::invalid_argument);
    EXPECT_THROW(FormatCommand("%s", {"a", "b"}), std::invalid_argument);
}

TEST(PackerPath, IsTheCaptionWithoutHotkeyMarkers)
{
    // A single "&" is removed and "&&" becomes a literal "&"; DefaultPackerPath has no markers, so
    // it comes back unchanged, and it is also what default settings use.
    EXPECT_EQ(PackerPath("&./upx124w/upx"), "./upx124w/upx");
    EXPECT_EQ(PackerPath("/opt/R&&D/upx"), "/opt/R&D/upx");
    EXPECT_EQ(PackerPath(DefaultPackerPath), DefaultPackerPath);
    EXPECT_EQ(TPackerSettings{}.PackerPath, DefaultPackerPath);
}

}  // namespace
