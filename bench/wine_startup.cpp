// Start-up of packed files against their originals under Wine, for each machine: the console
// fixture, and the largest console program and the largest DLL among the packer bench's Wine
// files (the DLL loaded by a fixture program of ours), each original, packed at --best with
// NRV2B and packed at --best --lzma, run several times in turn; the medians and their ratios to
// the original's. Noisy by nature (Wine's own start dominates); informational only. Makes and
// removes the Wine prefix of the test suites, so do not run it beside them. Prints one
// `name: value` per line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_wine_files.h"
#include "file_text.h"
#include "packer.h"
#include "pe/pe_reader.h"
#include "pe_builder.h"
#include "quiet_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kRuns = 7;
constexpr std::uint16_t kConsoleSubsystem = 3;

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Print(const std::string& name, double value)
{
    std::printf("%s: %.6g\n", name.c_str(), value);
}

// What starts: a program, or the fixture that loads the DLL under test as refuses.dll.
struct Subject {
    std::string name;     // "console", "program_cabarc_exe", "dll_d3dx9_30_dll"
    std::string program;  // the file that runs, in its own folder
    std::string packed;   // the file that is packed: the program, or the DLL beside it
};

// The three folders a subject runs from: original, packed with NRV2B, packed with LZMA.
struct Variant {
    const char* name;
    std::vector<std::string> switches;  // none: the original
};

const Variant kVariants[] = {{"original", {}}, {"nrv2b", {"--best", "--nrv2b"}}, {"lzma", {"--best", "--lzma"}}};

CapturedRun Run(const std::string& program, const std::string& folder)
{
    return RunCaptured({WINE_SCRIPT, "run", program}, folder + "/out", folder + "/err");
}

double RunMilliseconds(const std::string& program, const std::string& folder, const CapturedRun& expected)
{
    const Clock::time_point start = Clock::now();
    const CapturedRun run = Run(program, folder);
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (run.out != expected.out || run.exitCode != expected.exitCode)
        throw std::runtime_error(program + " does not run as its original under Wine: " + run.out + run.err);
    return elapsed;
}

// A copy of the subject's folder for a variant, its file packed with the variant's switches;
// the path of the program to run there. figure: the subject's figures' names begin with it.
std::string Prepare(const Subject& subject, const Variant& variant, const std::string& figure,
                    const std::string& scratch)
{
    const fs::path folder = fs::path(scratch) / figure / variant.name;
    fs::create_directories(folder);
    for (const std::string& file : {subject.program, subject.packed})
        fs::copy_file(file, folder / fs::path(file).filename(), fs::copy_options::overwrite_existing);
    const std::string packed = (folder / fs::path(subject.packed).filename()).string();
    if (!variant.switches.empty()) {
        std::vector<std::string> command{UPX_PATH};
        command.insert(command.end(), variant.switches.begin(), variant.switches.end());
        command.push_back(packed);
        if (RunQuietly(command) != 0)
            throw std::runtime_error("cannot pack " + subject.packed + " with " + variant.switches.back());
        std::printf("%s_%s_method: %s\n", figure.c_str(), variant.name,
                    packer::MethodName(packer::Describe(pe_fixture::ReadBytes(packed)).method).c_str());
    }
    return (folder / fs::path(subject.program).filename()).string();
}

// Runs the variants in turn, kRuns times, after one start of each that pays for its caches and
// gives the output every later start must repeat.
void Measure(const std::string& machine, const Subject& subject, const std::string& scratch)
{
    const std::string name = "wine_startup_" + machine + "_" + subject.name;
    std::vector<std::string> programs;
    for (const Variant& variant : kVariants)
        programs.push_back(Prepare(subject, variant, name, scratch));
    const CapturedRun expected = Run(programs.front(), scratch);
    std::vector<std::vector<double>> times(programs.size());
    for (int i = 0; i <= kRuns; ++i)
        for (std::size_t v = 0; v < programs.size(); ++v) {
            const double ms = RunMilliseconds(programs[v], scratch, expected);
            if (i > 0)
                times[v].push_back(ms);
        }
    const double original = Median(times.front());
    for (std::size_t v = 0; v < programs.size(); ++v) {
        Print(name + "_" + kVariants[v].name + "_median_ms", Median(times[v]));
        if (v > 0)
            Print(name + "_" + kVariants[v].name + "_ratio", Median(times[v]) / original);
    }
}

std::string FigurePart(const fs::path& file)
{
    std::string part = file.filename().string();
    std::replace(part.begin(), part.end(), '.', '_');
    return part;
}

// The largest of the bench's Wine files of a folder with the extension, and the subsystem when
// given.
std::optional<fs::path> Largest(const std::string& folder, const std::string& extension,
                                std::optional<std::uint16_t> subsystem)
{
    std::optional<fs::path> largest;
    for (const fs::path& file : BenchWineFiles::Picked(folder)) {
        if (file.extension() != extension || (largest && fs::file_size(file) <= fs::file_size(*largest)))
            continue;
        if (subsystem && packer::ReadPeLayout(pe_fixture::ReadBytes(file.string())).subsystem != *subsystem)
            continue;
        largest = file;
    }
    return largest;
}

// A copy of one of Wine's files at copy, without its builtin marker.
std::string CopyOf(const fs::path& file, const fs::path& copy)
{
    fs::create_directories(copy.parent_path());
    FileText::Write(copy.string(), BenchWineFiles::WithoutBuiltinMarker(file));
    return copy.string();
}

struct Machine {
    const char* name;        // as the fixtures' folder is named
    const char* wineFolder;  // Wine's PE files for it
};

void MeasureMachine(const Machine& machine, const std::string& scratch)
{
    const std::string fixtures = std::string(WINE_FIXTURE_DIR) + "/" + machine.name;
    const fs::path copies = fs::path(scratch) / "copies" / machine.name;
    Measure(machine.name, {"console", fixtures + "/console.exe", fixtures + "/console.exe"}, scratch);
    if (const std::optional<fs::path> program = Largest(machine.wineFolder, ".exe", kConsoleSubsystem)) {
        const std::string copy = CopyOf(*program, copies / program->filename());
        Measure(machine.name, {"program_" + FigurePart(*program), copy, copy}, scratch);
    }
    if (const std::optional<fs::path> dll = Largest(machine.wineFolder, ".dll", std::nullopt)) {
        const std::string copy = CopyOf(*dll, copies / "refuses.dll");
        Measure(machine.name, {"dll_" + FigurePart(*dll), fixtures + "/refuses_user.exe", copy}, scratch);
    }
}

}  // namespace

// The i686 figures come through whatever route the prefix takes (the QEMU route where the kernel
// runs no 32-bit code), original and packed alike; wine_startup_route says which.
int main()
{
    char pattern[] = "/tmp/wine_startup_XXXXXX";
    const std::string folder = mkdtemp(pattern);
    if (RunQuietly({WINE_SCRIPT, "setup", WINE_FIXTURE_DIR "/i686/console.exe"}) != 0) {
        std::fprintf(stderr, "cannot make the Wine prefix\n");
        return 1;
    }
    Print("wine_startup_runs", kRuns);
    std::printf("wine_startup_route: %s\n", FileText::Read(WINE_STATE_DIR "/probes/route").c_str());
    int status = 0;
    try {
        for (const Machine& machine : {Machine{"x86_64", WINE_PE_DIR}, Machine{"i686", WINE_PE_DIR_I386}})
            MeasureMachine(machine, folder);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        status = 1;
    }
    RunQuietly({WINE_SCRIPT, "cleanup"});
    fs::remove_all(folder);
    return status;
}
