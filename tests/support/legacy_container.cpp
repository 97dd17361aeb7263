/*
 * Writes files in the older container layout for decoding tests. Build splits the original into
 * stored and compressible regions at the given ranges and compresses the compressible bytes as one
 * UCL stream. Encode then lays out the header and region table, patches in the header checksum
 * once that part is complete, and appends the stored bytes and then the stream.
 */
#include "legacy_container.h"

#include "unpack/container.h"

namespace legacy_container {

using namespace packer;

namespace {

// The region count is a 16-bit field.
constexpr std::uint64_t kMaxRegions = 0xFFFF;

}  // namespace

Bytes Encode(const ContainerInfo& info, ByteView storedBytes, ByteView stream)
{
    // More regions than a 16-bit count holds are refused rather than wrapped.
    Require(info.regions.size() <= kMaxRegions, "the file has too many separate ranges to keep uncompressed",
            Failure::Internal);
    Bytes out(kContainerSignature.begin(), kContainerSignature.end());
    AppendU8(out, kContainerVersion);
    AppendU32(out, 0);  // header checksum, filled in below
    AppendU32(out, info.originalSize);
    AppendU32(out, info.originalCrc);
    AppendU8(out, static_cast<std::uint8_t>(info.method));
    AppendU8(out, info.level);
    AppendU16(out, static_cast<std::uint16_t>(info.regions.size()));
    AppendU32(out, static_cast<std::uint32_t>(stream.size()));
    AppendU32(out, Crc32(stream));
    for (const Region& region : info.regions) {
        AppendU32(out, static_cast<std::uint32_t>(region.kind));
        AppendU32(out, region.size);
    }
    // The checksum is taken over the finished header from kContainerCheckedFrom on, then stored
    // low byte first at kContainerCrcOffset.
    const std::uint32_t headerCrc = Crc32(ByteView(out).subspan(kContainerCheckedFrom));
    for (int i = 0; i < 4; ++i)
        out[kContainerCrcOffset + i] = static_cast<std::uint8_t>(headerCrc >> (8 * i));
    Append(out, storedBytes);
    Append(out, stream);
    return out;
}

Bytes Build(ByteView original, Method method, int level, const std::vector<ByteRange>& stored)
{
    ContainerInfo info;
    info.originalSize = static_cast<std::uint32_t>(original.size());
    info.originalCrc = Crc32(original);
    info.method = method;
    info.level = static_cast<std::uint8_t>(level);
    Bytes storedBytes;
    Bytes compressible;
    std::uint64_t position = 0;
    // add closes the region from position to end and skips an empty one, so a range at offset 0
    // adds no zero-size entry. For 100 bytes with one stored range 10..30 this gives Compressed
    // 10, Stored 20 and Compressed 70. storedBytes then holds bytes 10..29, and compressible holds
    // 0..9 followed by 30..99.
    const auto add = [&](RegionKind kind, std::uint64_t end) {
        if (end == position)
            return;
        info.regions.push_back({kind, static_cast<std::uint32_t>(end - position)});
        Append(kind == RegionKind::Stored ? storedBytes : compressible, original.subspan(position, end - position));
        position = end;
    };
    // Each add measures from the previous end, so the ranges must come in order.
    for (const ByteRange& range : MergeRanges(stored)) {
        add(RegionKind::Compressed, range.offset);
        add(RegionKind::Stored, range.end());
    }
    add(RegionKind::Compressed, original.size());
    // With nothing to compress, the stream is empty rather than a compressed empty input.
    const Bytes stream =
        compressible.empty() ? Bytes{} : UclCompress(compressible, {method, level, UclConfig(std::nullopt)});
    return Encode(info, storedBytes, stream);
}

}  // namespace legacy_container
