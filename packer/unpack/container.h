#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/limits.h"
#include "codec/codec.h"
#include "loader/format/pack_format.h"

// The container earlier versions of the packer wrote, which -d still reads: a header, a table
// of regions that cut the original into stored and compressed runs, the stored runs verbatim,
// then one compressed stream holding all the compressed runs end to end. docs/packer-format.md
// describes the layout byte by byte.
namespace packer {

enum class RegionKind : std::uint32_t { Compressed = 0, Stored = 1 };

struct Region {
    RegionKind kind = RegionKind::Compressed;
    std::uint32_t size = 0;
    bool operator==(const Region&) const = default;
};

struct ContainerInfo {
    std::uint32_t originalSize = 0;
    std::uint32_t originalCrc = 0;
    Method method = Method::Nrv2b;
    std::uint8_t level = kMinLevel;
    std::vector<Region> regions;  // in file order, covering the original exactly
};

inline constexpr std::uint64_t kContainerHeaderSize = 32;
inline constexpr std::uint64_t kRegionEntrySize = 8;
inline constexpr std::uint8_t kContainerVersion = 1;
// The pack header's signature, which the container began with too.
inline constexpr std::string_view kContainerSignature{PACK_INFO_SIGNATURE, sizeof PackInfo::signature};
inline constexpr std::uint64_t kContainerCrcOffset = 8;
// The header checksum covers the rest of the header and the region table.
inline constexpr std::uint64_t kContainerCheckedFrom = 12;

struct DecodedContainer {
    ContainerInfo info;
    ByteView storedBytes;  // every stored region, in order, inside the packed buffer
    ByteView stream;       // the compressed stream, inside the packed buffer
};

// Checks the layout and both checksums of the header; throws PackerError naming what is wrong.
DecodedContainer DecodeContainer(ByteView packed);

// True when data begins with the container's signature, whatever its version.
bool HasContainerSignature(ByteView data);

}  // namespace packer
