// The stand-in packer against raw libucl on the same bytes, level and method: the program's
// whole run (start, read, parse, compress, write, flush, rename) and its output size, on PE
// fixtures of about 1 MB; packer_core's Pack alone shows what the process and the files add.
// The packed file's size is split into its streams, the loader and the bytes kept readable
// (headers, imports, resources, exports); the streams are held against libucl's stream of the
// whole file. The same split for real files at --best in each option setting: the DLL and
// resource fixtures of the Wine suites and a few of Wine's own PE files. Then the input set of
// real files, built here from the installed packages: Wine's own PE files of both machines
// (builtin marker zeroed), the MinGW runtime DLLs of both machines (debug sections stripped)
// and our GUI program with a modern icon; for each file its packed size at -9 against the
// figure recorded in baseline_sizes.txt, the NRV stream and `xz -9e` of its memory image, and
// the packing times at -9 and --best. Then the same set with each Wine file's debug sections
// stripped, at -9 against baseline_sizes_nodwarf.txt, and the share of Wine's packed bytes that
// is DWARF. Prints one `name: value` per line. `packer --nodwarf-baseline PACKER` prints
// instead the sizes the packer given makes of the stripped Wine files, the lines of
// baseline_sizes_nodwarf.txt.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <ucl/ucl.h>

#include "file_text.h"
#include "loader_image.h"
#include "memory_image.h"
#include "packed_pe.h"
#include "packer.h"
#include "pe_builder.h"
#include "pe_reader.h"
#include "quiet_run.h"
#include "scratch_folder.h"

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
    const std::size_t loader = packer::LoaderFor(packer::ReadPeLayout(input).machine, packer::Method::Nrv2b).block.size();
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

// --- the input set --------------------------------------------------------------------------

struct InputFile {
    std::string name;  // "wine_x86_64_hostname_exe"
    std::string path;  // the copy the figures are taken of
};

std::string FigureName(const std::string& group, const std::string& fileName)
{
    std::string name = group + "_" + fileName;
    const auto unfit = [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); };
    std::replace_if(name.begin(), name.end(), unfit, '_');
    return name;
}

// Every n-th file of a folder, in name order, so that every run picks the same ones.
std::vector<std::filesystem::path> EveryNth(const std::string& folder, std::size_t n)
{
    std::vector<std::filesystem::path> all;
    for (const std::string& entry : FileText::Entries(folder))
        all.push_back(std::filesystem::path(folder) / entry);
    std::vector<std::filesystem::path> picked;
    for (std::size_t i = 0; i < all.size(); i += n)
        picked.push_back(all[i]);
    return picked;
}

// Wine's loader takes a file with this marker after the DOS header for one of its builtins.
void ZeroBuiltinMarker(std::string& file)
{
    static const std::string marker = "Wine builtin DLL";
    constexpr std::size_t kDosHeaderSize = 0x40;
    if (file.compare(kDosHeaderSize, marker.size(), marker) == 0)
        std::fill_n(file.begin() + kDosHeaderSize, marker.size(), '\0');
}

std::size_t EnvironmentCount(const char* name, std::size_t fallback)
{
    const char* value = std::getenv(name);
    return value && std::atoi(value) > 0 ? static_cast<std::size_t>(std::atoi(value)) : fallback;
}

// Wine's files as Debian ships them and each also stripped of its debug sections; the MinGW
// runtime (stripped here) and our GUI fixture carry no DWARF and belong to both views.
struct InputSet {
    std::vector<InputFile> wine;
    std::vector<InputFile> wineStripped;  // "nodwarf_wine_x86_64_hostname_exe"
    std::vector<InputFile> rest;
};

constexpr const char* kNoDwarf = "nodwarf_";

// Told no date, strip stamps the copy's header with the time of day, and the figures of the
// copies would differ from run to run.
void StripDebugSections(const char* strip, const std::string& from, const std::string& to)
{
    if (RunQuietly({"/usr/bin/env", "SOURCE_DATE_EPOCH=0", strip, "--strip-debug", "-o", to, from}) != 0)
        throw std::runtime_error("cannot strip " + from);
}

struct WineFolder {
    const char* machine;
    const char* folder;
    const char* strip;
};

// Packing one file at --best takes about a second per 100 KB here, so the bench takes every
// PACKER_BENCH_WINE_EVERY-th of Wine's files (16 unless set; 1 for all) up to
// PACKER_BENCH_MAX_BYTES (4 MiB unless set).
void AddWineFiles(const std::string& scratch, InputSet& set)
{
    const std::size_t every = EnvironmentCount("PACKER_BENCH_WINE_EVERY", 16);
    const std::size_t maxBytes = EnvironmentCount("PACKER_BENCH_MAX_BYTES", 4 << 20);
    const WineFolder folders[] = {{"i386", WINE_PE_DIR_I386, MINGW_I686_STRIP},
                                  {"x86_64", WINE_PE_DIR, MINGW_X86_64_STRIP}};
    for (const auto& [machine, folder, strip] : folders)
        for (const std::filesystem::path& path : EveryNth(folder, every)) {
            std::string file = FileText::Read(path.string());
            if (file.size() < 2 || file.compare(0, 2, "MZ") != 0 || file.size() > maxBytes)
                continue;
            ZeroBuiltinMarker(file);
            const std::string group = std::string("wine_") + machine;
            const std::string copy = group + "_" + path.filename().string();
            const InputFile input{FigureName(group, path.filename().string()), scratch + "/" + copy};
            FileText::Write(input.path, file);
            // strip keeps the DOS stub, so the stripped copy's marker stays zeroed
            const InputFile stripped{kNoDwarf + input.name, scratch + "/" + kNoDwarf + copy};
            StripDebugSections(strip, input.path, stripped.path);
            set.wine.push_back(input);
            set.wineStripped.push_back(stripped);
        }
}

struct MingwRuntime {
    const char* machine;
    const char* compilerFolder;  // libgcc's, libstdc++'s ...
    const char* libraryFolder;   // libwinpthread's, zlib's
    const char* strip;
};

// Debian ships the runtime with megabytes of DWARF that no packer setting touches.
void AddMingwRuntime(const std::string& scratch, std::vector<InputFile>& set)
{
    const MingwRuntime runtimes[] = {
        {"i686", MINGW_I686_RUNTIME, "/usr/i686-w64-mingw32/lib", MINGW_I686_STRIP},
        {"x86_64", MINGW_X86_64_RUNTIME, "/usr/x86_64-w64-mingw32/lib", MINGW_X86_64_STRIP}};
    for (const MingwRuntime& runtime : runtimes)
        for (const char* folder : {runtime.compilerFolder, runtime.libraryFolder})
            for (const std::string& entry : FileText::Entries(folder)) {
                if (!entry.ends_with(".dll"))
                    continue;
                const std::string group = std::string("mingw_") + runtime.machine;
                const InputFile input{FigureName(group, entry), scratch + "/" + group + "_" + entry};
                StripDebugSections(runtime.strip, std::string(folder) + "/" + entry, input.path);
                set.push_back(input);
            }
}

InputSet BuildInputSet(const std::string& scratch)
{
    InputSet set;
    AddWineFiles(scratch, set);
    AddMingwRuntime(scratch, set.rest);
    for (const char* machine : {"i686", "x86_64"})
        set.rest.push_back({FigureName(std::string("ours_") + machine, "gui_modern.exe"),
                            std::string(WINE_FIXTURE_DIR) + "/" + machine + "/gui_modern.exe"});
    return set;
}

// --- its figures ----------------------------------------------------------------------------

// The packed sizes at -9 of the format before, by figure name, from the files given ("refused"
// counts as the input's size).
std::map<std::string, std::string> BaselineSizes(std::initializer_list<const char*> files)
{
    std::map<std::string, std::string> sizes;
    for (const char* file : files) {
        std::istringstream lines(FileText::Read(file));
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string name;
            std::string size;
            if (!line.starts_with("#") && fields >> name >> size)
                sizes[name] = size;
        }
    }
    return sizes;
}

std::optional<std::size_t> PackedSize(const Bytes& input, int level, double& milliseconds, std::string& refusal)
{
    packer::PackOptions options;
    options.level = level;
    const Clock::time_point start = Clock::now();
    try {
        const std::size_t size = packer::Pack(input, options).size();
        milliseconds = MillisecondsSince(start);
        return size;
    } catch (const packer::PackerError& error) {
        milliseconds = MillisecondsSince(start);
        refusal = error.what();
        return std::nullopt;
    }
}

std::size_t XzBytes(const Bytes& data, const std::string& scratch)
{
    const std::string path = scratch + "/image.bin";
    pe_fixture::WriteBytes(path, data);
    if (RunQuietly({"/usr/bin/xz", "-9e", "-T1", "-k", "-f", path}) != 0)
        throw std::runtime_error("xz failed");
    const std::size_t size = static_cast<std::size_t>(std::filesystem::file_size(path + ".xz"));
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".xz");
    return size;
}

// The memory image's references: libucl's NRV2B stream at level 9 and xz's.
void PrintImageReferences(const std::string& name, const Bytes& input, const std::string& scratch)
{
    try {
        const Bytes image = packer::MemoryImage(input, packer::ReadPeLayout(input));
        Print(name + "_image_bytes", static_cast<double>(image.size()));
        Print(name + "_image_nrv2b9_bytes", static_cast<double>(RawLibucl(image, false, 9).bytes));
        Print(name + "_image_xz9e_bytes", static_cast<double>(XzBytes(image, scratch)));
    } catch (const packer::PackerError& error) {
        std::printf("%s_image: unreadable (%s)\n", name.c_str(), error.what());
    }
}

// One file's packed size at -9 now and before; a refused file counts with its own size.
struct SetEntry {
    std::size_t input = 0;
    std::size_t before = 0;
    std::size_t now = 0;
};

// Prints the file's input size, its packed size at -9 and the size recorded before.
SetEntry MeasureLevel9(const std::string& name, const Bytes& input, const std::map<std::string, std::string>& baseline,
                       double& milliseconds)
{
    Print(name + "_input_bytes", static_cast<double>(input.size()));
    std::string refusal;
    const std::optional<std::size_t> now = PackedSize(input, 9, milliseconds, refusal);
    if (now)
        Print(name + "_packed9_bytes", static_cast<double>(*now));
    else
        std::printf("%s_packed9: refused (%s)\n", name.c_str(), refusal.c_str());
    const auto recorded = baseline.find(name);
    const bool refusedBefore = recorded == baseline.end() || recorded->second == "refused";
    std::printf("%s_before_now: %s / %s\n", name.c_str(),
                recorded == baseline.end() ? "none" : recorded->second.c_str(),
                now ? std::to_string(*now).c_str() : "refused");
    return {input.size(), refusedBefore ? input.size() : std::stoul(recorded->second), now.value_or(input.size())};
}

// The -9 figures, the time at --best and the memory image's references.
SetEntry MeasureSetFile(const InputFile& file, const std::map<std::string, std::string>& baseline,
                        const std::string& scratch)
{
    const Bytes input = pe_fixture::ReadBytes(file.path);
    double level9Ms = 0;
    const SetEntry entry = MeasureLevel9(file.name, input, baseline, level9Ms);
    double bestMs = 0;
    std::string bestRefusal;
    PackedSize(input, 10, bestMs, bestRefusal);
    Print(file.name + "_level9_ms", level9Ms);
    Print(file.name + "_best_ms", bestMs);
    PrintImageReferences(file.name, input, scratch);
    return entry;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::size_t PackedTotal(const std::vector<SetEntry>& entries)
{
    std::size_t total = 0;
    for (const SetEntry& entry : entries)
        total += entry.now;
    return total;
}

// "set_files", "nodwarf_set_files" ...
void PrintSetFigures(const std::string& prefix, const std::vector<SetEntry>& first, const std::vector<SetEntry>& rest)
{
    std::vector<SetEntry> entries = first;
    entries.insert(entries.end(), rest.begin(), rest.end());
    std::size_t inputBytes = 0;
    std::size_t beforeBytes = 0;
    std::vector<double> ratios;
    std::size_t larger = 0;
    for (const SetEntry& entry : entries) {
        inputBytes += entry.input;
        beforeBytes += entry.before;
        ratios.push_back(static_cast<double>(entry.now) / static_cast<double>(entry.before));
        larger += entry.now > entry.before ? 1 : 0;
    }
    const std::size_t nowBytes = PackedTotal(entries);
    Print(prefix + "set_files", static_cast<double>(entries.size()));
    Print(prefix + "set_input_bytes", static_cast<double>(inputBytes));
    Print(prefix + "set_before_bytes", static_cast<double>(beforeBytes));
    Print(prefix + "set_packed9_bytes", static_cast<double>(nowBytes));
    Print(prefix + "set_packed9_against_before", static_cast<double>(nowBytes) / static_cast<double>(beforeBytes));
    Print(prefix + "set_median_file_against_before", Median(ratios));
    Print(prefix + "set_files_larger_than_before", static_cast<double>(larger));
}

// The set as shipped, then its view without DWARF at -9 only: the stripped Wine files with the
// rest of the set's figures.
void PrintInputSet()
{
    const ScratchFolder scratch;  // removed with the copies whatever happens
    const std::map<std::string, std::string> baseline = BaselineSizes({BASELINE_SIZES, BASELINE_SIZES_NODWARF});
    const InputSet set = BuildInputSet(scratch.Path());
    std::vector<SetEntry> wine;
    std::vector<SetEntry> rest;
    std::vector<SetEntry> wineStripped;
    for (const InputFile& file : set.wine)
        wine.push_back(MeasureSetFile(file, baseline, scratch.Path()));
    for (const InputFile& file : set.rest)
        rest.push_back(MeasureSetFile(file, baseline, scratch.Path()));
    for (const InputFile& file : set.wineStripped) {
        double milliseconds = 0;
        wineStripped.push_back(MeasureLevel9(file.name, pe_fixture::ReadBytes(file.path), baseline, milliseconds));
    }
    PrintSetFigures("", wine, rest);
    PrintSetFigures(kNoDwarf, wineStripped, rest);
    Print("wine_dwarf_share_of_packed9",
          1 - static_cast<double>(PackedTotal(wineStripped)) / static_cast<double>(PackedTotal(wine)));
}

// The lines of baseline_sizes_nodwarf.txt: each stripped Wine file of the set packed at -9 by
// the packer given, one built at the commit the sizes stand for. Why one refused goes to stderr.
void PrintNoDwarfBaseline(const std::string& packer)
{
    const ScratchFolder scratch;
    const InputSet set = BuildInputSet(scratch.Path());
    const std::string output = scratch.File("packed.exe");
    for (const InputFile& file : set.wineStripped) {
        const CapturedRun run =
            RunCaptured({packer, "-9", "-o", output, file.path}, scratch.File("out.txt"), scratch.File("err.txt"));
        if (run.exitCode == 1) {
            std::printf("%s refused\n", file.name.c_str());
            std::fprintf(stderr, "%s: %s", file.name.c_str(), run.err.c_str());
            continue;
        }
        if (run.exitCode != 0)
            throw std::runtime_error(packer + " failed on " + file.path);
        std::printf("%s %ju\n", file.name.c_str(), static_cast<std::uintmax_t>(std::filesystem::file_size(output)));
        std::filesystem::remove(output);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--nodwarf-baseline") == 0) {
        PrintNoDwarfBaseline(argv[2]);
        return 0;
    }
    if (argc != 1) {
        std::fputs("usage: packer [--nodwarf-baseline PACKER]\n", stderr);
        return 2;
    }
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
            packer::LoaderFor(pe32Plus ? packer::kMachineAmd64 : packer::kMachineI386, packer::Method::Nrv2b).block.size();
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
    PrintInputSet();
    Print("worst_size_ratio", worstSizeRatio);
    Print("worst_time_ratio", worstTimeRatio);
    Print("size_ratio_goal", kSizeRatioGoal);
    std::printf("size_ratio_within_goal: %s\n", worstSizeRatio <= kSizeRatioGoal ? "yes" : "no");
    Print("loader_bytes_goal", static_cast<double>(kLoaderGoalBytes));
    std::printf("loader_within_goal: %s\n", largestLoader <= kLoaderGoalBytes ? "yes" : "no");
    return 0;
}
