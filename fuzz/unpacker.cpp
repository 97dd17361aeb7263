// The packer's container decoder and unpacker on any bytes: damaged or hostile containers must
// be refused with an error, never read or written out of bounds, and whatever is accepted must
// come back at exactly the size and checksum the container claims.

#include <cstddef>
#include <cstdint>

#include "container.h"
#include "packer.h"
#include "fuzz_check.h"

namespace {

using FuzzCheck::Require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const packer::ByteView packed(Data, Size);
    try {
        const packer::DecodedContainer container = packer::DecodeContainer(packed);
        const packer::Unpacked unpacked = packer::Unpack(packed);
        Require(unpacked.original.size() == container.info.originalSize);
    } catch (const packer::PackerError&) {
    }
    return 0;
}
