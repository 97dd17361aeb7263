/*
 * Checks that CompressFile and DecompressFile run the packer at PackerPath with arguments built
 * from TPackerSettings, and that names holding a double quote are refused. Each test installs a
 * TestPacker::Plan whose single rule logs every run's arguments to a file in a scratch folder.
 * Whether the packer ran, and with what, is read back from that log. Refusals arrive as lines in
 * the err TStringList.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/MainJobs.h"
#include "scratch_folder.h"
#include "testpacker_plan.h"

namespace {

using namespace MainJobs;
using MainCommands::TPackerSettings;

namespace fs = std::filesystem;
using TestPacker::Args;

struct JobCase {
    const char* What;
    bool Decompress;
    int Level;
    bool Options;
    std::string File;
    // An empty Run means the log file must not exist after the job.
    std::optional<Args> Run;  // the packer's arguments; empty when it must not run
};

TEST(PackerJobs, CompressAndDecompressRunThePackerWithTheirArguments)
{
    ScratchFolder control;
    const std::string log = control.File("log");
    const std::string file = "/w/my file.exe";
    // Level 9 with options on adds -9, -k and the export, icon and lzma flags, while level 0 with
    // options off adds no flag beyond --no-color. Compressing at levels 10 and 11 runs nothing.
    // Decompressing puts -d first and ignores the level and the options.
    const JobCase cases[] = {
        {"level 9, options on", false, 9, true, file,
         Args{"--no-color", "-9", "-k", "--compress-exports=0", "--compress-icons=0", "--lzma", file}},
        {"level 0, options off", false, 0, false, file, Args{"--no-color", file}},
        {"level best", false, 10, true, file, std::nullopt},
        {"level out of range", false, 11, false, file, std::nullopt},
        {"decompress at best", true, 10, true, file, Args{"-d", "--no-color", file}},
    };
    for (const JobCase& c : cases) {
        SCOPED_TRACE(c.What);
        // The log is removed so that a run from an earlier case cannot count.
        fs::remove(log);
        TestPacker::Plan plan(control.Path());
        plan.Rule(TestPacker::Any, {TestPacker::Action("log", log)}).Install();
        TPackerSettings settings;
        settings.PackerPath = TestPacker::Path();
        settings.Level = c.Level;
        settings.Options.fill(c.Options);
        TStringList out;
        TStringList err;
        if (c.Decompress)
            DecompressFile(settings, c.File, out, err);
        else
            CompressFile(settings, c.File, out, err);
        if (c.Run)
            EXPECT_EQ(TestPacker::ReadLog(log), std::vector<Args>{*c.Run});
        else
            EXPECT_FALSE(fs::exists(log));
        // No case reports an error, including those where the packer is not run.
        EXPECT_EQ(err.Count(), 0);
    }
}

TEST(PackerJobs, ANameHoldingADoubleQuoteIsNotPassedToThePacker)
{
    ScratchFolder control;
    const std::string log = control.File("log");
    TestPacker::Plan plan(control.Path());
    plan.Rule(TestPacker::Any, {TestPacker::Action("log", log)}).Install();
    TPackerSettings clean;
    clean.PackerPath = TestPacker::Path();
    TPackerSettings quoted = clean;
    quoted.PackerPath = control.File("my \"upx\"");
    // One case puts the quote in the file name, the other in the packer path. Each of the two jobs
    // must refuse with one error naming the offending string, and the packer never runs.
    const std::pair<TPackerSettings, std::string> cases[] = {
        {clean, "/w/a\" -o \"/w/b.exe"},
        {quoted, "/w/a.exe"},
    };
    for (const auto& [settings, file] : cases) {
        TStringList out;
        TStringList err;
        CompressFile(settings, file, out, err);
        DecompressFile(settings, file, out, err);
        ASSERT_EQ(err.Count(), 2);
        const std::string named = settings.PackerPath == clean.PackerPath ? file : settings.PackerPath;
        for (const std::string& item : err.Items())
            EXPECT_NE(item.find(named), std::string::npos) << item;
        EXPECT_EQ(out.Count(), 0);
    }
    EXPECT_FALSE(fs::exists(log));
}

TEST(PackerJobs, CheckQuotableNamesWhatItRefuses)
{
    TStringList err;
    EXPECT_TRUE(CheckQuotable("name", "/w/it's [fine] & so.exe", err));
    EXPECT_EQ(err.Count(), 0);
    EXPECT_FALSE(CheckQuotable("name", "/w/\"a\".exe", err));
    ASSERT_EQ(err.Count(), 1);
    // The message names the checked value first, then what it holds, using the label given as the
    // first argument.
    EXPECT_EQ(err[0], "/w/\"a\".exe: name holds a double quote; not passed to the packer");
}

}  // namespace
