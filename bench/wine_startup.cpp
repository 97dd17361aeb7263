// Start-up of packed files against their originals under Wine, for each machine: the console
// fixture, and the largest console program and the largest DLL among the packer bench's Wine
// files (the DLL loaded by a fixture program of ours), each original, packed at --best with
// NRV2B and packed at --best --lzma, run several times in turn; the medians and their ratios to
// the original's. Where the time goes: the same packings made with the loader variant that times
// its steps (never shipped), started in the same turns, give each step's median under Wine and
// what of the difference to the original lies outside the loader; the loader's own code, built
// for the host as the loader builds it, gives the same file's first check, decoding and branch
// filter on the host. Noisy by nature (Wine's own start dominates); informational only. Makes and
// removes the Wine prefix of the test suites, so do not run it beside them. Prints one
// `name: value` per line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_wine_files.h"
#include "file_text.h"
#include "loader/decode/branch_filter.h"
#include "loader/format/pack_format.h"
#include "loader/step_times.h"
#include "loader_build.h"
#include "pack/packed_check.h"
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

// The folders a subject runs from: original, packed with NRV2B, packed with LZMA, and both
// packings again by the packer whose loader times its steps.
struct Variant {
    const char* name;
    const char* packer;  // null: the original
    std::vector<std::string> switches;
    bool stepTimes = false;  // its starts give the loader's step times, not a ratio
};

const Variant kVariants[] = {{"original", nullptr, {}},
                             {"nrv2b", UPX_PATH, {"--best", "--nrv2b"}},
                             {"lzma", UPX_PATH, {"--best", "--lzma"}},
                             {"nrv2b", STEP_TIMES_PACKER, {"--best", "--nrv2b"}, true},
                             {"lzma", STEP_TIMES_PACKER, {"--best", "--lzma"}, true}};

const char* const kStepNames[] = LOADER_STEP_NAMES;
constexpr char kStepTimesLine[] = "loader_step_times: ";

CapturedRun Run(const std::string& program, const std::string& folder)
{
    return RunCaptured({WINE_SCRIPT, "run", program}, folder + "/out", folder + "/err");
}

struct Start {
    double milliseconds = 0;
    std::string err;
};

Start TimedRun(const std::string& program, const std::string& folder, const CapturedRun& expected)
{
    const Clock::time_point start = Clock::now();
    const CapturedRun run = Run(program, folder);
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (run.out != expected.out || run.exitCode != expected.exitCode)
        throw std::runtime_error(program + " does not run as its original under Wine: " + run.out + run.err);
    return {elapsed, run.err};
}

// The milliseconds of each step the loader's line in err gives, in the order of kStepNames.
std::vector<double> StepMilliseconds(const std::string& err, const std::string& program)
{
    const std::size_t line = err.find(kStepTimesLine);
    if (line == std::string::npos)
        throw std::runtime_error(program + " wrote no step times: " + err);
    std::istringstream fields(err.substr(line + sizeof kStepTimesLine - 1, err.find('\n', line) - line));
    double ticksPerSecond = 0;
    std::vector<double> steps;
    for (std::string field; fields >> field;) {
        const std::size_t equals = field.find('=');
        const double value = std::stod(field.substr(equals + 1));
        if (field.compare(0, equals, "ticks_per_s") == 0)
            ticksPerSecond = value;
        else if (steps.size() < std::size(kStepNames) && field.compare(0, equals, kStepNames[steps.size()]) == 0)
            steps.push_back(value);
        else
            throw std::runtime_error(program + " wrote step times out of order: " + field);
    }
    if (ticksPerSecond <= 0 || steps.size() != std::size(kStepNames))
        throw std::runtime_error(program + " wrote incomplete step times: " + err);
    for (double& step : steps)
        step *= 1000 / ticksPerSecond;
    return steps;
}

std::string VariantFigure(const std::string& figure, const Variant& variant)
{
    return figure + "_" + variant.name + (variant.stepTimes ? "_steps" : "");
}

// A copy of the subject's folder for a variant, its file packed with the variant's switches;
// the path of the program to run there. figure: the subject's figures' names begin with it.
std::string Prepare(const Subject& subject, const Variant& variant, const std::string& figure,
                    const std::string& scratch)
{
    const fs::path folder = fs::path(scratch) / VariantFigure(figure, variant);
    fs::create_directories(folder);
    for (const std::string& file : {subject.program, subject.packed})
        fs::copy_file(file, folder / fs::path(file).filename(), fs::copy_options::overwrite_existing);
    const std::string packed = (folder / fs::path(subject.packed).filename()).string();
    if (variant.packer) {
        std::vector<std::string> command{variant.packer};
        command.insert(command.end(), variant.switches.begin(), variant.switches.end());
        command.push_back(packed);
        if (RunQuietly(command) != 0)
            throw std::runtime_error("cannot pack " + subject.packed + " with " + variant.switches.back());
        if (!variant.stepTimes)
            std::printf("%s_%s_method: %s\n", figure.c_str(), variant.name,
                        packer::MethodName(packer::Describe(pe_fixture::ReadBytes(packed)).method).c_str());
    }
    return (folder / fs::path(subject.program).filename()).string();
}

// The fastest of a few runs of step on a fresh copy of the mapped image, in milliseconds.
template <typename Step>
double FastestOnHost(const std::vector<std::uint8_t>& mapped, Step step)
{
    constexpr int kHostRuns = 5;
    double fastest = 1e300;
    for (int run = 0; run < kHostRuns; ++run) {
        std::vector<std::uint8_t> image = mapped;
        const Clock::time_point start = Clock::now();
        step(image);
        fastest = std::min(fastest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return fastest;
}

// The packed file's first check, decoding and branch filter on the host, by the loader's code
// built as the loader builds it, on the file mapped as the system maps it.
void MeasureOnHost(const std::string& packedFile, const std::string& figure)
{
    const std::vector<std::uint8_t> packed = pe_fixture::ReadBytes(packedFile);
    const packer::PeLayout layout = packer::ReadPeLayout(packed);
    std::vector<std::uint8_t> mapped(layout.sizeOfImage);
    std::copy_n(packed.begin(), layout.sizeOfHeaders, mapped.begin());
    PackInfo info{};
    for (const packer::PeSection& section : layout.sections) {
        std::copy_n(packed.begin() + section.rawOffset, std::min(section.rawSize, section.virtualSize),
                    mapped.begin() + section.virtualAddress);
        if (packer::HoldsEntryPoint(layout, section))
            std::memcpy(&info, packed.data() + section.rawOffset, sizeof info);
    }
    Print(figure + "_host_check_ms", FastestOnHost(mapped, [&](std::vector<std::uint8_t>& image) {
              if (loader_build_loader_mapped_crc(image.data(), 0, info.skips) != info.mappedCrc)
                  throw std::runtime_error(packedFile + " fails its first check on the host");
          }));
    const auto decode = [&](std::vector<std::uint8_t>& image) {
        if (!loader_build::Decode(info.method, image.data() + info.streamRva, info.streamSize, image.data(),
                                  info.streamOutSize))
            throw std::runtime_error(packedFile + " does not decode on the host");
    };
    Print(figure + "_host_decode_ms", FastestOnHost(mapped, decode));
    std::vector<std::uint8_t> decoded = mapped;
    decode(decoded);
    Print(figure + "_host_filter_ms", FastestOnHost(decoded, [](std::vector<std::uint8_t>& image) {
              loader_build_branch_filter_image(image.data(), BRANCH_FILTER_DECODE);
          }));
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
    std::vector<std::vector<std::vector<double>>> steps(programs.size(),
                                                        std::vector<std::vector<double>>(std::size(kStepNames)));
    for (int i = 0; i <= kRuns; ++i)
        for (std::size_t v = 0; v < programs.size(); ++v) {
            const Start start = TimedRun(programs[v], scratch, expected);
            if (i == 0)
                continue;
            times[v].push_back(start.milliseconds);
            if (!kVariants[v].stepTimes)
                continue;
            const std::vector<double> ms = StepMilliseconds(start.err, programs[v]);
            for (std::size_t step = 0; step < ms.size(); ++step)
                steps[v][step].push_back(ms[step]);
        }
    const double original = Median(times.front());
    for (std::size_t v = 0; v < programs.size(); ++v) {
        const Variant& variant = kVariants[v];
        const std::string figure = VariantFigure(name, variant);
        if (!variant.stepTimes) {
            Print(figure + "_median_ms", Median(times[v]));
            if (v == 0)
                continue;
            Print(figure + "_ratio", Median(times[v]) / original);
            MeasureOnHost((fs::path(programs[v]).parent_path() / fs::path(subject.packed).filename()).string(), figure);
            continue;
        }
        double loader = 0;
        for (std::size_t step = 0; step < std::size(kStepNames); ++step) {
            Print(figure + "_" + kStepNames[step] + "_ms", Median(steps[v][step]));
            loader += Median(steps[v][step]);
        }
        Print(figure + "_loader_ms", loader);
        Print(figure + "_outside_loader_ms", Median(times[v]) - original - loader);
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
    if (RunQuietly({WINE_SCRIPT, "setup", WINE_FIXTURE_DIR "/i686/console.exe"}) != 0) {
        std::fprintf(stderr, "cannot make the Wine prefix\n");
        return 1;
    }
    // Made after the prefix, so that no path out of here leaves it behind.
    char pattern[] = "/tmp/wine_startup_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::fprintf(stderr, "cannot make a scratch folder\n");
        RunQuietly({WINE_SCRIPT, "cleanup"});
        return 1;
    }
    const std::string folder = pattern;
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
