/*
 * Sends each file to one of two readers by its container signature. A file with the signature is
 * decoded as the earlier container; any other file goes to the PE reader, which rejects what this
 * packer did not make. For the container, the compressed regions' sizes are summed into the
 * decompressor's expected output. The region list then interleaves stored and decompressed bytes
 * back together before the CRC-32 check.
 */
#include "unpack/unpacker.h"

#include "unpack/container.h"
#include "unpack/unpack_pe.h"

namespace packer {
namespace {

// Each region takes its next size bytes from its own source, and each source keeps its own running
// offset. For example, regions Stored 4, Compressed 10, Stored 2 take stored[0,4),
// decompressed[0,10), then stored[4,6).
Bytes Join(const std::vector<Region>& regions, ByteView stored, ByteView decompressed)
{
    Bytes original;
    std::uint64_t storedAt = 0;
    std::uint64_t decompressedAt = 0;
    for (const Region& region : regions) {
        std::uint64_t& at = region.kind == RegionKind::Stored ? storedAt : decompressedAt;
        Append(original, (region.kind == RegionKind::Stored ? stored : decompressed).subspan(at, region.size));
        at += region.size;
    }
    return original;
}

Unpacked UnpackContainer(ByteView packed)
{
    const DecodedContainer container = DecodeContainer(packed);
    const ContainerInfo& info = container.info;
    std::uint64_t compressedSize = 0;
    for (const Region& region : info.regions)
        if (region.kind == RegionKind::Compressed)
            compressedSize += region.size;

    const Bytes decompressed = UclDecompress(container.stream, info.method, static_cast<std::uint32_t>(compressedSize));
    Unpacked result{Join(info.regions, container.storedBytes, decompressed), info.method, info.level};
    RequireDamaged(Crc32(result.original) == info.originalCrc, "the unpacked file fails its CRC-32 check");
    return result;
}

Listing DescribeContainer(ByteView packed)
{
    const ContainerInfo info = DecodeContainer(packed).info;
    return {kContainerVersion, info.method, info.level, info.originalSize, packed.size(), std::nullopt, std::nullopt};
}

}  // namespace

Unpacked Unpack(ByteView packed)
{
    return HasContainerSignature(packed) ? UnpackContainer(packed) : UnpackPe(packed);
}

Unpacked Test(ByteView packed)
{
    return HasContainerSignature(packed) ? UnpackContainer(packed) : TestPe(packed);
}

Listing Describe(ByteView packed)
{
    return HasContainerSignature(packed) ? DescribeContainer(packed) : DescribePe(packed);
}

}  // namespace packer
