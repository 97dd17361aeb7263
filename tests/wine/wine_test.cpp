// Packed programs run as their originals do: every fixture of tests/wine/fixtures, for each
// machine, method and level, packed by the stand-in packer and run under Wine beside the
// original with the same arguments. Standard output, standard error and the exit code must be
// the same, the packed file must really differ, and -d must give the original back byte for byte.
// No fixture is a program the system must move from its base: Wine 8.0 does not start one.
// Relocation is proven by the DLL suite, whose two DLLs of one base make the system move one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "file_text.h"
#include "scratch_folder.h"
#include "wine_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace WineHarness;

struct Fixture {
    const char* name;               // the program is <machine>/<name>.exe in the build
    std::vector<std::string> args;  // given to the original and the packed program alike
    int exitCode;                   // the original's, which its closing line gives whole
    std::vector<std::string> says;  // lines the original must print, so a broken fixture shows
    std::vector<std::string> saysOnI686 = {};  // and those it prints on i686 alone
};

// What every fixture prints about its pages, whatever it does besides. The data page is not
// among them: systems differ in whether a written copy-on-write page reads as such.
const std::vector<std::string> kEveryFixtureSays = {
    "code: execute-read, image, in this image: yes",
    "constants: read-only, image, in this image: yes",
    "header: read-only, image, in this image: yes",
};

const Fixture kFixtures[] = {
    {"console",
     {"258", "alpha", "two words", ""},
     258,
     {"argument 1: [258]", "argument 3: [two words]", "argument 4: []", "string 101: [greetings from the string table]",
      "string 102: [a second string, found by its id]"}},
    {"cxx_exceptions",
     {},
     3,
     {"unwinding deepest", "middle saw it and throws it on", "unwinding middle", "unwinding outer",
      "caught: thrown three frames down (depth 3)",
      "library threw out_of_range: vector::_M_range_check: __n (which is 5) >= this->size() (which is 3)"}},
    {"tls",
     {},
     4,
     {"tls callback: process attach, value 1234", "main thread: value 1234", "main thread: changed to 1",
      "tls callback: thread attach, value 1234", "second thread: value 1234", "second thread: changed to 2",
      "tls callback: thread detach, value 2", "main thread: still 1, template 1234"}},
    {"faults",
     {},
     10,
     {"read fault: code c0000005, write 0, address null+0x10, handlers: first last",
      "write fault: code c0000005, write 1, address page+0x24, handlers: first last",
      "divide by zero: code c0000094, handlers: first last",
      "guard page: code 80000001, write 0, address page+0x8, handlers: first last",
      "guard page after the hit: reads 0, still guarded: no", "int3: code 80000003, handlers: first last",
      "int3: the exception address is the int3: yes",
      "raised: code e0464c54, flags 0, parameters 2: 7 9, handlers: first last"},
     {"fs:[0] read fault: code c0000005, write 0, address null+0x10, handlers: first last fs:[0]"}},
    {"fixed",
     {},
     6,
     {"at preferred base: yes", "relocation directory: no", "pointer reads: [reached through an absolute pointer]"}},
    {"overlay", {}, 7, {}},  // exits 7 only when it found its overlay; packed must print the same checksum
    {"bigzero",
     {},
     8,
     {"uninitialised: 8388608 bytes, non-zero before writing: 0, sum after writing a byte a page: 261120",
      "zeros in the file: 1048576 bytes, non-zero before writing: 0, sum after writing a byte a page: 32640"}},
    // The system replaces a default /GS cookie the load configuration names; so must the loader.
    {"cookie", {}, 18, {"cookie: set by the system"}},
    {"cookie16", {}, 18, {"cookie: set by the system"}},
    {"imports",
     {},
     9,
     {"htonl by ordinal: 04030201", "htons by ordinal: 0b0a", "shlwapi loaded before the first call: no",
      "delay-loaded PathFindExtensionA: [.gz]", "shlwapi loaded after the first call: yes"}},
};

struct Row {
    const Fixture* fixture;
    Machine machine;
    std::string method;  // one of kMethodSwitches
    std::string level;   // --best, -1
};

std::string RowName(const Row& row)
{
    return std::string(row.fixture->name) + "_" + MachineName(row.machine) + "_" + row.method.substr(2) + "_" +
           (row.level == "--best" ? "best" : "level1");
}

// gtest prints a row by its name, not its bytes.
void PrintTo(const Row& row, std::ostream* stream)
{
    *stream << RowName(row);
}

std::vector<Row> AllRows()
{
    std::vector<Row> rows;
    for (const Fixture& fixture : kFixtures)
        for (Machine machine : {Machine::I686, Machine::X86_64})
            for (const std::string& method : kMethodSwitches)
                for (const char* level : {"--best", "-1"})
                    rows.push_back({&fixture, machine, method, level});
    return rows;
}

// --- the checks -----------------------------------------------------------------------------

void ExpectOriginalBehaves(const Fixture& fixture, Machine machine, const CapturedRun& run)
{
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_FALSE(lines.empty()) << "the original printed nothing\n" << Describe(run);
    EXPECT_EQ(lines.back(), "exit " + std::to_string(fixture.exitCode)) << Describe(run);
    EXPECT_EQ(run.exitCode, fixture.exitCode & 0xff) << "a process status keeps the low 8 bits\n" << Describe(run);
    EXPECT_EQ(run.err, "") << Describe(run);
    std::vector<std::string> says = kEveryFixtureSays;
    says.insert(says.end(), fixture.says.begin(), fixture.says.end());
    if (machine == Machine::I686)
        says.insert(says.end(), fixture.saysOnI686.begin(), fixture.saysOnI686.end());
    for (const std::string& line : says)
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
            << "the original does not say \"" << line << "\"\n"
            << Describe(run);
}

// The original, the packed file and the unpacked one under one file name in three folders, so
// each program sees the same name for itself.
struct RowFiles {
    explicit RowFiles(const Row& row)
        : built(std::string(WINE_FIXTURE_DIR) + "/" + MachineName(row.machine) + "/" + row.fixture->name + ".exe"),
          original(FileInFolder("original", row)), packed(FileInFolder("packed", row)),
          unpacked(FileInFolder("unpacked", row))
    {
    }
    std::string FileInFolder(const std::string& folder, const Row& row) const
    {
        fs::create_directories(scratch.File(folder));
        return scratch.File(folder + "/" + row.fixture->name + ".exe");
    }

    ScratchFolder scratch;
    std::string built;
    std::string original;
    std::string packed;
    std::string unpacked;
};

class PackedUnderWine : public ::testing::TestWithParam<Row> {};

TEST_P(PackedUnderWine, RunsAsTheOriginalAndUnpacksToIt)
{
    const Row& row = GetParam();
    const RowFiles files(row);
    ASSERT_TRUE(fs::is_regular_file(files.built)) << files.built << " was not built";
    ASSERT_NE(ProbeResult("i686"), "")
        << "the Wine prefix is not set up: run the suite through ctest (test wine_prefix_setup)";
    fs::copy_file(files.built, files.original);

    ExpectPacksAndUnpacks({row.method, row.level}, files.original, files.packed, files.unpacked);
    if (HasFatalFailure())
        return;

    ASSERT_EQ(WhyMachineCannotRun(row.machine), "");
    const CapturedRun originalRun = RunUnderWine(files.original, row.fixture->args);
    ExpectOriginalBehaves(*row.fixture, row.machine, originalRun);
    const CapturedRun packedRun = RunUnderWine(files.packed, row.fixture->args);
    EXPECT_EQ(packedRun.out, originalRun.out) << "packed:\n" << Describe(packedRun);
    EXPECT_EQ(packedRun.err, originalRun.err);
    EXPECT_EQ(packedRun.exitCode, originalRun.exitCode);
}

// Where the kernel runs 32-bit code, the prefix runs 32-bit programs natively and the QEMU route
// for machines that cannot would go untried: these rows run the packed program through the route
// and the original through the prefix's own, and want the same. Faults and unwinding are what
// the emulator gets wrong first.
class QemuRoute : public ::testing::TestWithParam<const char*> {};

TEST_P(QemuRoute, RunsThePackedProgramAsThePrefixsOwnRouteRunsTheOriginal)
{
    const Fixture* fixture = &*std::find_if(std::begin(kFixtures), std::end(kFixtures), [](const Fixture& candidate) {
        return std::string(candidate.name) == GetParam();
    });
    const Row row{fixture, Machine::I686, "--nrv2b", "--best"};
    const RowFiles files(row);
    fs::copy_file(files.built, files.original);
    ExpectPacksAndUnpacks({row.method, row.level}, files.original, files.packed, files.unpacked);
    if (HasFatalFailure())
        return;
    const CapturedRun originalRun = RunUnderWine(files.original, fixture->args);
    ExpectOriginalBehaves(*fixture, row.machine, originalRun);
    const CapturedRun packedRun = RunUnderWine(files.packed, fixture->args, {"PACKDROP_WINE_ROUTE=qemu"});
    EXPECT_EQ(packedRun.out, originalRun.out) << "packed, through the QEMU route:\n" << Describe(packedRun);
    EXPECT_EQ(packedRun.exitCode, originalRun.exitCode);
}

INSTANTIATE_TEST_SUITE_P(I686, QemuRoute, ::testing::Values("faults", "cxx_exceptions"));

INSTANTIATE_TEST_SUITE_P(Fixtures, PackedUnderWine, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return RowName(info.param); });

}  // namespace
