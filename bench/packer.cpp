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
// is DWARF. In both views, each file at -9 --lzma and --best --lzma beside NRV at -9 and
// --best: LZMA's image stream against `xz --format=raw --x86 --lzma1=preset=9e` of the memory
// image, and the whole file and its compressed part (image stream and residue) against
// `xz --x86 --lzma2=preset=9e` of the original, with the share that stays raw. Prints one
// `name: value` per line; `packer --largest` only the set's largest files against xz.
// `packer --nodwarf-baseline PACKER` prints
// instead the sizes the packer given makes of the stripped Wine files, the lines of
// baseline_sizes_nodwarf.txt.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <ucl/ucl.h>

#include "bench_wine_files.h"
#include "file_text.h"
#include "pack/loader_image.h"
#include "packer.h"
#include "pe/memory_image.h"
#include "pe/pe_reader.h"
#include "pe_builder.h"
#include "quiet_run.h"
#include "scratch_folder.h"
#include "unpack/unpack_pe.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
constexpr double kSizeRatioGoal = 1.01;  // the packed file against raw stream + loader + kept bytes
constexpr std::size_t kLoaderGoalBytes = 4096;
constexpr std::size_t kLzmaLoaderGoalBytes = 6144;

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
    const Bytes packed = packer::Pack(input, options).bytes;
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
    const std::size_t loader =
        packer::LoaderFor(packer::ReadPeLayout(input).machine, packer::Method::Nrv2b).block.size();
    Print(name + "_input_bytes", static_cast<double>(input.size()));
    Print(name + "_libucl_bytes", static_cast<double>(RawLibucl(input, false, 10).bytes));
    for (const OptionSetting& setting : kOptionSettings) {
        const std::string row = name + "_" + setting.name;
        packer::PackOptions options;
        options.level = 10;
        options.keepIcons = setting.keepIcons;
        options.keepExports = setting.keepExports;
        try {
            const Bytes packed = packer::Pack(input, options).bytes;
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

// The bench takes every 16th of Wine's files up to 4 MiB unless told otherwise
// (bench_wine_files.h).
void AddWineFiles(const std::string& scratch, InputSet& set)
{
    const WineFolder folders[] = {{"i386", WINE_PE_DIR_I386, MINGW_I686_STRIP},
                                  {"x86_64", WINE_PE_DIR, MINGW_X86_64_STRIP}};
    for (const auto& [machine, folder, strip] : folders)
        for (const std::filesystem::path& path : BenchWineFiles::Picked(folder)) {
            const std::string group = std::string("wine_") + machine;
            const std::string copy = group + "_" + path.filename().string();
            const InputFile input{FigureName(group, path.filename().string()), scratch + "/" + copy};
            FileText::Write(input.path, BenchWineFiles::WithoutBuiltinMarker(path));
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
    const MingwRuntime runtimes[] = {{"i686", MINGW_I686_RUNTIME, "/usr/i686-w64-mingw32/lib", MINGW_I686_STRIP},
                                     {"x86_64", MINGW_X86_64_RUNTIME, "/usr/x86_64-w64-mingw32/lib",
                                      MINGW_X86_64_STRIP}};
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

struct PackedFile {
    std::optional<Bytes> bytes;  // none: refused
    std::string refusal;
    double milliseconds = 0;
    std::size_t SizeOr(std::size_t refused) const { return bytes ? bytes->size() : refused; }
    std::size_t StreamSize() const { return bytes ? packer::FindPackInfo(*bytes).value().streamSize : 0; }
    // The image stream and the residue: what is compressed, beside what the file keeps raw.
    std::size_t CompressedSize() const
    {
        if (!bytes)
            return 0;
        const PackInfo info = packer::FindPackInfo(*bytes).value();
        return std::size_t{info.streamSize} + info.residueSize;
    }
};

PackedFile PackTimed(const Bytes& input, packer::Method method, int level)
{
    packer::PackOptions options;
    options.method = method;
    options.level = level;
    PackedFile packed;
    const Clock::time_point start = Clock::now();
    try {
        packed.bytes = packer::Pack(input, options).bytes;
    } catch (const packer::PackerError& error) {
        packed.refusal = error.what();
    }
    packed.milliseconds = MillisecondsSince(start);
    return packed;
}

// What xz makes of data with switches: its file format's or --format=raw.
std::size_t XzBytes(const Bytes& data, const std::string& scratch, std::vector<std::string> switches)
{
    const std::string path = scratch + "/image.bin";
    pe_fixture::WriteBytes(path, data);
    std::vector<std::string> command{"/usr/bin/xz"};
    command.insert(command.end(), switches.begin(), switches.end());
    command.insert(command.end(), {"-T1", "-k", "-f", "--suffix=.xz", path});
    if (RunQuietly(command) != 0)
        throw std::runtime_error("xz failed");
    const std::size_t size = static_cast<std::size_t>(std::filesystem::file_size(path + ".xz"));
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".xz");
    return size;
}

const std::vector<std::string> kXzExtreme{"-9e"};
// xz's own branch filter over every byte, then raw LZMA1 as our image stream holds it.
const std::vector<std::string> kXzRawX86{"--format=raw", "--x86", "--lzma1=preset=9e"};
const std::vector<std::string> kXzFileX86{"--x86", "--lzma2=preset=9e"};

// The memory image's references: libucl's NRV2B stream at level 9 and xz's; returns the size of
// xz's raw LZMA1 stream with its branch filter, 0 when the image cannot be read.
std::size_t PrintImageReferences(const std::string& name, const Bytes& input, const std::string& scratch)
{
    try {
        const Bytes image = packer::MemoryImage(input, packer::ReadPeLayout(input));
        const std::size_t xzRawX86 = XzBytes(image, scratch, kXzRawX86);
        Print(name + "_image_bytes", static_cast<double>(image.size()));
        Print(name + "_image_nrv2b9_bytes", static_cast<double>(RawLibucl(image, false, 9).bytes));
        Print(name + "_image_xz9e_bytes", static_cast<double>(XzBytes(image, scratch, kXzExtreme)));
        Print(name + "_image_xz_raw_x86_bytes", static_cast<double>(xzRawX86));
        return xzRawX86;
    } catch (const packer::PackerError& error) {
        std::printf("%s_image: unreadable (%s)\n", name.c_str(), error.what());
        return 0;
    }
}

// One file's packed sizes (a refused file counts with its own size) and its references.
struct SetEntry {
    std::size_t input = 0;
    std::size_t before = 0;
    std::size_t now = 0;              // -9
    std::size_t nrvBest = 0;          // --best
    std::size_t lzma9 = 0;            // -9 --lzma
    std::size_t lzmaBest = 0;         // --best --lzma
    bool lzma9IsLzma = false;         // LZMA's file was the smaller at -9
    std::size_t lzma9Stream = 0;      // LZMA's image stream at -9; 0 when LZMA refused the file
    std::size_t lzmaBestStream = 0;   // and at --best
    std::size_t lzma9Compressed = 0;  // LZMA's image stream and residue at -9; 0 when refused
    std::size_t xzRawImage = 0;       // xz --format=raw --x86 of the memory image; 0 when unreadable
    std::size_t xzFile = 0;           // xz --x86 --lzma2 of the file
    bool nrvLeftOut = false;          // -9 --lzma kept LZMA's file where the NRV method's was smaller
};

// Prints the file's input size, its packed size at -9 and the size recorded before.
SetEntry MeasureLevel9(const std::string& name, const Bytes& input, const std::map<std::string, std::string>& baseline,
                       double& milliseconds)
{
    Print(name + "_input_bytes", static_cast<double>(input.size()));
    const PackedFile packed = PackTimed(input, packer::Method::Nrv2b, 9);
    milliseconds = packed.milliseconds;
    if (packed.bytes)
        Print(name + "_packed9_bytes", static_cast<double>(packed.bytes->size()));
    else
        std::printf("%s_packed9: refused (%s)\n", name.c_str(), packed.refusal.c_str());
    const auto recorded = baseline.find(name);
    const bool refusedBefore = recorded == baseline.end() || recorded->second == "refused";
    std::printf("%s_before_now: %s / %s\n", name.c_str(),
                recorded == baseline.end() ? "none" : recorded->second.c_str(),
                packed.bytes ? std::to_string(packed.bytes->size()).c_str() : "refused");
    SetEntry entry;
    entry.input = input.size();
    entry.before = refusedBefore ? input.size() : std::stoul(recorded->second);
    entry.now = packed.SizeOr(input.size());
    return entry;
}

// -9 --lzma leaves the NRV method's own level out where LZMA's lead over its level-1 file is
// sure; where the NRV method's file is the smaller, it must have been packed and kept.
bool NrvLeftOut(const Bytes& input, const PackedFile& lzma9, std::size_t nrv9)
{
    if (!lzma9.bytes || lzma9.bytes->size() < nrv9 || nrv9 >= input.size())
        return false;
    packer::PackOptions options;
    options.level = 9;
    options.lzma = true;
    return packer::Pack(input, options).bytes.size() != nrv9;
}

// --lzma packs the file with the NRV method and with LZMA and keeps the smaller (the packer's
// tests hold it to exactly that), so LZMA alone is packed here beside the NRV figures, and
// --lzma's time is the sum of both.
void MeasureLzma(const std::string& name, const Bytes& input, double nrv9Milliseconds, const PackedFile& nrvBest,
                 SetEntry& entry)
{
    const PackedFile lzma9 = PackTimed(input, packer::Method::Lzma, 9);
    const PackedFile lzmaBest = PackTimed(input, packer::Method::Lzma, packer::kMaxLevel);
    entry.nrvBest = nrvBest.SizeOr(input.size());
    entry.lzma9 = std::min(entry.now, lzma9.SizeOr(input.size()));
    entry.lzmaBest = std::min(entry.nrvBest, lzmaBest.SizeOr(input.size()));
    entry.lzma9IsLzma = lzma9.SizeOr(input.size()) < entry.now;
    entry.lzma9Stream = lzma9.StreamSize();
    entry.lzmaBestStream = lzmaBest.StreamSize();
    entry.lzma9Compressed = lzma9.CompressedSize();
    entry.nrvLeftOut = NrvLeftOut(input, lzma9, entry.now);
    Print(name + "_best_bytes", static_cast<double>(entry.nrvBest));
    Print(name + "_lzma9_bytes", static_cast<double>(entry.lzma9));
    std::printf("%s_lzma9_method: %s\n", name.c_str(), entry.lzma9IsLzma ? "LZMA" : "NRV2B");
    Print(name + "_lzmabest_bytes", static_cast<double>(entry.lzmaBest));
    Print(name + "_lzma9_stream_bytes", static_cast<double>(entry.lzma9Stream));
    Print(name + "_lzmabest_stream_bytes", static_cast<double>(entry.lzmaBestStream));
    Print(name + "_lzma9_ms", nrv9Milliseconds + lzma9.milliseconds);
    Print(name + "_lzmabest_ms", nrvBest.milliseconds + lzmaBest.milliseconds);
}

// The figures of -9 and --best with each method, the memory image's references and xz's file.
SetEntry MeasureSetFile(const InputFile& file, const std::map<std::string, std::string>& baseline,
                        const std::string& scratch)
{
    const Bytes input = pe_fixture::ReadBytes(file.path);
    double level9Ms = 0;
    SetEntry entry = MeasureLevel9(file.name, input, baseline, level9Ms);
    const PackedFile best = PackTimed(input, packer::Method::Nrv2b, packer::kMaxLevel);
    Print(file.name + "_level9_ms", level9Ms);
    Print(file.name + "_best_ms", best.milliseconds);
    MeasureLzma(file.name, input, level9Ms, best, entry);
    entry.xzRawImage = PrintImageReferences(file.name, input, scratch);
    entry.xzFile = XzBytes(input, scratch, kXzFileX86);
    Print(file.name + "_xz_x86_bytes", static_cast<double>(entry.xzFile));
    return entry;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::size_t Total(const std::vector<SetEntry>& entries, std::size_t SetEntry::*field)
{
    std::size_t total = 0;
    for (const SetEntry& entry : entries)
        total += entry.*field;
    return total;
}

double Ratio(std::size_t a, std::size_t b)
{
    return static_cast<double>(a) / static_cast<double>(b);
}

// "set_files", "nodwarf_set_files" ...
void PrintSetFigures(const std::string& prefix, const std::vector<SetEntry>& entries)
{
    std::vector<double> ratios;
    std::size_t larger = 0;
    for (const SetEntry& entry : entries) {
        ratios.push_back(Ratio(entry.now, entry.before));
        larger += entry.now > entry.before ? 1 : 0;
    }
    const std::size_t nowBytes = Total(entries, &SetEntry::now);
    const std::size_t beforeBytes = Total(entries, &SetEntry::before);
    Print(prefix + "set_files", static_cast<double>(entries.size()));
    Print(prefix + "set_input_bytes", static_cast<double>(Total(entries, &SetEntry::input)));
    Print(prefix + "set_before_bytes", static_cast<double>(beforeBytes));
    Print(prefix + "set_packed9_bytes", static_cast<double>(nowBytes));
    Print(prefix + "set_packed9_against_before", Ratio(nowBytes, beforeBytes));
    Print(prefix + "set_median_file_against_before", Median(ratios));
    Print(prefix + "set_files_larger_than_before", static_cast<double>(larger));
}

// An LZMA level's image streams against xz's raw stream of the same memory image, file by file
// and in total, over the files both have a stream for.
void PrintStreamsAgainstXz(const std::string& prefix, const std::vector<SetEntry>& entries,
                           std::size_t SetEntry::*stream)
{
    std::size_t ours = 0;
    std::size_t xz = 0;
    std::size_t larger = 0;
    double worst = 0;
    for (const SetEntry& entry : entries) {
        if (entry.*stream == 0 || entry.xzRawImage == 0)
            continue;
        ours += entry.*stream;
        xz += entry.xzRawImage;
        larger += entry.*stream > entry.xzRawImage ? 1 : 0;
        worst = std::max(worst, Ratio(entry.*stream, entry.xzRawImage));
    }
    Print(prefix + "streams_against_xz_raw_x86", Ratio(ours, xz));
    Print(prefix + "streams_larger_than_xz_raw_x86", static_cast<double>(larger));
    Print(prefix + "worst_stream_against_xz_raw_x86", worst);
}

// Whole files of one level against xz --x86 of the original: the median file and the sum.
void PrintFilesAgainstXz(const std::string& prefix, const std::vector<SetEntry>& entries, std::size_t SetEntry::*packed)
{
    std::vector<double> ratios;
    for (const SetEntry& entry : entries)
        ratios.push_back(Ratio(entry.*packed, entry.xzFile));
    Print(prefix + "median_file_against_xz_x86", Median(ratios));
    Print(prefix + "sum_against_xz_x86", Ratio(Total(entries, packed), Total(entries, &SetEntry::xzFile)));
}

// What LZMA compresses of each file (image stream and residue) against xz of the whole file, and
// the share of the packed file that stays raw (headers, loader, imports, exports, kept
// resources, alignment): where the whole file's ratio to xz comes from.
void PrintCompressedAgainstXz(const std::string& prefix, const std::vector<SetEntry>& entries)
{
    std::vector<double> compressed;
    std::vector<double> rawShare;
    for (const SetEntry& entry : entries) {
        if (entry.lzma9Compressed == 0 || !entry.lzma9IsLzma)
            continue;
        compressed.push_back(Ratio(entry.lzma9Compressed, entry.xzFile));
        rawShare.push_back(1 - Ratio(entry.lzma9Compressed, entry.lzma9));
    }
    Print(prefix + "median_compressed_against_xz_x86", Median(compressed));
    Print(prefix + "median_raw_share", Median(rawShare));
}

// -9 --lzma and --best --lzma beside NRV at -9 and --best, and each against xz.
void PrintLzmaSetFigures(const std::string& prefix, const std::vector<SetEntry>& entries)
{
    std::size_t larger9 = 0;
    std::size_t largerBest = 0;
    std::size_t lzmaFiles = 0;
    std::size_t nrvLeftOut = 0;
    for (const SetEntry& entry : entries) {
        nrvLeftOut += entry.nrvLeftOut ? 1 : 0;
        larger9 += entry.lzma9 > entry.now ? 1 : 0;
        largerBest += entry.lzmaBest > entry.nrvBest ? 1 : 0;
        lzmaFiles += entry.lzma9IsLzma ? 1 : 0;
    }
    const std::size_t nrv9 = Total(entries, &SetEntry::now);
    const std::size_t lzma9 = Total(entries, &SetEntry::lzma9);
    const std::size_t lzmaBest = Total(entries, &SetEntry::lzmaBest);
    Print(prefix + "set_best_bytes", static_cast<double>(Total(entries, &SetEntry::nrvBest)));
    Print(prefix + "set_lzma9_bytes", static_cast<double>(lzma9));
    Print(prefix + "set_lzmabest_bytes", static_cast<double>(lzmaBest));
    Print(prefix + "set_lzma9_against_nrv9", Ratio(lzma9, nrv9));
    Print(prefix + "set_lzmabest_against_nrv9", Ratio(lzmaBest, nrv9));
    Print(prefix + "set_lzmabest_against_lzma9", Ratio(lzmaBest, lzma9));
    Print(prefix + "set_lzma9_files_packed_lzma", static_cast<double>(lzmaFiles));
    Print(prefix + "set_lzma9_files_larger_than_nrv9", static_cast<double>(larger9));
    Print(prefix + "set_lzmabest_files_larger_than_nrvbest", static_cast<double>(largerBest));
    Print(prefix + "set_lzma9_files_nrv_left_out_wrongly", static_cast<double>(nrvLeftOut));
    PrintStreamsAgainstXz(prefix + "set_lzma9_", entries, &SetEntry::lzma9Stream);
    PrintStreamsAgainstXz(prefix + "set_lzmabest_", entries, &SetEntry::lzmaBestStream);
    PrintFilesAgainstXz(prefix + "set_nrv9_", entries, &SetEntry::now);
    PrintFilesAgainstXz(prefix + "set_lzma9_", entries, &SetEntry::lzma9);
    PrintFilesAgainstXz(prefix + "set_lzmabest_", entries, &SetEntry::lzmaBest);
    PrintCompressedAgainstXz(prefix + "set_lzma9_", entries);
}

std::vector<SetEntry> Joined(std::vector<SetEntry> first, const std::vector<SetEntry>& rest)
{
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

// --- the set's largest files against xz, by CPU and wall time -----------------------------

constexpr std::size_t kLargestFiles = 5;
constexpr double kLzma9CpuGoal = 1.5;     // -9 --lzma against xz --x86 --lzma2=preset=9e
constexpr double kLzma9WallGoal = 1.0;    // on a machine of 4 cores or more
constexpr double kLzma9SizeGoal = 1.003;  // against -9 --lzma of the packer before
constexpr double kLzmaBestCpuGoal = 4.0;  // --best --lzma against -9 --lzma
constexpr unsigned kWallGoalCores = 4;

struct Timed {
    double cpuSeconds = 0;  // the child's user and system time, all its threads
    double wallSeconds = 0;
    std::size_t bytes = 0;  // what it wrote
};

// Runs a program (standard output and error to /dev/null) and times it; output: the file whose
// size it reports, removed after.
Timed RunTimed(const std::vector<std::string>& command, const std::string& output)
{
    const Clock::time_point start = Clock::now();
    const pid_t pid = StartQuietly(command);
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(command.front() + " failed on " + command.back());
    const double wall = MillisecondsSince(start) / 1000;
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    const std::size_t bytes = static_cast<std::size_t>(std::filesystem::file_size(output));
    std::filesystem::remove(output);
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), wall, bytes};
}

Timed PackerTimed(const std::string& packer, std::vector<std::string> switches, const InputFile& file,
                  const std::string& scratch)
{
    const std::string output = scratch + "/timed.exe";
    switches.insert(switches.begin(), packer);
    switches.insert(switches.end(), {"-o", output, file.path});
    return RunTimed(switches, output);
}

Timed XzTimed(const InputFile& file, const std::string& scratch)
{
    const std::string output = scratch + "/timed.xz";
    return RunTimed({"/bin/sh", "-c", "exec /usr/bin/xz -T1 --x86 --lzma2=preset=9e -c \"$0\" > \"$1\"", file.path,
                     output},
                    output);
}

std::vector<InputFile> LargestFiles(const InputSet& set)
{
    std::vector<InputFile> files = set.wine;
    files.insert(files.end(), set.rest.begin(), set.rest.end());
    std::stable_sort(files.begin(), files.end(), [](const InputFile& a, const InputFile& b) {
        return std::filesystem::file_size(a.path) > std::filesystem::file_size(b.path);
    });
    files.resize(std::min(files.size(), kLargestFiles));
    return files;
}

// The worst of each ratio over the largest files.
struct Worst {
    double lzma9Cpu = 0;
    double lzma9Wall = 0;
    double lzma9Size = 0;
    double bestCpu = 0;
    double bestSize = 0;
};

void PrintTimed(const std::string& name, const Timed& timed)
{
    Print(name + "_cpu_s", timed.cpuSeconds);
    Print(name + "_wall_s", timed.wallSeconds);
    Print(name + "_bytes", static_cast<double>(timed.bytes));
}

// One file's packer runs (threads as the command line's default: one per core) and xz's, the
// ratios against xz and -9 --lzma against the size the packer before made (lzma9_before);
// the first (the largest) also as the rows of the table of the four.
void MeasureAgainstXz(const InputFile& file, const std::map<std::string, std::string>& before,
                      const std::string& scratch, bool table, Worst& worst)
{
    const std::string name = "largest_" + file.name;
    const Timed xz = XzTimed(file, scratch);
    const Timed nrv9 = PackerTimed(UPX_PATH, {"-9"}, file, scratch);
    const Timed lzma9 = PackerTimed(UPX_PATH, {"-9", "--lzma"}, file, scratch);
    const Timed lzmaBest = PackerTimed(UPX_PATH, {"--best", "--lzma"}, file, scratch);
    for (const auto& [run, timed] : {std::pair{"xz", xz}, {"nrv9", nrv9}, {"lzma9", lzma9}, {"lzmabest", lzmaBest}})
        PrintTimed(name + "_" + run, timed);
    const auto recorded = before.find(file.name);
    const double lzma9Before = recorded == before.end() ? 0 : std::stod(recorded->second);
    const double ratios[] = {lzma9.cpuSeconds / xz.cpuSeconds, lzma9.wallSeconds / xz.wallSeconds,
                             lzma9Before == 0 ? 0 : static_cast<double>(lzma9.bytes) / lzma9Before,
                             lzmaBest.cpuSeconds / lzma9.cpuSeconds, Ratio(lzmaBest.bytes, lzma9.bytes)};
    Print(name + "_lzma9_cpu_against_xz", ratios[0]);
    Print(name + "_lzma9_wall_against_xz", ratios[1]);
    Print(name + "_lzma9_size_against_before", ratios[2]);
    Print(name + "_lzmabest_cpu_against_lzma9", ratios[3]);
    Print(name + "_lzmabest_size_against_lzma9", ratios[4]);
    Print(name + "_lzmabest_cpu_against_xz", lzmaBest.cpuSeconds / xz.cpuSeconds);
    Print(name + "_lzmabest_wall_against_xz", lzmaBest.wallSeconds / xz.wallSeconds);
    worst = {std::max(worst.lzma9Cpu, ratios[0]), std::max(worst.lzma9Wall, ratios[1]),
             std::max(worst.lzma9Size, ratios[2]), std::max(worst.bestCpu, ratios[3]),
             std::max(worst.bestSize, ratios[4])};
    if (!table)
        return;
    std::printf("table_file: %s (%zu bytes)\n", file.name.c_str(),
                static_cast<std::size_t>(std::filesystem::file_size(file.path)));
    const std::pair<const char*, Timed> rows[] = {{"packer `-9`", nrv9},
                                                  {"packer `-9 --lzma`", lzma9},
                                                  {"packer `--best --lzma`", lzmaBest},
                                                  {"`xz --x86 --lzma2=preset=9e`", xz}};
    int number = 0;
    for (const auto& [row, timed] : rows)
        std::printf("table_row_%d: %s | %.1f | %zu\n", ++number, row, timed.cpuSeconds, timed.bytes);
}

// The machine the times were taken on: its cores and how busy it was (the load average, which
// counts the other programs running beside the bench).
void PrintMachine()
{
    Print("machine_cores", std::thread::hardware_concurrency());
    std::istringstream load(FileText::Read("/proc/loadavg"));
    double minute = 0;
    load >> minute;
    Print("machine_load_average_1min", minute);
}

// The set's five largest files: -9 --lzma against xz in CPU and wall time and against the packer
// before in size, --best --lzma against -9 --lzma; the worst of each against its goal (the wall
// time's on a machine of 4 cores or more).
void PrintLargestAgainstXz(const InputSet& set, const std::string& scratch)
{
    const std::map<std::string, std::string> before = BaselineSizes({BASELINE_LZMA9_SIZES});
    PrintMachine();
    Worst worst;
    bool first = true;
    for (const InputFile& file : LargestFiles(set)) {
        MeasureAgainstXz(file, before, scratch, first, worst);
        first = false;
    }
    PrintMachine();
    const bool enoughCores = std::thread::hardware_concurrency() >= kWallGoalCores;
    Print("largest_worst_lzma9_cpu_against_xz", worst.lzma9Cpu);
    Print("largest_worst_lzma9_wall_against_xz", worst.lzma9Wall);
    Print("largest_worst_lzma9_size_against_before", worst.lzma9Size);
    Print("largest_worst_lzmabest_cpu_against_lzma9", worst.bestCpu);
    Print("largest_worst_lzmabest_size_against_lzma9", worst.bestSize);
    const bool within = worst.lzma9Cpu <= kLzma9CpuGoal && worst.lzma9Size <= kLzma9SizeGoal &&
                        worst.bestCpu <= kLzmaBestCpuGoal && worst.bestSize <= 1 &&
                        (!enoughCores || worst.lzma9Wall <= kLzma9WallGoal);
    std::printf("largest_within_goals: %s\n", within ? "yes" : "no");
}

// The set as shipped, then its view without DWARF: the stripped Wine files with the rest of the
// set's figures.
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
    for (const InputFile& file : set.wineStripped)
        wineStripped.push_back(MeasureSetFile(file, baseline, scratch.Path()));
    const std::vector<SetEntry> shipped = Joined(wine, rest);
    const std::vector<SetEntry> stripped = Joined(wineStripped, rest);
    PrintSetFigures("", shipped);
    PrintSetFigures(kNoDwarf, stripped);
    PrintLzmaSetFigures("", shipped);
    PrintLzmaSetFigures(kNoDwarf, stripped);
    Print("wine_dwarf_share_of_packed9", 1 - Ratio(Total(wineStripped, &SetEntry::now), Total(wine, &SetEntry::now)));
    PrintLargestAgainstXz(set, scratch.Path());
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

// The lines of baseline_lzma9_sizes.txt: the set's largest files packed at -9 --lzma by the
// packer given, one built at the commit the sizes stand for.
void PrintLzma9Baseline(const std::string& packer)
{
    const ScratchFolder scratch;
    const InputSet set = BuildInputSet(scratch.Path());
    for (const InputFile& file : LargestFiles(set))
        std::printf("%s %zu\n", file.name.c_str(), PackerTimed(packer, {"-9", "--lzma"}, file, scratch.Path()).bytes);
}

// `packer --largest`: the set's largest files against xz alone, the rest of the set's figures
// left as they were measured before (bench_part tells scripts/figures so).
void PrintLargestOnly()
{
    const ScratchFolder scratch;
    std::printf("bench_part: largest\n");
    PrintLargestAgainstXz(BuildInputSet(scratch.Path()), scratch.Path());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--largest") == 0) {
        PrintLargestOnly();
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--nodwarf-baseline") == 0) {
        PrintNoDwarfBaseline(argv[2]);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--lzma9-baseline") == 0) {
        PrintLzma9Baseline(argv[2]);
        return 0;
    }
    if (argc != 1) {
        std::fputs("usage: packer [--largest | --nodwarf-baseline PACKER | --lzma9-baseline PACKER]\n", stderr);
        return 2;
    }
    if (ucl_init() != UCL_E_OK)
        return 1;
    char pattern[] = "/tmp/packer_bench_XXXXXX";
    const std::string folder = mkdtemp(pattern);
    double worstSizeRatio = 0;
    double worstTimeRatio = 0;
    std::size_t largestLoader = 0;
    std::size_t largestLzmaLoader = 0;
    for (bool pe32Plus : {false, true}) {
        const Bytes input = pe_fixture::BuildLargePe(pe32Plus, 1 << 20).bytes;
        pe_fixture::WriteBytes(folder + "/input.exe", input);
        const std::string kind = pe32Plus ? "pe32plus" : "pe32";
        const std::uint16_t machine = pe32Plus ? packer::kMachineAmd64 : packer::kMachineI386;
        const std::size_t loader = packer::LoaderFor(machine, packer::Method::Nrv2b).block.size();
        const std::size_t lzmaLoader = packer::LoaderFor(machine, packer::Method::Lzma).block.size();
        largestLoader = std::max(largestLoader, loader);
        largestLzmaLoader = std::max(largestLzmaLoader, lzmaLoader);
        Print(kind + "_input_bytes", static_cast<double>(input.size()));
        Print(kind + "_loader_bytes", static_cast<double>(loader));
        Print(kind + "_lzma_loader_bytes", static_cast<double>(lzmaLoader));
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
    Print("lzma_loader_bytes_goal", static_cast<double>(kLzmaLoaderGoalBytes));
    std::printf("lzma_loader_within_goal: %s\n", largestLzmaLoader <= kLzmaLoaderGoalBytes ? "yes" : "no");
    return 0;
}
