// The stand-in packer against raw libucl on the same bytes, level and method: the program's
// whole run (start, read, parse, compress, write, flush, rename) and its output size, on PE
// fixtures of about 1 MB; packer_core's Pack alone shows what the process and the files add.
// The packed file's size is split into its streams, the loader and the bytes kept readable
// (headers, imports, resources, exports); the streams are held against libucl's stream of the
// whole file. The same split for real files at --best in each option setting: the DLL and
// resource fixtures of the Wine suites and a few of Wine's own PE files. Prints one
// `name: value` per line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <ucl/ucl.h>

#include "file_text.h"
#include "loader_image.h"
#include "packed_pe.h"
#include "packer.h"
#include "pe_builder.h"
#include "pe_reader.h"
#include "quiet_run.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
constexpr double kSizeRatioGoal = 1.01;  // the packed file against raw stream + loader + kept bytes
constexpr std::size_t kLoaderGoalBytes = 4096;

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Measured {
    double milliseconds = 0;
    std::size_t bytes = 0;
};

Measured RawLibucl(const Bytes& input, bool nrv2d, int level)
{
    Bytes out(input.size() + input.size() / 8 + 256);
    ucl_uint outSize = static_cast<ucl_uint>(out.size());
    const auto compress = nrv2d ? ucl_nrv2d_99_compress : ucl_nrv2b_99_compress;
    const Clock::time_point start = Clock::now();
    const int result = compress(input.data(), static_cast<ucl_uint>(input.size()), out.data(), &outSize, nullptr, level,
                                nullptr, nullptr);
    const double elapsed = MillisecondsSince(start);
    if (result != UCL_E_OK)
        throw std::runtime_error("libucl failed");
    return {elapsed, outSize};
}

struct Packed {
    Measured measured;
    std::size_t streams = 0;  // the image and residue streams
};

// packer_core alone: the PE reader, the memory image, the CRCs and libucl, without the process and the files.
Packed PackInProcess(const Bytes& input, bool nrv2d, int level)
{
    packer::PackOptions options;
    options.method = nrv2d ? packer::Method::Nrv2d : packer::Method::Nrv2b;
    options.level = level;
    const Clock::time_point start = Clock::now();
    const Bytes packed = packer::Pack(input, options);
    const double elapsed = MillisecondsSince(start);
    const PackInfo info = packer::FindPackInfo(packed).value();
    return {{elapsed, packed.size()}, std::size_t{info.streamSize} + info.residueSize};
}

Measured PackerProgram(const std::string& folder, bool nrv2d, int level)
{
    const std::string output = folder + "/packed.exe";
    const std::string levelSwitch = level == 10 ? "--best" : "-" + std::to_string(level);
    const Clock::time_point start = Clock::now();
    const int exitCode =
        RunQuietly({UPX_PATH, levelSwitch, nrv2d ? "--nrv2d" : "--nrv2b", "-o", output, folder + "/input.exe"});
    const double elapsed = MillisecondsSince(start);
    if (exitCode != 0)
        throw std::runtime_error("the packer failed");
    return {elapsed, static_cast<std::size_t>(std::filesystem::file_size(output))};
}

// The fastest of several runs, as the machine is shared; the sizes do not vary.
Measured& MeasuredOf(Measured& m)
{
    return m;
}
Measured& MeasuredOf(Packed& p)
{
    return p.measured;
}

template <typename Run>
auto Fastest(int runs, Run run)
{
    auto best = run();
    for (int i = 1; i < runs; ++i) {
        auto next = run();
        MeasuredOf(best).milliseconds = std::min(MeasuredOf(best).milliseconds, MeasuredOf(next).milliseconds);
    }
    return best;
}

void Print(const std::string& name, double value)
{
    std::printf("%s: %.6g\n", name.c_str(), value);
}

// --- real files -----------------------------------------------------------------------------

struct OptionSetting {
    const char* name;
    bool keepIcons;
    bool keepExports;
};

constexpr OptionSetting kOptionSettings[] = {
    {"default", false, false}, {"icons0", true, false}, {"exports0", false, true}, {"icons0_exports0", true, true}};

std::vector<std::string> RealFiles()
{
    std::vector<std::string> files;
    for (const char* machine : {"i686", "x86_64"})
        for (const char* name : {"exporter.dll", "autoimport.dll", "dlltls.dll", "samebase_a.dll", "refuses.dll",
                                 "resonly.dll", "gui.exe"})
            files.push_back(std::string(WINE_FIXTURE_DIR) + "/" + machine + "/" + name);
    for (const char* name : {"hostname.exe", "attrib.exe", "version.dll"})
        files.push_back(std::string(WINE_PE_DIR) + "/" + name);
    return files;
}

// "x86_64_exporter_dll", "wine_version_dll".
std::string RealFileName(const std::string& path)
{
    const std::filesystem::path file(path);
    std::string name = (path.starts_with(WINE_PE_DIR) ? std::string("wine") : file.parent_path().filename().string()) +
                       "_" + file.filename().string();
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

// Packed size, libucl's stream of the whole file and the bytes kept readable, for each setting.
void PrintRealFileSizes(const std::string& path)
{
    const std::string text = FileText::Read(path);
    const Bytes input(text.begin(), text.end());
    const std::string name = RealFileName(path);
    if (input.empty()) {
        std::printf("%s: missing (%s)\n", name.c_str(), path.c_str());
        return;
    }
    const std::size_t loader = packer::LoaderFor(packer::ReadPeLayout(input).machine).block.size();
    Print(name + "_input_bytes", static_cast<double>(input.size()));
    Print(name + "_libucl_bytes", static_cast<double>(RawLibucl(input, false, 10).bytes));
    for (const OptionSetting& setting : kOptionSettings) {
        const std::string row = name + "_" + setting.name;
        packer::PackOptions options;
        options.level = 10;
        options.keepIcons = setting.keepIcons;
        options.keepExports = setting.keepExports;
        try {
            const Bytes packed = packer::Pack(input, options);
            const PackInfo info = packer::FindPackInfo(packed).value();
            const std::size_t streams = std::size_t{info.streamSize} + info.residueSize;
            Print(row + "_packed_bytes", static_cast<double>(packed.size()));
            Print(row + "_stream_bytes", static_cast<double>(streams));
            Print(row + "_kept_bytes", static_cast<double>(packed.size() - streams - loader));
        } catch (const packer::PackerError& error) {
            std::printf("%s_packed: refused (%s)\n", row.c_str(), error.what());
        }
    }
}

}  // namespace

int main()
{
    if (ucl_init() != UCL_E_OK)
        return 1;
    char pattern[] = "/tmp/packer_bench_XXXXXX";
    const std::string folder = mkdtemp(pattern);
    double worstSizeRatio = 0;
    double worstTimeRatio = 0;
    std::size_t largestLoader = 0;
    for (bool pe32Plus : {false, true}) {
        const Bytes input = pe_fixture::BuildLargePe(pe32Plus, 1 << 20).bytes;
        pe_fixture::WriteBytes(folder + "/input.exe", input);
        const std::string kind = pe32Plus ? "pe32plus" : "pe32";
        const std::size_t loader =
            packer::LoaderFor(pe32Plus ? packer::kMachineAmd64 : packer::kMachineI386).block.size();
        largestLoader = std::max(largestLoader, loader);
        Print(kind + "_input_bytes", static_cast<double>(input.size()));
        Print(kind + "_loader_bytes", static_cast<double>(loader));
        for (bool nrv2d : {false, true})
            for (int level : {7, 10}) {
                const std::string name = kind + (nrv2d ? "_nrv2d" : "_nrv2b") + "_level" + std::to_string(level);
                const int runs = level == 10 ? 1 : 3;  // level 10 takes seconds a run
                const Measured raw = Fastest(runs, [&] { return RawLibucl(input, nrv2d, level); });
                const Measured program = Fastest(runs, [&] { return PackerProgram(folder, nrv2d, level); });
                const Packed core = Fastest(runs, [&] { return PackInProcess(input, nrv2d, level); });
                Print(name + "_runs", runs);
                const std::size_t kept = core.measured.bytes - core.streams - loader;
                const double sizeRatio =
                    static_cast<double>(program.bytes) / static_cast<double>(raw.bytes + loader + kept);
                const double timeRatio = program.milliseconds / raw.milliseconds;
                Print(name + "_libucl_ms", raw.milliseconds);
                Print(name + "_packer_ms", program.milliseconds);
                Print(name + "_time_ratio", timeRatio);
                Print(name + "_pack_in_process_ms", core.measured.milliseconds);
                Print(name + "_pack_in_process_time_ratio", core.measured.milliseconds / raw.milliseconds);
                Print(name + "_libucl_bytes", static_cast<double>(raw.bytes));
                Print(name + "_packer_bytes", static_cast<double>(program.bytes));
                Print(name + "_stream_bytes", static_cast<double>(core.streams));
                Print(name + "_kept_bytes", static_cast<double>(kept));
                Print(name + "_packed_percent",
                      100.0 * static_cast<double>(program.bytes) / static_cast<double>(input.size()));
                Print(name + "_size_ratio", sizeRatio);
                worstSizeRatio = std::max(worstSizeRatio, sizeRatio);
                worstTimeRatio = std::max(worstTimeRatio, timeRatio);
            }
    }
    std::filesystem::remove_all(folder);
    for (const std::string& path : RealFiles())
        PrintRealFileSizes(path);
    Print("worst_size_ratio", worstSizeRatio);
    Print("worst_time_ratio", worstTimeRatio);
    Print("size_ratio_goal", kSizeRatioGoal);
    std::printf("size_ratio_within_goal: %s\n", worstSizeRatio <= kSizeRatioGoal ? "yes" : "no");
    Print("loader_bytes_goal", static_cast<double>(kLoaderGoalBytes));
    std::printf("loader_within_goal: %s\n", largestLoader <= kLoaderGoalBytes ? "yes" : "no");
    return 0;
}
