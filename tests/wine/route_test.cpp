// Whatever passes through the QEMU route reaches a 32-bit program's standard streams untouched:
// its children of both machines (a 64-bit one must not meet the route's 32-bit library, a
// 32-bit one must), the desktop process its first window starts, and a crash, which ends at once
// with the status Wine gives the same crash of the 64-bit build. Each row runs the prefix's own
// way (the route where the kernel runs no 32-bit code) and through the route forced, so the route
// is proven on every machine. A crash in a prefix whose crash debugger is Wine's own, as a user's
// is, ends the same way through the route, which says in one line that it cannot report it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scratch_folder.h"
#include "wine_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace WineHarness;

constexpr int kAccessViolationStatus = 0x05;  // STATUS_ACCESS_VIOLATION's low 8 bits
constexpr int kThe64BitBuildsStatus = -1;     // measured in the row: the x86_64 build's crash
// Wine's own line for an unhandled exception, natively too, on both machines.
const std::string kUnhandledWrite = "wine: Unhandled page fault on write access to ";
const std::string kNoCrashReport =
    "wine-route: no crash report: Wine's debugger cannot attach to a 32-bit program QEMU runs";

struct Case {
    const char* name;  // <machine>/<name>.exe in the build
    Machine machine;
    std::vector<std::string> says;    // its whole standard output, children's lines included
    std::vector<std::string> errors;  // its whole standard error, less Wine's crash line
    int exitCode;
    bool crashes = false;
    // a user's prefix, whose crash debugger a 32-bit program meets only through the route
    bool withCrashDebugger = false;
};

const Case kCases[] = {
    {"route_parent",
     Machine::I686,
     {"child, 64-bit: caught c0000005", "x86_64 child: exit 64", "child, 32-bit: caught c0000005",
      "i686 child: exit 32", "exit 17"},
     {"parent: standard error", "child, 64-bit: standard error", "child, 32-bit: standard error"},
     17},
    {"route_window",
     Machine::I686,
     {"own desktop: yes", "first window: yes", "exit 18"},
     {"window program: standard error"},
     18},
    {"route_crash",
     Machine::I686,
     {"second thread: running", "after a handled fault, this thread is itself: yes"},
     {"crash: standard error"},
     kThe64BitBuildsStatus,
     true},
    {"route_crash",
     Machine::I686,
     {"second thread: running", "after a handled fault, this thread is itself: yes"},
     {"crash: standard error", kNoCrashReport},
     kThe64BitBuildsStatus,
     true,
     true},
    {"route_crash",
     Machine::X86_64,
     {"second thread: running", "after a handled fault, this thread is itself: yes"},
     {"crash: standard error"},
     kAccessViolationStatus,
     true},
};

struct Row {
    const Case* fixture;
    bool forced;  // through the route whatever the prefix's own way is
};

std::string RowName(const Row& row)
{
    return std::string(row.fixture->name) + "_" + MachineName(row.fixture->machine) +
           (row.fixture->withCrashDebugger ? "_crash_debugger" : "") + (row.forced ? "_forced" : "_own");
}

void PrintTo(const Row& row, std::ostream* stream)
{
    *stream << RowName(row);
}

std::vector<Row> AllRows()
{
    std::vector<Row> rows;
    for (const Case& fixture : kCases)
        for (bool forced : {false, true})
            if (forced || !fixture.withCrashDebugger)
                rows.push_back({&fixture, forced});
    return rows;
}

// The route's fixtures of both machines in a folder of this test, laid out as in the build:
// route_parent finds its children in ..\x86_64 and beside itself.
std::string CopyFixtures(const ScratchFolder& scratch, const Case& fixture)
{
    for (Machine machine : {Machine::I686, Machine::X86_64}) {
        const std::string folder = scratch.File(MachineName(machine));
        fs::create_directories(folder);
        for (const char* name : {"route_child", fixture.name}) {
            const fs::path built = FixtureDir(machine) + "/" + name + ".exe";
            if (fs::exists(built))
                fs::copy_file(built, folder + "/" + name + ".exe", fs::copy_options::overwrite_existing);
        }
    }
    return scratch.File(MachineName(fixture.machine) + "/" + fixture.name + ".exe");
}

// Standard error less Wine's one line for the unhandled write, which a crash must hold once.
std::vector<std::string> ErrorsLessCrashLine(const Case& fixture, const CapturedRun& run)
{
    std::vector<std::string> errors;
    int crashLines = 0;
    for (const std::string& line : Lines(run.err)) {
        if (line.rfind(kUnhandledWrite, 0) == 0)
            ++crashLines;
        else
            errors.push_back(line);
    }
    EXPECT_EQ(crashLines, fixture.crashes ? 1 : 0) << Describe(run);
    return errors;
}

class ThroughTheRoute : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        ASSERT_NE(ProbeResult("i686"), "")
            << "the Wine prefix is not set up: run the suite through ctest (test wine_prefix_setup)";
        ASSERT_EQ(WhyMachineCannotRun(Machine::I686), "");
    }
};

TEST_P(ThroughTheRoute, LeavesTheProgramsStreamsAndStatusAlone)
{
    const Row& row = GetParam();
    const Case& fixture = *row.fixture;
    ScratchFolder scratch;
    const std::string program = CopyFixtures(scratch, fixture);
    std::vector<std::string> environment;
    if (row.forced)
        environment.push_back("PACKDROP_WINE_ROUTE=qemu");
    if (fixture.withCrashDebugger)
        environment.push_back("PACKDROP_WINE_PREFIX=crash-debugger");

    const CapturedRun run = RunUnderWine(program, {}, environment);
    EXPECT_EQ(Lines(run.out), fixture.says) << Describe(run);
    EXPECT_EQ(ErrorsLessCrashLine(fixture, run), fixture.errors) << "nothing but what the program printed\n"
                                                                 << Describe(run);
    int status = fixture.exitCode;
    if (status == kThe64BitBuildsStatus) {
        const CapturedRun native = RunUnderWine(scratch.File("x86_64/route_crash.exe"), {});
        EXPECT_EQ(native.exitCode, kAccessViolationStatus) << "the 64-bit build\n" << Describe(native);
        status = native.exitCode;
    }
    EXPECT_EQ(run.exitCode, status) << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ThroughTheRoute, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return RowName(info.param); });

}  // namespace
