/*
 * Implements the helpers the Wine suites share: command lines for Wine and the packer, row names
 * for parameterised tests, probe results, and the pack-and-unpack round trip. RunUnderWine and
 * RunPacker both hand a full command to RunCaptured, which writes the output to files named after
 * the program or folder. ExpectPacksAndUnpacks packs with RunPacker, checks that the input is
 * untouched and the output differs, and checks the LZMA choice through packer::Describe. It then
 * unpacks and compares bytes. WhyMachineCannotRun reads the probe files that the prefix setup
 * leaves under WINE_STATE_DIR.
 */
#include "wine_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "file_text.h"
#include "packer.h"
#include "pe/pe_reader.h"
#include "pe_builder.h"

namespace WineHarness {

std::string MachineName(Machine machine)
{
    return machine == Machine::I686 ? "i686" : "x86_64";
}

std::string FixtureDir(Machine machine)
{
    return std::string(WINE_FIXTURE_DIR) + "/" + MachineName(machine);
}

CapturedRun RunUnderWine(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment)
{
    std::vector<std::string> command;
    // env sets each NAME=VALUE and then runs the rest of the command, so the variables reach this
    // run alone. An example command is {"/usr/bin/env", "A=1", WINE_SCRIPT, "run", program,
    // args...}.
    if (!environment.empty()) {
        command.push_back("/usr/bin/env");
        command.insert(command.end(), environment.begin(), environment.end());
    }
    command.insert(command.end(), {WINE_SCRIPT, "run", program});
    command.insert(command.end(), args.begin(), args.end());
    CapturedRun run = RunCaptured(command, program + ".stdout", program + ".stderr");
    // Under a heavy parallel load Wine itself now and then ends at once with status 1 and not a
    // word. Every program we run prints something, so a silent end means it never ran: once
    // more. A program that truly fails to start is silent twice and still fails its test.
    if (run.out.empty() && run.err.empty() && run.exitCode == 1)
        run = RunCaptured(command, program + ".stdout", program + ".stderr");
    return run;
}

const std::vector<std::string> kMethodSwitches = {"--nrv2b", "--nrv2d", "--lzma"};

std::string RowName(const MachineAndMethod& row)
{
    // substr(2) drops the leading "--", so {I686, "--lzma"} becomes "i686_lzma".
    return MachineName(row.machine) + "_" + row.method.substr(2);
}

void PrintTo(const MachineAndMethod& row, std::ostream* stream)
{
    *stream << RowName(row);
}

std::vector<MachineAndMethod> EveryMachineAndMethod()
{
    std::vector<MachineAndMethod> rows;
    // Rows are machine-major, six in all: the three i686 methods come first, then the three x86_64
    // ones.
    for (const Machine machine : {Machine::I686, Machine::X86_64})
        for (const std::string& method : kMethodSwitches)
            rows.push_back({machine, method});
    return rows;
}

const std::vector<std::vector<std::string>> kOptionSettings = {
    {}, {"--compress-icons=0"}, {"--compress-exports=0"}, {"--compress-icons=0", "--compress-exports=0"}};

std::string OptionsName(const std::vector<std::string>& options)
{
    std::string name;
    for (const std::string& option : options)
        name += option == "--compress-icons=0" ? "_icons0" : "_exports0";
    return options.empty() ? "_default" : name;
}

CapturedRun RunPacker(const std::vector<std::string>& args, const std::string& folder)
{
    std::vector<std::string> command{UPX_PATH};
    command.insert(command.end(), args.begin(), args.end());
    return RunCaptured(command, folder + "/packer.stdout", folder + "/packer.stderr");
}

// Z:\ is the root of the Linux file system in every Wine prefix.
std::string WindowsPath(const std::string& path)
{
    std::string windows = "Z:" + path;
    // For an absolute path, "/tmp/a/b.exe" becomes "Z:\tmp\a\b.exe".
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

std::string Describe(const CapturedRun& run)
{
    return "exit code " + std::to_string(run.exitCode) + "\n--- standard output:\n" + run.out +
           "--- standard error:\n" + run.err;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        // A line ending in "\r\n" loses its carriage return, and a last line with no newline is
        // still kept. Empty text yields no lines.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string ProbeResult(const std::string& name)
{
    std::string result = FileText::Read(std::string(WINE_STATE_DIR) + "/probes/" + name);
    // Trailing newlines and spaces are trimmed, so a file holding "yes\n" compares equal to "yes".
    while (!result.empty() && (result.back() == '\n' || result.back() == ' '))
        result.pop_back();
    return result;
}

std::string WhyMachineCannotRun(Machine machine)
{
    // Only i686 has a probe, so x86_64 always yields "".
    if (machine != Machine::I686)
        return "";
    const std::string probe = ProbeResult("i686");
    return probe == "yes" ? ""
                          : "32-bit Windows programs do not run under the prefix's Wine (" + ProbeResult("route") +
                                " route): " + probe;
}

namespace {

// The rows with --lzma are there to run the LZMA loader: a file that runs any code of ours (it
// has an entry point) must have come out smaller with LZMA.
void ExpectTheLzmaLoaderWhereOneRuns(const std::vector<std::string>& switches, const std::string& original,
                                     const std::string& packed)
{
    if (std::find(switches.begin(), switches.end(), "--lzma") == switches.end())
        return;
    const packer::Bytes originalBytes = pe_fixture::ReadBytes(original);
    // An entry point of 0 means none of the file's own code runs, so it has no loader whose method
    // matters.
    if (packer::ReadPeLayout(originalBytes).entryPoint == 0)
        return;
    EXPECT_EQ(packer::Describe(pe_fixture::ReadBytes(packed)).method, packer::Method::Lzma)
        << packed << " does not carry the LZMA loader: NRV packed it smaller";
}

}  // namespace

void ExpectPacksAndUnpacks(const std::vector<std::string>& switches, const std::string& original,
                           const std::string& packed, const std::string& unpacked)
{
    // The packer's output files go into the packed file's folder.
    const std::string folder = std::filesystem::path(packed).parent_path();
    const std::string originalBytes = FileText::Read(original);
    std::vector<std::string> packArgs = switches;
    packArgs.insert(packArgs.end(), {"-o", packed, original});
    const CapturedRun pack = RunPacker(packArgs, folder);
    ASSERT_EQ(pack.exitCode, 0) << "packing " << original << " failed\n" << Describe(pack);
    EXPECT_EQ(pack.err, "") << "a successful pack writes nothing to standard error";
    // ASSERT rather than EXPECT, so a changed input stops the test before unpacking runs on bad
    // data.
    ASSERT_EQ(FileText::Read(original), originalBytes) << "packing with -o changed the input";
    EXPECT_NE(FileText::Read(packed), originalBytes) << "the packed file is the original: nothing was packed";
    ExpectTheLzmaLoaderWhereOneRuns(switches, original, packed);

    const CapturedRun unpack = RunPacker({"-d", "-o", unpacked, packed}, folder);
    ASSERT_EQ(unpack.exitCode, 0) << "unpacking " << packed << " failed\n" << Describe(unpack);
    EXPECT_EQ(unpack.err, "");
    // EXPECT_TRUE on == reports only the message on a mismatch, not the contents of both files.
    EXPECT_TRUE(FileText::Read(unpacked) == originalBytes) << "-d does not give " << original << " back byte for byte";
}

uint32_t Little(const std::string& bytes, size_t at, int size)
{
    uint32_t value = 0;
    // Bytes are read from the highest index down, each shifting the value left by 8. So "\x34\x12"
    // at 0 with size 2 gives 0x1234. Up to 4 bytes fit in uint32_t.
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

}  // namespace WineHarness
