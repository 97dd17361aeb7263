// The drop batch's rules without a window: which files are handed to the packer with which
// job, the refusal of names that cannot be quoted, the Ctrl stop and the gauge's steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/DropBatch.h"

namespace {

using DropBatch::TJob;
using DropBatch::TTarget;
using MainCommands::TPackerSettings;
using Lines = std::vector<std::string>;

// Short words for the event strings; "?" is returned for a value outside the three listed jobs.
const char* JobName(TJob Job)
{
    switch (Job) {
    case TJob::Compress: return "compress";
    case TJob::CompressBest: return "best";
    case TJob::Decompress: return "decompress";
    }
    return "?";
}

// One batch, with everything it asks of its caller noted in order.
struct BatchRun {
    Lines Events;
    Lines Errors;
    // Counts calls to the settings reader, whatever the batch does with them.
    int SettingsRead = 0;
};

// StopAt: the StopRequested call (from 1) that answers true; 0 never does.
BatchRun RunBatch(const Lines& Files, TTarget Target, const std::vector<TPackerSettings>& Settings, int StopAt = 0)
{
    BatchRun run;
    TStringList files;
    for (const std::string& file : Files)
        files.Add(file);
    TStringList errors;
    int stopAsked = 0;
    // The n-th settings read returns Settings[min(n, size-1)], so the last entry repeats: with
    // {level 9, level 10}, read 0 gives 9 and reads 1, 2, … give 10. Settings must therefore hold
    // at least one entry.
    DropBatch::PackFiles(
        files, Target, [&] { return Settings.at(std::min<std::size_t>(run.SettingsRead++, Settings.size() - 1)); },
        errors,
        {.Pack = [&](TJob Job, const std::string& File) { run.Events.push_back(JobName(Job) + (" " + File)); },
         .Step = [&] { run.Events.push_back("step"); },
         .StopRequested =
             [&] {
                 run.Events.push_back("stop?");
                 // stopAsked is already 1 at the first question, so StopAt 0 never matches and the
                 // batch is never stopped.
                 return ++stopAsked == StopAt;
             }});
    run.Errors = errors.Items();
    return run;
}

// The default path holds no double quote, so only cases that pass QuotedPacker are refused because
// of the packer path.
TPackerSettings AtLevel(int Level, const std::string& Packer = "./upx124w/upx")
{
    TPackerSettings settings;
    settings.PackerPath = Packer;
    settings.Level = Level;
    return settings;
}

// One batch: its inputs, the exact event sequence expected, and the string each error must begin
// with.
struct BatchCase {
    const char* Name;
    Lines Files;
    TTarget Target;
    std::vector<TPackerSettings> Settings;  // one per read; the last one stays
    int StopAt;
    Lines Events;
    Lines ErrorsNaming;  // what each error item names
};

// Prints only the label when a case fails.
void PrintTo(const BatchCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

class BatchRules : public ::testing::TestWithParam<BatchCase> {};

TEST_P(BatchRules, HandOverCountAndStop)
{
    const BatchCase& c = GetParam();
    const BatchRun run = RunBatch(c.Files, c.Target, c.Settings, c.StopAt);
    EXPECT_EQ(run.Events, c.Events);
    ASSERT_EQ(run.Errors.size(), c.ErrorsNaming.size());
    for (std::size_t i = 0; i < run.Errors.size(); ++i) {
        // rfind from position 0 can only match at the start, so this is a prefix test: each error
        // begins with the named string and ": ".
        EXPECT_EQ(run.Errors[i].rfind(c.ErrorsNaming[i] + ": ", 0), 0u) << run.Errors[i];
        EXPECT_NE(run.Errors[i].find("holds a double quote"), std::string::npos) << run.Errors[i];
    }
}

// A packer path holding double quotes; every qualifying file is refused under it.
const std::string QuotedPacker = "/opt/\"upx\"/upx";

INSTANTIATE_TEST_SUITE_P(
    DropBatch, BatchRules,
    ::testing::Values(BatchCase{"ASkippedNameIsCountedButNeverAskedAbout",
                                {"/w/a.exe", "/w/b.txt"},
                                TTarget::Compress,
                                {AtLevel(5)},
                                0,
                                {"compress /w/a.exe", "stop?", "step", "step"},
                                {}},
                      BatchCase{"LevelTenOnTheCompressBoxIsBest",
                                {"/w/a.exe"},
                                TTarget::Compress,
                                {AtLevel(10)},
                                0,
                                {"best /w/a.exe", "stop?", "step"},
                                {}},
                      BatchCase{"TheDecompressBoxDecompressesAtEveryLevel",
                                {"/w/a.exe", "/w/b.dll"},
                                TTarget::Decompress,
                                {AtLevel(10), AtLevel(0)},
                                0,
                                {"decompress /w/a.exe", "stop?", "step", "decompress /w/b.dll", "stop?", "step"},
                                {}},
                      BatchCase{"TheLevelIsReadAnewForEachFile",
                                {"/w/a.exe", "/w/b.txt", "/w/c.exe"},
                                TTarget::Compress,
                                {AtLevel(9), AtLevel(10)},
                                0,
                                {"compress /w/a.exe", "stop?", "step", "step", "best /w/c.exe", "stop?", "step"},
                                {}},
                      BatchCase{"ANameHoldingAQuoteIsRefusedButCountedAndAskedAbout",
                                {"/w/q\" -d \"x.exe", "/w/c.exe"},
                                TTarget::Compress,
                                {AtLevel(5)},
                                0,
                                {"stop?", "step", "compress /w/c.exe", "stop?", "step"},
                                {"/w/q\" -d \"x.exe"}},
                      BatchCase{"APackerPathHoldingAQuoteRefusesEveryQualifyingFileAndIsNamedFirst",
                                {"/w/a\".exe", "/w/b.txt", "/w/c.dll"},
                                TTarget::Decompress,
                                {AtLevel(5, QuotedPacker)},
                                0,
                                {"stop?", "step", "step", "stop?", "step"},
                                {QuotedPacker, QuotedPacker}},
                      BatchCase{"StopAfterTheFirstQualifyingFileEndsWithoutItsStep",
                                {"/w/b.txt", "/w/a.exe", "/w/c.exe"},
                                TTarget::Compress,
                                {AtLevel(5)},
                                1,
                                {"step", "compress /w/a.exe", "stop?"},
                                {}},
                      BatchCase{"ARefusedFileCanStopTheBatchToo",
                                {"/w/q\".exe", "/w/c.exe"},
                                TTarget::Compress,
                                {AtLevel(5)},
                                1,
                                {"stop?"},
                                {"/w/q\".exe"}},
                      BatchCase{"ABatchOfSkippedNamesCannotBeStopped",
                                {"/w/b.txt", "/w/noext", "/w/dir.exe/x"},
                                TTarget::Compress,
                                {AtLevel(5)},
                                1,
                                {"step", "step", "step"},
                                {}},
                      BatchCase{"NoFilesDoNothing", {}, TTarget::Compress, {AtLevel(5)}, 1, {}, {}}),
    [](const ::testing::TestParamInfo<BatchCase>& info) { return info.param.Name; });

// Three reads, for a.exe, the quoted name and c.dll. A name refused for its quote still reads the
// settings; b.txt reads none.
TEST(DropBatch, SettingsAreReadOnceForEachQualifyingFileOnly)
{
    const BatchRun run = RunBatch({"/w/a.exe", "/w/b.txt", "/w/q\".exe", "/w/c.dll"}, TTarget::Compress, {AtLevel(5)});
    EXPECT_EQ(run.SettingsRead, 3);
}

// Compress yields Compress at levels 0 and 9 and CompressBest at 10. Decompress yields Decompress
// at both 0 and 10.
TEST(JobFor, OnlyTheCompressBoxLooksAtTheLevel)
{
    const struct {
        TTarget Target;
        int Level;
        TJob Job;
    } cases[] = {
        {TTarget::Compress, 0, TJob::Compress},      {TTarget::Compress, 9, TJob::Compress},
        {TTarget::Compress, 10, TJob::CompressBest}, {TTarget::Decompress, 0, TJob::Decompress},
        {TTarget::Decompress, 10, TJob::Decompress},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DropBatch::JobFor(c.Target, c.Level), c.Job) << "level " << c.Level;
}

struct NameCase {
    const char* Name;
    bool Packable;
    friend void PrintTo(const NameCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class PackableName : public ::testing::TestWithParam<NameCase> {};

// The extension is looked for inside ".EXE,.DLL", so its parts qualify as well.
TEST_P(PackableName, HasAnExtensionInsideTheList)
{
    EXPECT_EQ(DropBatch::HasPackableExtension(GetParam().Name), GetParam().Packable);
}

// ".ex", ".e", ".dl", "." and a bare ".exe" name all qualify. ".txt", ".exee" and a final ".txt"
// after ".exe" do not. ".exe" on a folder earlier in the path does not count, and full-width
// letters are not matched as their ASCII forms.
INSTANTIATE_TEST_SUITE_P(Batch, PackableName,
                         ::testing::Values(NameCase{"/w/a.exe", true}, NameCase{"/w/A.EXE", true},
                                           NameCase{"/w/b.Dll", true}, NameCase{"/w/x.ex", true},
                                           NameCase{"/w/x.e", true}, NameCase{"/w/x.dl", true},
                                           NameCase{"/w/x.d", true}, NameCase{"/w/x.", true}, NameCase{"/w/.exe", true},
                                           NameCase{"/w/b.txt", false}, NameCase{"/w/x.exe.txt", false},
                                           NameCase{"/w/x.exee", false}, NameCase{"/w/noext", false},
                                           NameCase{"/w/dir.exe/noext", false}, NameCase{"/w/x.ＥＸＥ", false}));

}  // namespace
