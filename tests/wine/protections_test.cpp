// Packing takes no protection away: once the original runs, no page of a packed program or DLL
// is both writable and executable, the loader's own section included, as no page of the
// original is. protections.exe walks its own image and loads protections.dll, which walks its
// own at attach and again at detach, when a packed DLL's loader runs once more; both are packed
// with each method and run beside the originals.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "scratch_folder.h"
#include "wine_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace WineHarness;

const std::vector<std::string> kWalkers = {"protections.exe", "protections.dll"};

// What the original says: each walk finds nothing, and the program's exit code is 20 plus what
// it found in its own image.
const std::vector<std::string> kCleanWalks = {
    "program: 0 regions writable and executable",
    "dll at process attach: 0 regions writable and executable",
    "dll at process detach: 0 regions writable and executable",
};
constexpr int kCleanExitCode = 20;

// The lines of a walk that name a region writable and executable.
std::string RegionsFound(const CapturedRun& run)
{
    std::string regions;
    for (const std::string& line : Lines(run.out))
        if (line.find(": writable and executable at ") != std::string::npos)
            regions += line + "\n";
    return regions;
}

void ExpectCleanOriginal(const CapturedRun& run)
{
    const std::vector<std::string> lines = Lines(run.out);
    for (const std::string& walk : kCleanWalks)
        EXPECT_NE(std::find(lines.begin(), lines.end(), walk), lines.end())
            << "the original does not say \"" << walk << "\"\n"
            << Describe(run);
    EXPECT_EQ(run.exitCode, kCleanExitCode) << Describe(run);
    EXPECT_EQ(run.err, "");
}

class PackedProtections : public ::testing::TestWithParam<MachineAndMethod> {};

TEST_P(PackedProtections, NoPageIsWritableAndExecutableOnceTheOriginalRuns)
{
    const MachineAndMethod& row = GetParam();
    ASSERT_NE(ProbeResult("i686"), "")
        << "the Wine prefix is not set up: run the suite through ctest (test wine_prefix_setup)";
    ASSERT_EQ(WhyMachineCannotRun(row.machine), "");
    const ScratchFolder scratch;
    for (const char* folder : {"original", "packed", "unpacked"})
        fs::create_directories(scratch.File(folder));
    for (const std::string& walker : kWalkers) {
        const std::string original = scratch.File("original/" + walker);
        fs::copy_file(FixtureDir(row.machine) + "/" + walker, original);
        ExpectPacksAndUnpacks({row.method}, original, scratch.File("packed/" + walker),
                              scratch.File("unpacked/" + walker));
    }
    if (HasFatalFailure())
        return;

    const CapturedRun originalRun = RunUnderWine(scratch.File("original/protections.exe"), {});
    ExpectCleanOriginal(originalRun);
    const CapturedRun packedRun = RunUnderWine(scratch.File("packed/protections.exe"), {});
    EXPECT_EQ(RegionsFound(packedRun), "") << "packed, pages are writable and executable:\n" << Describe(packedRun);
    EXPECT_EQ(packedRun.out, originalRun.out) << "packed:\n" << Describe(packedRun);
    EXPECT_EQ(packedRun.err, originalRun.err);
    EXPECT_EQ(packedRun.exitCode, originalRun.exitCode);
}

INSTANTIATE_TEST_SUITE_P(Machines, PackedProtections, ::testing::ValuesIn(EveryMachineAndMethod()),
                         [](const ::testing::TestParamInfo<MachineAndMethod>& info) { return RowName(info.param); });

}  // namespace
