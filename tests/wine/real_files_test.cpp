// Files nobody here wrote run packed as themselves: console programs and a DLL from Debian's
// Wine packages (real PE files for i386 and x86-64), packed with each method and option setting at
// --best (LZMA in two of the settings), run under Wine beside the original with the same
// arguments, and restored byte for byte by -d. Wine loads its own copy of a file that carries
// its "Wine builtin DLL" marker instead of the file (and refuses it as native), so the test
// clears that marker in its copy of the original first; Wine's load trace (+loaddll) then shows
// that the file in the row's folder was the one loaded, as native.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "file_text.h"
#include "scratch_folder.h"
#include "wine_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace WineHarness;

struct RealFile {
    const char* name;               // in Wine's folder of PE files for the row's machine
    const char* program;            // what runs: the file itself, or a program of ours that loads it
    const char* dllOverride;        // for PACKDROP_WINEDLLOVERRIDES: take the file beside the program
    bool givenTheDataFolder;        // its one argument is the data folder's files, as a Windows path
    int exitCode;                   // the original's
    std::vector<std::string> says;  // what the original's output must hold
};

const RealFile kRealFiles[] = {
    {"hostname.exe", "hostname.exe", "", false, 0, {}},
    {"attrib.exe", "attrib.exe", "", true, 0, {"\\plain.txt", "R       Z:", "\\read-only.txt", "\\.hidden.txt"}},
    {"version.dll",
     "version_user.exe",
     "version=n,b",
     false,
     17,
     {"main: version.dll from this program's folder: yes", "version fixed: file 1.2.3.4",
      "version FileDescription: [reads its version through version.dll]"}},
};

struct Row {
    const RealFile* file;
    Machine machine;
    std::string method;
    std::vector<std::string> options;
};

std::string RowName(const Row& row)
{
    std::string name = row.file->name;
    std::replace(name.begin(), name.end(), '.', '_');
    name += "_" + MachineName(row.machine) + "_" + row.method.substr(2);
    return name + OptionsName(row.options);
}

void PrintTo(const Row& row, std::ostream* stream)
{
    *stream << RowName(row);
}

// LZMA's loader restores the same way in every option setting, so its rows take the first and
// the last, to keep the suite's time.
bool IsRowOfTheSuite(const std::string& method, const std::vector<std::string>& options)
{
    return method != "--lzma" || options == kOptionSettings.front() || options == kOptionSettings.back();
}

std::vector<Row> AllRows()
{
    std::vector<Row> rows;
    for (const RealFile& file : kRealFiles)
        for (Machine machine : {Machine::I686, Machine::X86_64})
            for (const std::string& method : kMethodSwitches)
                for (const std::vector<std::string>& options : kOptionSettings)
                    if (IsRowOfTheSuite(method, options))
                        rows.push_back({&file, machine, method, options});
    return rows;
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string WinePeDir(Machine machine)
{
    return machine == Machine::I686 ? WINE_PE_DIR_I686 : WINE_PE_DIR_X86_64;
}

// Copies Wine's file to Copy without its builtin marker, after checking that it is a PE file for
// Machine.
void CopyWithoutBuiltinMarker(const std::string& wineFile, Machine machine, const std::string& copy)
{
    std::string bytes = FileText::Read(wineFile);
    ASSERT_GE(bytes.size(), 0x100u) << wineFile << " is missing or too short";
    ASSERT_EQ(bytes.substr(0, 2), "MZ") << wineFile << " is no PE file";
    const uint32_t peHeader = Little(bytes, 0x3c, 4);
    ASSERT_LT(peHeader + 6u, bytes.size());
    ASSERT_EQ(bytes.substr(peHeader, 4), std::string("PE\0\0", 4)) << wineFile << " is no PE file";
    ASSERT_EQ(Little(bytes, peHeader + 4, 2), machine == Machine::I686 ? 0x14cu : 0x8664u)
        << wineFile << " is not for " << MachineName(machine);
    const std::string marker = "Wine builtin DLL";
    if (bytes.compare(0x40, marker.size(), marker) == 0)
        std::fill_n(bytes.begin() + 0x40, marker.size(), '\0');
    FileText::Write(copy, bytes);
}

// The data attrib lists: a plain file, a read-only one and one Wine shows as hidden.
std::string MakeDataFolder(const ScratchFolder& scratch)
{
    const std::string data = scratch.File("data");
    fs::create_directories(data);
    for (const char* name : {"plain.txt", "read-only.txt", ".hidden.txt"})
        FileText::Write(data + "/" + name, name);
    EXPECT_EQ(chmod((data + "/read-only.txt").c_str(), 0444), 0);
    return data;
}

// Runs the row's program from Folder with Wine's load trace; the trace goes to standard error.
CapturedRun RunTraced(const Row& row, const std::string& folder, const std::vector<std::string>& args)
{
    std::vector<std::string> environment{"PACKDROP_WINEDEBUG=+loaddll"};
    if (*row.file->dllOverride)
        environment.push_back(std::string("PACKDROP_WINEDLLOVERRIDES=") + row.file->dllOverride);
    return RunUnderWine(folder + "/" + row.file->program, args, environment);
}

// Whether the trace says that the file at Path was loaded as native.
bool LoadedAsNative(const CapturedRun& run, const std::string& path)
{
    std::string traced = WindowsPath(path);
    std::string escaped;
    for (char c : traced)
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    for (const std::string& line : Lines(Lower(run.err)))
        if (line.find("loaded l\"" + Lower(escaped) + "\" at ") != std::string::npos && line.size() >= 8 &&
            line.compare(line.size() - 8, 8, ": native") == 0)
            return true;
    return false;
}

// Standard error without Wine's trace lines.
std::string WithoutTrace(const std::string& err)
{
    std::string rest;
    for (const std::string& line : Lines(err))
        if (line.find(":trace:") == std::string::npos)
            rest += line + "\n";
    return rest;
}

class PackedRealFile : public ::testing::TestWithParam<Row> {};

TEST_P(PackedRealFile, RunsAsItselfAndUnpacksToIt)
{
    const Row& row = GetParam();
    ASSERT_NE(ProbeResult("i686"), "")
        << "the Wine prefix is not set up: run the suite through ctest (test wine_prefix_setup)";
    const ScratchFolder scratch;
    const std::string original = scratch.File("original");
    const std::string packed = scratch.File("packed");
    const std::string unpacked = scratch.File("unpacked");
    for (const std::string& folder : {original, packed, unpacked})
        fs::create_directories(folder);
    CopyWithoutBuiltinMarker(WinePeDir(row.machine) + "/" + row.file->name, row.machine,
                             original + "/" + row.file->name);
    if (HasFatalFailure())
        return;
    if (std::string(row.file->program) != row.file->name)
        for (const std::string& folder : {original, packed})
            fs::copy_file(FixtureDir(row.machine) + "/" + row.file->program, folder + "/" + row.file->program);

    std::vector<std::string> switches{row.method, "--best"};
    switches.insert(switches.end(), row.options.begin(), row.options.end());
    ExpectPacksAndUnpacks(switches, original + "/" + row.file->name, packed + "/" + row.file->name,
                          unpacked + "/" + row.file->name);
    if (HasFatalFailure())
        return;

    std::vector<std::string> args;
    if (row.file->givenTheDataFolder)
        args.push_back(WindowsPath(MakeDataFolder(scratch)) + "\\*");
    ASSERT_EQ(WhyMachineCannotRun(row.machine), "");
    const CapturedRun originalRun = RunTraced(row, original, args);
    EXPECT_EQ(originalRun.exitCode, row.file->exitCode) << Describe(originalRun);
    EXPECT_NE(originalRun.out, "") << Describe(originalRun);
    for (const std::string& part : row.file->says)
        EXPECT_NE(originalRun.out.find(part), std::string::npos) << "the original does not say \"" << part << "\"\n"
                                                                 << Describe(originalRun);
    EXPECT_TRUE(LoadedAsNative(originalRun, original + "/" + row.file->name))
        << "Wine did not load the original copy as native\n"
        << Describe(originalRun);

    const CapturedRun packedRun = RunTraced(row, packed, args);
    EXPECT_TRUE(LoadedAsNative(packedRun, packed + "/" + row.file->name))
        << "Wine did not load the packed copy as native\n"
        << Describe(packedRun);
    EXPECT_EQ(packedRun.out, originalRun.out) << "packed:\n" << Describe(packedRun);
    EXPECT_EQ(WithoutTrace(packedRun.err), WithoutTrace(originalRun.err));
    EXPECT_EQ(packedRun.exitCode, originalRun.exitCode);
}

INSTANTIATE_TEST_SUITE_P(WineFiles, PackedRealFile, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return RowName(info.param); });

// Wine's system DLLs beneath kernel32 import nothing from it (kernel32.dll least of all): a packed
// copy would import a DLL its original does not, so the packer refuses each, with one line.
struct RefusedFile {
    const char* name;
    Machine machine;
};

const RefusedFile kRefusedFiles[] = {
    {"ntdll.dll", Machine::I686},        {"kernel32.dll", Machine::I686},   {"kernelbase.dll", Machine::I686},
    {"win32u.dll", Machine::I686},       {"ntdll.dll", Machine::X86_64},    {"kernel32.dll", Machine::X86_64},
    {"kernelbase.dll", Machine::X86_64}, {"win32u.dll", Machine::X86_64},   {"wow64.dll", Machine::X86_64},
    {"wow64cpu.dll", Machine::X86_64},   {"wow64win.dll", Machine::X86_64},
};

std::string RefusedName(const RefusedFile& file)
{
    std::string name = file.name;
    std::replace(name.begin(), name.end(), '.', '_');
    return name + "_" + MachineName(file.machine);
}

void PrintTo(const RefusedFile& file, std::ostream* stream)
{
    *stream << RefusedName(file);
}

class RefusedRealFile : public ::testing::TestWithParam<RefusedFile> {};

TEST_P(RefusedRealFile, IsRefusedWithOneLineAndNoOutput)
{
    const RefusedFile& file = GetParam();
    const ScratchFolder scratch;
    const std::string original = scratch.File(file.name);
    CopyWithoutBuiltinMarker(WinePeDir(file.machine) + "/" + file.name, file.machine, original);
    if (HasFatalFailure())
        return;
    const std::string packed = scratch.File("packed");
    const CapturedRun run = RunPacker({"-9", "-o", packed, original}, scratch.Path());
    EXPECT_EQ(run.exitCode, 1) << Describe(run);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Lines(run.err).size(), 1u) << Describe(run);
    EXPECT_NE(run.err.find("refused: it imports nothing from KERNEL32.dll"), std::string::npos) << Describe(run);
    EXPECT_FALSE(fs::exists(packed));
}

INSTANTIATE_TEST_SUITE_P(WineFiles, RefusedRealFile, ::testing::ValuesIn(kRefusedFiles),
                         [](const ::testing::TestParamInfo<RefusedFile>& info) { return RefusedName(info.param); });

}  // namespace
