#pragma once

#include <optional>

#include "base/bytes.h"
#include "loader/format/pack_format.h"
#include "unpack/unpacked.h"

// Reading a PE file this packer made: the pack header, the streams, the restore table, the original.
namespace packer {

// The pack header of a PE file this packer made (its checksum not yet checked); none for
// any other file.
std::optional<PackInfo> FindPackInfo(ByteView file);

// True when file is a PE file this packer made.
bool IsPackedPe(ByteView file);

// The original file, byte for byte; throws PackerError for anything this packer did not make.
Unpacked UnpackPe(ByteView packed);

// As UnpackPe, and the loader's own checks and decoders run on the file as the system maps it.
Unpacked TestPe(ByteView packed);

// The pack header's account of the file; throws PackerError as UnpackPe does for a header
// that is not sound.
Listing DescribePe(ByteView packed);

}  // namespace packer
