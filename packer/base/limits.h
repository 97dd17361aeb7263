#pragma once

#include <cstdint>

// The largest inputs the packer takes, so that no header, packed or not, can ask for more
// memory than these.
namespace packer {

// A file to pack, and the original a packed file says it restores.
inline constexpr std::uint64_t kMaxOriginalSize = std::uint64_t{1} << 30;
// An image's SizeOfImage, the original's or the one a packed file restores.
inline constexpr std::uint64_t kMaxImageSize = std::uint64_t{1} << 30;
// The DLLs an import directory names and the entries of each of an export directory's tables:
// more than any real file has, few enough that reading them stays quick.
inline constexpr std::uint32_t kMaxImportedDlls = 4096;
inline constexpr std::uint32_t kMaxExportEntries = 0x10000;

}  // namespace packer
