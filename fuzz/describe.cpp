// The packer's listing (-l), which reads a packed file's headers only, on any bytes with their
// checksums made right first: whatever it lists lies within what the packer can have made of
// the file, whatever it refuses is refused as damage or as not its own, within libFuzzer's
// memory limits.

#include <cstddef>
#include <cstdint>

#include "resealed_input.h"
#include "unpack/container.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    FuzzCheck::CheckResealed(Data, Size, [Size](packer::ByteView packed) {
        const packer::Listing listing = packer::Describe(packed);
        FuzzCheck::Require(listing.packedSize == Size && listing.originalSize <= packer::kMaxOriginalSize);
    });
    return 0;
}
