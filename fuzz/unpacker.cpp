// The packer's unpacker and test (-d, -t: -d's checks and the loader's own) on any bytes, packed PE files and the
// earlier container alike, with every checksum before the original's made right again first, so the checks behind them
// are reached: damaged or lying files must be refused as damage (never as a fault of the
// packer's own), never read or written out of bounds, within libFuzzer's memory limits, and
// whatever is accepted must come back at exactly the size the file claims, which -l then lists.

#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "pack_header.h"
#include "packer.h"

namespace {

using FuzzCheck::Require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    packer::Bytes packed(Data, Data + Size);
    pack_header::Reseal(packed);
    try {
        const packer::Unpacked unpacked = packer::Test(packed);
        Require(unpacked.original.size() == packer::Describe(packed).originalSize);
    } catch (const packer::PackerError& error) {
        Require(error.kind() != packer::Failure::Internal);
    }
    return 0;
}
