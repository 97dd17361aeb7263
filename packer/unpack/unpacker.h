#pragma once

#include "base/bytes.h"
#include "unpack/unpacked.h"

// Unpacking, testing and listing, for PE files this packer made and the container earlier
// versions wrote.
namespace packer {

// Restores the original bytes of a packed PE file, or of the container that earlier versions
// wrote; the size and the CRC-32 must match what the packed file says.
Unpacked Unpack(ByteView packed);

// What -t does: unpacks as Unpack does and, for a file of today's format, runs the loader's own
// checks and decoders on it as the system would map it; "ok" means the file will start.
Unpacked Test(ByteView packed);

// Checks the headers and their checksums; throws PackerError for anything this packer did
// not make.
Listing Describe(ByteView packed);

}  // namespace packer
