// Packed DLLs load and work as their originals do: each scenario copies a program and the DLLs
// it uses into two folders, packs the scenario's files (with each method and each option
// setting at --best) into the second one, and runs the program under Wine in both. Standard
// output, standard error and the exit code must be the same, and -d gives every packed file
// back byte for byte.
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

struct Scenario {
    const char* name;
    const char* program;              // run from its folder, which holds every file below
    std::vector<std::string> dlls;    // copied beside the program, unpacked unless listed below
    std::vector<std::string> packed;  // the files packed in the packed folder
    int exitCode;                     // the original's, which it prints as its "exit N" line
    std::vector<std::string> says;    // lines the original must print, so a broken fixture shows
    std::vector<std::string> neverSays = {};
};

const std::vector<std::string> kLinkedDlls = {"exporter.dll", "autoimport.dll", "dlltls.dll"};

const Scenario kScenarios[] = {
    {"linked_exporter",
     "linked.exe",
     kLinkedDlls,
     {"exporter.dll"},
     11,
     {"exporter: process attach, reserved set, instance is this module: yes", "main: ExporterAdd(2, 3) = 5",
      "main: ExporterSecret() = [found by its ordinal alone]", "main: ExporterLength is msvcrt's strlen: yes, gives 7",
      "exporter: thread attach, reserved null, instance is this module: yes",
      "exporter: thread detach, reserved null, instance is this module: yes",
      "exporter: process detach, reserved set, instance is this module: yes"}},
    {"linked_autoimport",
     "linked.exe",
     kLinkedDlls,
     {"autoimport.dll"},
     11,
     {"autoimport: process attach, reserved set, instance is this module: yes",
      "autoimport: exporterCalls reads 3, through a pointer 3, at the exported address: yes",
      "main: exporterCalls after autoimport = 103"}},
    {"linked_dlltls",
     "linked.exe",
     kLinkedDlls,
     {"dlltls.dll"},
     11,
     {"dlltls callback: process attach, value 4321, module is this one: yes", "dlltls: main thread reads 4321",
      "dlltls callback: thread attach, value 4321, module is this one: yes", "dlltls: second thread reads 4321",
      "dlltls callback: thread detach, value 2, module is this one: yes", "dlltls: main thread again reads 1",
      "dlltls callback: process detach, value 3, module is this one: yes"}},
    {"linked_all", "linked.exe", kLinkedDlls, kLinkedDlls, 11, {"main: exporterCalls at the end = 104"}},
    {"dynamic",
     "dynamic.exe",
     {"exporter.dll"},
     {"exporter.dll"},
     12,
     {"exporter: process attach, reserved null, instance is this module: yes",
      "main: found ExporterAdd yes, ordinal 5 yes, ExporterLength yes, exporterCalls yes",
      "main: no such name: not found", "main: by ordinal: [found by its ordinal alone]",
      "main: ExporterLength is msvcrt's strlen: yes, gives 11",
      "exporter: process detach, reserved null, instance is this module: yes",
      "main: exporter loaded after FreeLibrary: no"}},
    // The second DLL must be moved, by the system for the original and by the loader's
    // relocations for the packed one.
    {"samebase",
     "samebase_user.exe",
     {"samebase_a.dll", "samebase_b.dll"},
     {"samebase_a.dll", "samebase_b.dll"},
     13,
     {},
     {"main: moved: 0 of 2"}},
    {"refuses",
     "refuses_user.exe",
     {"refuses.dll"},
     {"refuses.dll"},
     14,
     {"refuses: process attach, reserved null, instance is this module: yes",
      "main: LoadLibrary failed, error 1114" /* ERROR_DLL_INIT_FAILED */, "main: refuses.dll still loaded: no"}},
    {"resonly",
     "resonly_user.exe",
     {"resonly.dll"},
     {"resonly.dll"},
     15,
     {"main: string 201: 30 characters [a string of a DLL without code]",
      "main: RCDATA 301: 56 bytes [raw data of a DLL without code, found with FindResource]",
      "main: icon group 9: 34 bytes"}},
    // The program itself packed: the manifest still asks for Common Controls 6, and the program
    // finds its compressed resources too.
    {"gui",
     "gui.exe",
     {},
     {"gui.exe"},
     16,
     {"comctl32: redirected by the activation context: yes", "string 101: [a string the program finds at run time]"},
     {"icon group 2: not found"}},
};

struct Row {
    const Scenario* scenario;
    Machine machine;
    std::string method;
    std::vector<std::string> options;
};

std::string RowName(const Row& row)
{
    return std::string(row.scenario->name) + "_" + MachineName(row.machine) + "_" + row.method.substr(2) +
           OptionsName(row.options);
}

void PrintTo(const Row& row, std::ostream* stream)
{
    *stream << RowName(row);
}

std::vector<Row> AllRows()
{
    std::vector<Row> rows;
    for (const Scenario& scenario : kScenarios)
        for (Machine machine : {Machine::I686, Machine::X86_64})
            for (const std::string& method : kMethodSwitches)
                for (const std::vector<std::string>& options : kOptionSettings)
                    rows.push_back({&scenario, machine, method, options});
    return rows;
}

// The folders of one row: the original files, the same with the scenario's files packed, and
// what -d made of each packed file.
struct RowFolders {
    RowFolders()
    {
        for (const std::string& folder : {original, packed, unpacked})
            fs::create_directories(folder);
    }
    ScratchFolder scratch;
    std::string original = scratch.File("original");
    std::string packed = scratch.File("packed");
    std::string unpacked = scratch.File("unpacked");
};

void ExpectOriginalBehaves(const Scenario& scenario, const CapturedRun& run)
{
    const std::vector<std::string> lines = Lines(run.out);
    const auto says = [&lines](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(says("exit " + std::to_string(scenario.exitCode))) << Describe(run);
    EXPECT_EQ(run.exitCode, scenario.exitCode) << Describe(run);
    EXPECT_EQ(run.err, "") << Describe(run);
    for (const std::string& line : scenario.says)
        EXPECT_TRUE(says(line)) << "the original does not say \"" << line << "\"\n" << Describe(run);
    for (const std::string& line : scenario.neverSays)
        EXPECT_FALSE(says(line)) << "the original says \"" << line << "\"\n" << Describe(run);
}

class PackedDllUnderWine : public ::testing::TestWithParam<Row> {};

TEST_P(PackedDllUnderWine, LoadsAndRunsAsTheOriginal)
{
    const Row& row = GetParam();
    const Scenario& scenario = *row.scenario;
    ASSERT_NE(ProbeResult("i686"), "")
        << "the Wine prefix is not set up: run the suite through ctest (test wine_prefix_setup)";
    const RowFolders folders;
    std::vector<std::string> files = scenario.dlls;
    files.push_back(scenario.program);
    for (const std::string& file : files) {
        const std::string built = FixtureDir(row.machine) + "/" + file;
        ASSERT_TRUE(fs::is_regular_file(built)) << built << " was not built";
        fs::copy_file(built, folders.original + "/" + file);
        const bool packed = std::find(scenario.packed.begin(), scenario.packed.end(), file) != scenario.packed.end();
        if (!packed)
            fs::copy_file(built, folders.packed + "/" + file);
    }

    std::vector<std::string> switches{row.method, "--best"};
    switches.insert(switches.end(), row.options.begin(), row.options.end());
    for (const std::string& file : scenario.packed) {
        ExpectPacksAndUnpacks(switches, folders.original + "/" + file, folders.packed + "/" + file,
                              folders.unpacked + "/" + file);
        if (HasFatalFailure())
            return;
    }

    ASSERT_EQ(WhyMachineCannotRun(row.machine), "");
    const CapturedRun originalRun = RunUnderWine(folders.original + "/" + scenario.program, {});
    ExpectOriginalBehaves(scenario, originalRun);
    const CapturedRun packedRun = RunUnderWine(folders.packed + "/" + scenario.program, {});
    EXPECT_EQ(packedRun.out, originalRun.out) << "packed:\n" << Describe(packedRun);
    EXPECT_EQ(packedRun.err, originalRun.err);
    EXPECT_EQ(packedRun.exitCode, originalRun.exitCode);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PackedDllUnderWine, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return RowName(info.param); });

}  // namespace
