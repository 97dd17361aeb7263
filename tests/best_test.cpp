/*
 * Tests CompressBest, which packs one file at the best level. It makes two trial runs, --nrv2b and
 * then --nrv2d, each writing to a temporary file beside the input, and then a final run with the
 * method whose trial output was smaller. The fixture puts the file in one scratch folder and keeps
 * the test packer's plan and argument log in another, so the file's folder shows exactly what the
 * runs leave behind. Its settings source counts each read and can change the settings per read.
 * The tests use that count to check that settings are read once per run, three reads for a file. A
 * last test drives the real packer and checks the result against both trials and a round trip.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "engine/GrabConsole.h"
#include "engine/MainJobs.h"
#include "file_text.h"
#include "pe_builder.h"
#include "scratch_folder.h"
#include "testpacker_plan.h"
#include "unprivileged.h"

namespace {

using namespace MainCommands;
using namespace MainJobs;
using GrabConsole::CaptureConsole;

// Positions of the backup and ignore-icons options in the option array, looked up by menu name at
// compile time.
constexpr std::size_t Backup = MainOptions::OptionIndex("MenuBackup");
constexpr std::size_t IgnoreIcons = MainOptions::OptionIndex("MenuIcon");

namespace fs = std::filesystem;
using TestPacker::Action;
using TestPacker::Args;
using TestPacker::Nth;

// True when any line contains Text as a substring.
bool Contains(const TStringList& List, const std::string& Text)
{
    return std::any_of(List.Items().begin(), List.Items().end(),
                       [&](const std::string& item) { return item.find(Text) != std::string::npos; });
}

// The expected trial command line: the output path sits at index 4, after "-o", and the file comes
// last.
Args Trial(const char* Method, const std::string& Output, const std::string& File)
{
    return {"--best", "--crp-ms=999999", Method, "-o", Output, File};
}

// One file to compress at "best" in a folder of its own; the plan and the packer's argument log
// live in another folder, so the file's folder shows exactly what the runs leave behind.
class CompressBestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        File = work.File("a.exe");
        FileText::Write(File, "MZ");
    }

    // Each read builds fresh settings (test packer, best level, all options off), counts the read
    // in Calls, and then lets Change alter them with the 1-based read number; the third read
    // passes 3.
    TSettingsSource Source(std::function<void(int Call, TPackerSettings&)> Change = {})
    {
        return [this, Change] {
            TPackerSettings settings;
            settings.PackerPath = TestPacker::Path();
            settings.Level = BestLevel;
            settings.Options = {};
            ++Calls;
            if (Change)
                Change(Calls, settings);
            return settings;
        };
    }

    // Runs CompressBest on File under a plan whose invocations are all logged.
    std::vector<Args> RunBest(TestPacker::Plan& Plan, const TSettingsSource& Settings)
    {
        // Each invocation appends its arguments to the log in the control folder.
        Plan.Rule(TestPacker::Any, {Action("log", Log())});
        Plan.Install();
        CompressBest(Settings, File, OutLines, ErrLines);
        // No log file means no run happened, which gives an empty list rather than a read error.
        return fs::exists(Log()) ? TestPacker::ReadLog(Log()) : std::vector<Args>{};
    }

    std::string Log() const { return control.File("log"); }

    // A fresh start for the next case of a table.
    void Reset()
    {
        // Removing the control folder's plan.count file lets the next table case's Nth rules count
        // from the first run again.
        fs::remove(Log());
        fs::remove(control.File("plan.count"));
        OutLines.Clear();
        ErrLines.Clear();
        Calls = 0;
    }

    ScratchFolder work;
    ScratchFolder control;
    std::string File;
    TStringList OutLines;
    TStringList ErrLines;
    int Calls = 0;
};

// The trial outputs' sizes; a negative size means the trial leaves no file.
struct ChoiceCase {
    // A negative size leaves out the trial's output rule.
    int SizeA;
    int SizeB;
    const char* Chosen;
};

TEST_F(CompressBestTest, TheSmallerTrialChoosesTheMethodAndEqualSizesChooseNrv2b)
{
    // Equal sizes choose --nrv2b, as in 70 against 70. A missing output measures 0, so -1 against
    // 50 compares 0 with 50 and picks --nrv2b.
    const ChoiceCase cases[] = {
        {100, 50, "--nrv2d"}, {50, 100, "--nrv2b"},
        {70, 70, "--nrv2b"},  {-1, 50, "--nrv2b"},  // a first trial that left nothing measures 0
        {50, -1, "--nrv2d"},                        // and so does a second one
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.SizeA) + " against " + std::to_string(c.SizeB));
        Reset();
        TestPacker::Plan plan(control.Path());
        if (c.SizeA >= 0)
            plan.Rule(Nth(1), {Action("output", std::to_string(c.SizeA))});
        if (c.SizeB >= 0)
            plan.Rule(Nth(2), {Action("output", std::to_string(c.SizeB))});
        const std::vector<Args> runs = RunBest(plan, Source());

        ASSERT_EQ(runs.size(), 3u);
        const std::string a = runs[0][4];
        const std::string b = runs[1][4];
        EXPECT_NE(a, b);
        // Each temporary name is ".ex", one to four uppercase hex digits, and ".TMP", in the
        // file's own folder.
        const std::regex tempName(R"(\.ex[0-9A-F]{1,4}\.TMP)");
        for (const std::string& name : {a, b}) {
            EXPECT_EQ(fs::path(name).parent_path(), work.Path());
            EXPECT_TRUE(std::regex_match(fs::path(name).filename().string(), tempName)) << name;
        }
        EXPECT_EQ(runs[0], Trial("--nrv2b", a, File));
        EXPECT_EQ(runs[1], Trial("--nrv2d", b, File));
        EXPECT_EQ(runs[2], (Args{"--best", "--crp-ms=999999", c.Chosen, File}));
        EXPECT_EQ(Calls, 3);
        EXPECT_EQ(ErrLines.Count(), 0);
        // Only the input is left: both trial outputs are removed after the choice.
        EXPECT_EQ(FileText::Entries(work.Path()), std::vector<std::string>{"a.exe"});
    }
}

TEST_F(CompressBestTest, OptionsGoOnlyIntoTheFinalRunAsReadForIt)
{
    TestPacker::Plan plan(control.Path());
    plan.Rule(Nth(1), {Action("output", "10")}).Rule(Nth(2), {Action("output", "20")});
    // All options are on only in the third read, the one for the final run.
    const std::vector<Args> runs =
        RunBest(plan, Source([](int Call, TPackerSettings& Settings) { Settings.Options.fill(Call == 3); }));
    ASSERT_EQ(runs.size(), 3u);
    // Six arguments means the trials carried no option switches.
    EXPECT_EQ(runs[0].size(), 6u);
    EXPECT_EQ(runs[1].size(), 6u);
    const Args final = {"--best", "--crp-ms=999999", "--nrv2b", "-k", "--compress-exports=0", "--compress-icons=0",
                        "--lzma", File};
    EXPECT_EQ(runs[2], final);
}

TEST_F(CompressBestTest, OptionsOnDuringTheTrialsStayOutOfThem)
{
    TestPacker::Plan plan(control.Path());
    const std::vector<Args> runs = RunBest(plan, Source([](int Call, TPackerSettings& Settings) {
                                               // Backup and ignore-icons are on in the two trial
                                               // reads only. The final read has them off, so no
                                               // option reaches any run.
                                               Settings.Options[Backup] = Settings.Options[IgnoreIcons] = Call < 3;
                                           }));
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].size(), 6u);
    EXPECT_EQ(runs[1].size(), 6u);
    EXPECT_EQ(runs[2], (Args{"--best", "--crp-ms=999999", "--nrv2b", File}));
}

TEST_F(CompressBestTest, PackerPathIsReadAfreshForEachRun)
{
    TestPacker::Plan plan(control.Path());
    // The third read names a packer that does not exist. The trials were still logged, the
    // settings were still read three times, and no temporary file is left.
    const std::vector<Args> runs = RunBest(plan, Source([this](int Call, TPackerSettings& Settings) {
                                               if (Call == 3)
                                                   Settings.PackerPath = control.File("no-such-packer");
                                           }));
    EXPECT_EQ(runs.size(), 2u);  // the final run named a packer that is not there
    EXPECT_EQ(Calls, 3);
    EXPECT_EQ(FileText::Entries(work.Path()), std::vector<std::string>{"a.exe"});
}

TEST_F(CompressBestTest, AFailingTrialStopsTheFileAndBothTrialFilesAreRemoved)
{
    for (int failing : {1, 2}) {
        SCOPED_TRACE("trial " + std::to_string(failing) + " fails");
        Reset();
        TestPacker::Plan plan(control.Path());
        plan.Rule(Nth(1), {Action("output", "100")}).Rule(Nth(2), {Action("output", "50")});
        // Added after the output rules, so the chosen trial also writes to stderr. Either failing
        // trial stops the file before the final run, and both trial files are removed.
        plan.Rule(Nth(failing), {Action("stderr", "trial failed\n")});
        const std::vector<Args> runs = RunBest(plan, Source());
        EXPECT_EQ(runs.size(), 2u);
        EXPECT_TRUE(Contains(ErrLines, "trial failed"));
        EXPECT_EQ(FileText::Entries(work.Path()), std::vector<std::string>{"a.exe"});
    }
}

TEST_F(CompressBestTest, AnEarlierFilesFailureDoesNotStopALaterOne)
{
    const std::string second = work.File("b.exe");
    FileText::Write(second, "MZ");
    TestPacker::Plan plan(control.Path());
    // a.exe's trials write to stderr, so a.exe gets no final run. b.exe then gets both trials and
    // its final run.
    plan.Rule(TestPacker::Has("a.exe"), {Action("stderr", "a.exe: not a PE file\n")});
    plan.Rule(TestPacker::Any, {Action("log", Log())});
    plan.Install();
    CompressBest(Source(), File, OutLines, ErrLines);
    CompressBest(Source(), second, OutLines, ErrLines);
    const std::vector<Args> runs = TestPacker::ReadLog(Log());
    ASSERT_EQ(runs.size(), 5u);  // two trials for a.exe, two trials and the final run for b.exe
    EXPECT_EQ(runs[4], (Args{"--best", "--crp-ms=999999", "--nrv2b", second}));
    EXPECT_TRUE(Contains(ErrLines, "not a PE file"));
    EXPECT_EQ(FileText::Entries(work.Path()), (std::vector<std::string>{"a.exe", "b.exe"}));
}

// An informational command chosen from the menu while the trials run empties the output
// lists and fills them with its own output; only what this file's trials wrote counts.
TEST_F(CompressBestTest, AnInformationalCommandBetweenTheTrialsNeitherHidesNorCausesAFailure)
{
    // Runs is trial, command, trial, plus the final run when there is one.
    struct Case {
        const char* What;
        bool TrialFails;
        bool CommandFails;
        std::size_t Runs;  // trial, command, trial, and the final run when there is one
    };
    const Case cases[] = {
        {"failed trial, clean command", true, false, 3},
        {"clean trials, failing command", false, true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Reset();
        TestPacker::Plan plan(control.Path());
        if (c.TrialFails)
            plan.Rule(Nth(1), {Action("stderr", "trial failed")});
        plan.Rule(Nth(2), {Action("stdout", "version 1")});
        if (c.CommandFails)
            plan.Rule(Nth(2), {Action("stderr", "usage error")});
        const std::vector<Args> runs =
            RunBest(plan, Source([this](int Call, TPackerSettings& Settings) {
                        if (Call != 2)
                            return;
                        OutLines.Clear();
                        ErrLines.Clear();
                        CaptureConsole("\"" + Settings.PackerPath + "\" -V", OutLines, ErrLines);
                    }));
        // A failed first trial is still caught though the command cleared its lines: 3 runs. The
        // command's own stderr doesn't fail the file: 4 runs.
        ASSERT_EQ(runs.size(), c.Runs);
        EXPECT_EQ(runs[1], Args{"-V"});
        EXPECT_EQ(FileText::Entries(work.Path()), std::vector<std::string>{"a.exe"});
    }
}

TEST_F(CompressBestTest, NoTemporaryFileSkipsTheFileWithAnErrorNamingTheFolder)
{
    // A folder that refuses new files, for real when root runs the tests.
    const std::string locked = work.File("locked");
    fs::create_directory(locked);
    const std::string lockedFile = locked + "/a.exe";
    FileText::Write(lockedFile, "MZ");
    // With the mode set to 0555, no new file can be made in the folder, so no temporary file can
    // be created there.
    OpenToUnprivileged(locked.c_str());
    chmod(locked.c_str(), 0555);
    // Returns 0 only when the one error names the locked folder, nothing was written to stdout,
    // and the settings were read once.
    const int outcome = RunUnprivileged([&] {
        CompressBest(Source(), lockedFile, OutLines, ErrLines);
        const bool named = ErrLines.Count() == 1 && ErrLines[0].find(locked + "/") != std::string::npos;
        return named && OutLines.Count() == 0 && Calls == 1 ? 0 : 1;
    });
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(FileText::Entries(locked), std::vector<std::string>{"a.exe"});

    // A folder path through a regular file refuses root as well.
    CompressBest(Source(), File + "/inner.exe", OutLines, ErrLines);
    ASSERT_EQ(ErrLines.Count(), 1);
    EXPECT_NE(ErrLines[0].find(File + "/"), std::string::npos);
    EXPECT_FALSE(fs::exists(Log()));
}

TEST_F(CompressBestTest, ADoubleQuoteInTheFileOrPackerPathRunsNothingItCannotQuote)
{
    struct Case {
        const char* What;
        bool QuotedFile;
        // The read number at which the packer path gains a double quote.
        int QuotedPathCall;  // 0: none
        std::size_t Runs;
    };
    // Runs counts the invocations made before the quoted value is met. A quoted file stops
    // everything, and a quoted path at read 3 leaves the two trials run.
    const Case cases[] = {
        {"file name", true, 0, 0},
        {"packer path at the first run", false, 1, 0},
        {"packer path at the second trial", false, 2, 1},
        {"packer path at the final run", false, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Reset();
        // Kept so File can be restored after the quoted-name case.
        const std::string original = File;
        if (c.QuotedFile) {
            File = work.File("say \"hi\".exe");
            FileText::Write(File, "MZ");
        }
        TestPacker::Plan plan(control.Path());
        const std::vector<Args> runs = RunBest(plan, Source([&](int Call, TPackerSettings& Settings) {
                                                   if (Call == c.QuotedPathCall)
                                                       Settings.PackerPath = "/opt/\"upx\"/upx";
                                               }));
        EXPECT_EQ(runs.size(), c.Runs);
        ASSERT_EQ(ErrLines.Count(), 1);
        EXPECT_NE(ErrLines[0].find("double quote"), std::string::npos) << ErrLines[0];
        EXPECT_NE(ErrLines[0].find(c.QuotedFile ? File : "/opt/\"upx\"/upx"), std::string::npos) << ErrLines[0];
        if (c.QuotedFile) {
            fs::remove(File);
            File = original;
        }
        EXPECT_EQ(FileText::Entries(work.Path()), std::vector<std::string>{"a.exe"});
    }
}

// Runs the real packer with one method at best level, so CompressBest's result can be compared
// with each trial alone.
std::vector<std::uint8_t> PackedWith(const char* Method, const std::string& File, const std::string& Output)
{
    TStringList out;
    TStringList err;
    CaptureConsole("\"" UPX_PATH "\" --best --crp-ms=999999 " + std::string(Method) + " -o \"" + Output + "\" \"" +
                       File + "\"",
                   out, err);
    EXPECT_EQ(err.Count(), 0) << err.Text();
    return pe_fixture::ReadBytes(Output);
}

TEST(CompressBestWithThePacker, EndsNoLargerThanEitherTrialAndUnpacksToTheOriginal)
{
    for (const bool pe32Plus : {false, true}) {
        SCOPED_TRACE(pe32Plus ? "PE32+" : "PE32");
        ScratchFolder work;
        ScratchFolder trials;
        const std::string file = work.File("a.exe");
        pe_fixture::PeRecipe recipe;
        recipe.pe32Plus = pe32Plus;
        // About 96 KiB, built both as PE32 and PE32+.
        recipe.approximateFileSize = 96 * 1024;
        const std::vector<std::uint8_t> original = pe_fixture::BuildPe(recipe).bytes;
        pe_fixture::WriteBytes(file, original);
        const std::size_t nrv2b = PackedWith("--nrv2b", file, trials.File("b")).size();
        const std::size_t nrv2d = PackedWith("--nrv2d", file, trials.File("d")).size();

        TPackerSettings settings;
        settings.PackerPath = UPX_PATH;
        settings.Level = BestLevel;
        // Backup on, so the unpacked original is kept as a.ex~.
        settings.Options[Backup] = true;
        TStringList out;
        TStringList err;
        CompressBest([&] { return settings; }, file, out, err);
        EXPECT_EQ(err.Count(), 0) << err.Text();
        const std::size_t packed = fs::file_size(file);
        EXPECT_LT(packed, original.size());
        // The chosen result is no larger than either method's trial.
        EXPECT_LE(packed, nrv2b);
        EXPECT_LE(packed, nrv2d);
        EXPECT_EQ(FileText::Entries(work.Path()), (std::vector<std::string>{"a.exe", "a.ex~"}));
        EXPECT_EQ(pe_fixture::ReadBytes(work.File("a.ex~")), original);

        // Unpacking restores the original bytes.
        DecompressFile(settings, file, out, err);
        EXPECT_EQ(err.Count(), 0) << err.Text();
        EXPECT_EQ(pe_fixture::ReadBytes(file), original);
    }
}

}  // namespace
