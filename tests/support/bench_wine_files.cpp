/*
 * Picks a repeatable sample of Wine's PE files for benchmarks and makes copies that Wine will
 * load. Picked lists the folder in name order through FileText::Entries, steps through it every
 * n-th name, and keeps the files under the size cap that begin with "MZ". WithoutBuiltinMarker
 * zeroes the builtin marker in a copy of a file's bytes.
 */
#include "bench_wine_files.h"

#include <algorithm>
#include <cstdlib>

#include "file_text.h"

namespace BenchWineFiles {
namespace {

std::size_t EnvironmentCount(const char* name, std::size_t fallback)
{
    const char* value = std::getenv(name);
    // atoi gives 0 for text it cannot read, so a missing, zero, negative or non-numeric value
    // falls back.
    return value && std::atoi(value) > 0 ? static_cast<std::size_t>(std::atoi(value)) : fallback;
}

}  // namespace

std::vector<std::filesystem::path> Picked(const std::string& folder)
{
    const std::size_t every = EnvironmentCount("PACKER_BENCH_WINE_EVERY", 16);
    // 4 << 20 is 4 MiB.
    const std::size_t maxBytes = EnvironmentCount("PACKER_BENCH_MAX_BYTES", 4 << 20);
    const std::vector<std::string> entries = FileText::Entries(folder);
    std::vector<std::filesystem::path> picked;
    for (std::size_t i = 0; i < entries.size(); i += every) {
        const std::filesystem::path path = std::filesystem::path(folder) / entries[i];
        // The size test comes first, so a file over the cap is never read.
        if (std::filesystem::file_size(path) <= maxBytes && FileText::Read(path.string()).starts_with("MZ"))
            picked.push_back(path);
    }
    return picked;
}

std::string WithoutBuiltinMarker(const std::filesystem::path& file)
{
    static const std::string marker = "Wine builtin DLL";
    constexpr std::size_t kDosHeaderSize = 0x40;
    std::string bytes = FileText::Read(file.string());
    // The marker counts only when it starts exactly at 0x40, the end of the DOS header.
    if (bytes.compare(kDosHeaderSize, marker.size(), marker) == 0)
        std::fill_n(bytes.begin() + kDosHeaderSize, marker.size(), '\0');
    return bytes;
}

}  // namespace BenchWineFiles
