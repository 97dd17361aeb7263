// The packer's unpacker and test (-d, and -t with the loader's own checks) on any bytes, packed
// PE files and the earlier container alike, their checksums made right first: damaged or lying
// files must be refused as damage, never read or written out of bounds, within libFuzzer's
// memory limits, and whatever is accepted must come back at exactly the size that -l lists.

#include <cstddef>
#include <cstdint>

#include "resealed_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    FuzzCheck::CheckResealed(Data, Size, [](packer::ByteView packed) {
        const packer::Unpacked unpacked = packer::Test(packed);
        FuzzCheck::Require(unpacked.original.size() == packer::Describe(packed).originalSize);
    });
    return 0;
}
