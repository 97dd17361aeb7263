#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

// Where a packed file keeps its pack header, and a header field changed as a damaged or
// lying file would have it, with the header's own checksum made to match again.
namespace pack_header {

// The file offset of the pack header: the start of the section holding the entry point.
std::size_t Offset(packer::ByteView packed);

void SetByte(packer::Bytes& packed, std::size_t fieldOffset, std::uint8_t value);
void SetU32(packer::Bytes& packed, std::size_t fieldOffset, std::uint32_t value);

// Every checksum the unpacker reads before the original's own made right again, as anyone who
// crafts a file can: in a packed PE file the image stream's, the restore table's (over the bytes
// it names as they read once the image is decoded) and the pack header's; in the earlier
// container its stream's and its header's. Anything else is left as it is; throws PackerError for
// a file of today's format that cannot be sealed, which the unpacker refuses as well.
void Reseal(packer::Bytes& packed);

}  // namespace pack_header
