// The packer's listing (-l), which reads a packed file's headers only, on any bytes with every
// checksum before the original's made right again first: whatever it lists lies within what
// the packer can have made of the file, and whatever it refuses is refused as damage or as not
// its own, never as a fault of the packer's, within libFuzzer's memory limits.

#include <cstddef>
#include <cstdint>

#include "container.h"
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
        const packer::Listing listing = packer::Describe(packed);
        Require(listing.packedSize == Size && listing.originalSize <= packer::kMaxOriginalSize);
    } catch (const packer::PackerError& error) {
        Require(error.kind() != packer::Failure::Internal);
    }
    return 0;
}
