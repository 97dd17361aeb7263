#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Wine's own PE files as the benchmarks take them, so that each measures the same files.
namespace BenchWineFiles {

// Every PACKER_BENCH_WINE_EVERY-th file of a folder of Wine's PE files (16 unless set; 1 for
// all), in name order, so that every run picks the same ones, and of those the PE files of at
// most PACKER_BENCH_MAX_BYTES (4 MiB unless set).
std::vector<std::filesystem::path> Picked(const std::string& folder);

// A copy of a file with the marker after its DOS header zeroed: Wine's loader takes a file with
// it for one of its builtins and would not load the copy.
std::string WithoutBuiltinMarker(const std::filesystem::path& file);

}  // namespace BenchWineFiles
