// What -t costs on a packed file whose pack header lies (a size pushed to 0xF0000000, the
// checksums made right again) against what it costs on the same file as packed: the built packer
// run on Wine's notepad.exe of both machines and on a fixture of about 1 MB, each at -9 and at
// -9 --lzma. Prints, as `name: value` lines, the worst ratios of wall time and of peak resident
// memory over all files and lies, and the largest peak of any lying run in MB.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "loader/format/pack_format.h"
#include "pack_header.h"
#include "pack_options.h"
#include "packer.h"
#include "pe_builder.h"
#include "quiet_run.h"
#include "scratch_folder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

struct Cost {
    double seconds = 0;
    double peakMb = 0;
};

// The packer's -t on file: its wall time and the most memory it kept resident.
Cost TestCost(const std::string& file)
{
    const Clock::time_point start = Clock::now();
    const pid_t child = StartQuietly({UPX_PATH, "-t", "-q", file});
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child)
        throw std::runtime_error("the packer did not run");
    return {std::chrono::duration<double>(Clock::now() - start).count(), usage.ru_maxrss / 1024.0};
}

std::vector<Bytes> Originals()
{
    std::vector<Bytes> originals{pe_fixture::BuildLargePe(false, 0x100000).bytes,
                                 pe_fixture::BuildLargePe(true, 0x100000).bytes};
    for (const char* path : {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/notepad.exe",
                             "/usr/lib/i386-linux-gnu/wine/i386-windows/notepad.exe"})
        if (std::filesystem::exists(path))
            originals.push_back(pe_fixture::ReadBytes(path));
    return originals;
}

}  // namespace

int main()
{
    const std::size_t lies[] = {offsetof(PackInfo, originalSize),  offsetof(PackInfo, residueOutSize),
                                offsetof(PackInfo, streamOutSize), offsetof(PackInfo, imageSize),
                                offsetof(PackInfo, exceptionSize), offsetof(PackInfo, restoreCount)};
    const ScratchFolder folder;
    const std::string file = folder.File("packed.exe");
    double worstTime = 0;
    double worstPeak = 0;
    double largestPeak = 0;
    std::size_t runs = 0;
    for (const Bytes& original : Originals())
        for (const bool lzma : {false, true}) {
            const Bytes packed = packer::Pack(original, MethodAndLevel(packer::Method::Nrv2b, 9, lzma)).bytes;
            pe_fixture::WriteBytes(file, packed);
            const Cost honest = TestCost(file);
            for (const std::size_t field : lies) {
                Bytes lying = packed;
                pack_header::SetU32(lying, field, 0xF0000000);
                pack_header::Reseal(lying);
                pe_fixture::WriteBytes(file, lying);
                const Cost cost = TestCost(file);
                worstTime = std::max(worstTime, cost.seconds / honest.seconds);
                worstPeak = std::max(worstPeak, cost.peakMb / honest.peakMb);
                largestPeak = std::max(largestPeak, cost.peakMb);
                ++runs;
            }
        }
    std::printf("hostile_runs: %zu\n", runs);
    std::printf("hostile_time_ratio_worst: %.3g\n", worstTime);
    std::printf("hostile_peak_ratio_worst: %.3g\n", worstPeak);
    std::printf("hostile_peak_mb_largest: %.3g\n", largestPeak);
    return 0;
}
