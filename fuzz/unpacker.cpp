// The packer's unpacker on any bytes, packed PE files and the earlier container alike: damaged
// or hostile files must be refused with an error, never read or written out of bounds, and
// whatever is accepted must come back at exactly the size the file claims.

#include <cstddef>
#include <cstdint>

#include "container.h"
#include "fuzz_check.h"
#include "packed_pe.h"
#include "packer.h"

namespace {

using FuzzCheck::Require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const packer::ByteView packed(Data, Size);
    try {
        const packer::Unpacked unpacked = packer::Unpack(packed);
        const std::uint32_t claimed = packer::HasContainerSignature(packed)
                                          ? packer::DecodeContainer(packed).info.originalSize
                                          : packer::FindPackInfo(packed).value().originalSize;
        Require(unpacked.original.size() == claimed);
    } catch (const packer::PackerError&) {
    }
    return 0;
}
