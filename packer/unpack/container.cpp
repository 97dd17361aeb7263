#include "unpack/container.h"

#include <algorithm>

namespace packer {
namespace {

constexpr std::uint64_t kVersionOffset = 7;

std::uint64_t TableEnd(std::uint64_t regionCount)
{
    return kContainerHeaderSize + regionCount * kRegionEntrySize;
}

struct RegionTotals {
    std::uint64_t stored = 0;
    std::uint64_t compressed = 0;
};

RegionTotals Totals(const std::vector<Region>& regions)
{
    RegionTotals totals;
    for (const Region& region : regions)
        (region.kind == RegionKind::Stored ? totals.stored : totals.compressed) += region.size;
    return totals;
}

std::vector<Region> ReadRegions(ByteView packed, std::uint64_t count)
{
    std::vector<Region> regions;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = kContainerHeaderSize + i * kRegionEntrySize;
        const std::uint32_t kind = ReadU32(packed, at);
        const std::uint32_t size = ReadU32(packed, at + 4);
        RequireDamaged(kind <= static_cast<std::uint32_t>(RegionKind::Stored),
                       "its region table names an unknown kind");
        RequireDamaged(size != 0, "its region table holds an empty region");
        regions.push_back({static_cast<RegionKind>(kind), size});
    }
    return regions;
}

ContainerInfo ReadInfo(ByteView packed)
{
    Require(packed.size() >= kContainerHeaderSize, "packed file is truncated: its header is incomplete",
            Failure::Damaged);
    Require(packed[kVersionOffset] == kContainerVersion,
            "packed file uses a container version this program does not know", Failure::Refused);
    const std::uint64_t count = ReadU16(packed, 22);
    Require(Fits(packed, 0, TableEnd(count)), "packed file is truncated: its region table is incomplete",
            Failure::Damaged);
    RequireDamaged(ReadU32(packed, kContainerCrcOffset) ==
                       Crc32(packed.subspan(kContainerCheckedFrom, TableEnd(count) - kContainerCheckedFrom)),
                   "its header or region table fails its checksum");

    ContainerInfo info;
    info.originalSize = ReadU32(packed, 12);
    info.originalCrc = ReadU32(packed, 16);
    RequireDamaged(IsNrvMethod(packed[20]), "its header names an unknown method");
    info.method = static_cast<Method>(packed[20]);
    info.level = packed[21];
    RequireDamaged(info.level >= kMinLevel && info.level <= kMaxLevel, "its header names an impossible level");
    RequireDamaged(count >= 1 && info.originalSize <= kMaxOriginalSize, "its header gives an impossible size");
    info.regions = ReadRegions(packed, count);
    const RegionTotals totals = Totals(info.regions);
    RequireDamaged(totals.stored + totals.compressed == info.originalSize,
                   "its regions do not add up to the original size");
    return info;
}

}  // namespace

bool HasContainerSignature(ByteView data)
{
    return data.size() >= kContainerSignature.size() &&
           std::equal(kContainerSignature.begin(), kContainerSignature.end(), data.begin());
}

DecodedContainer DecodeContainer(ByteView packed)
{
    Require(HasContainerSignature(packed), "not packed by this program (no packed-file signature)", Failure::Refused);
    DecodedContainer decoded;
    decoded.info = ReadInfo(packed);

    const std::uint64_t tableEnd = TableEnd(decoded.info.regions.size());
    const RegionTotals totals = Totals(decoded.info.regions);
    const std::uint64_t streamSize = ReadU32(packed, 24);
    const std::uint64_t expectedSize = tableEnd + totals.stored + streamSize;
    Require(packed.size() >= expectedSize, "packed file is truncated: its data ends early", Failure::Damaged);
    Require(packed.size() == expectedSize, "packed file is damaged: it has bytes past the end of its data",
            Failure::Damaged);
    RequireDamaged((totals.compressed == 0) == (streamSize == 0), "its compressed stream does not match its regions");

    decoded.storedBytes = packed.subspan(tableEnd, totals.stored);
    decoded.stream = packed.subspan(tableEnd + totals.stored, streamSize);
    RequireDamaged(ReadU32(packed, 28) == Crc32(decoded.stream), "its compressed stream fails its checksum");
    return decoded;
}

}  // namespace packer
