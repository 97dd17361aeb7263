#include "legacy_container.h"

#include "container.h"

namespace legacy_container {

using namespace packer;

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
    const auto add = [&](RegionKind kind, std::uint64_t end) {
        if (end == position)
            return;
        info.regions.push_back({kind, static_cast<std::uint32_t>(end - position)});
        Append(kind == RegionKind::Stored ? storedBytes : compressible, original.subspan(position, end - position));
        position = end;
    };
    for (const ByteRange& range : MergeRanges(stored)) {
        add(RegionKind::Compressed, range.offset);
        add(RegionKind::Stored, range.end());
    }
    add(RegionKind::Compressed, original.size());
    const Bytes stream =
        compressible.empty() ? Bytes{} : UclCompress(compressible, {method, level, UclConfig(std::nullopt)});
    return EncodeContainer(info, storedBytes, stream);
}

}  // namespace legacy_container
