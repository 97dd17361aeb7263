#include "pack_header.h"

#include <algorithm>
#include <optional>

#include "codec/codec.h"
#include "loader/format/pack_format.h"
#include "pack/packed_check.h"
#include "unpack/unpack_pe.h"
#include "pe/branch_filter_image.h"
#include "pe/memory_image.h"
#include "pe/pe_reader.h"
#include "unpack/container.h"

namespace pack_header {

std::size_t Offset(packer::ByteView packed)
{
    const packer::PeLayout layout = packer::ReadPeLayout(packed);
    for (const packer::PeSection& section : layout.sections)
        if (layout.entryPoint >= section.virtualAddress &&
            layout.entryPoint - section.virtualAddress < section.virtualSize &&
            section.rawSize >= PACK_INFO_SIZE_UNSEALED)
            return section.rawOffset;
    throw packer::PackerError("no section holds the entry point");
}

namespace {

// The header's own checksum, then, in a file of today's format, the whole file's and the loader's.
void MatchChecksum(packer::Bytes& packed, std::size_t info)
{
    const bool sealed = packed[info + offsetof(PackInfo, version)] > PACK_INFO_VERSION_UNSEALED;
    const std::size_t end = sealed ? PACK_INFO_CHECKED_END : PACK_INFO_SIZE_UNSEALED;
    packer::RequireDamaged(packer::Fits(packed, info, end), "its pack header is cut short");
    const std::uint32_t crc =
        packer::Crc32(packer::ByteView(packed).subspan(info + PACK_INFO_CHECKED_FROM, end - PACK_INFO_CHECKED_FROM));
    packer::PutU32(packed, info + offsetof(PackInfo, infoCrc), crc);
    if (!sealed)
        return;
    // The seal reads the file as the system maps it, which it must then be able to.
    packer::RequireMappableLayout(packer::ReadPeLayout(packed), "its packed headers");
    packer::SealPackedFile(packed);
}

// The file bytes behind [rva, rva + size), when the file holds them; the unpacker refuses a part
// it does not hold before it reads any checksum of it, so there is nothing to make right.
std::optional<packer::ByteView> InFile(packer::ByteView packed, const packer::PeLayout& layout, std::uint32_t rva,
                                       std::uint64_t size)
{
    if (size > UINT32_MAX)
        return std::nullopt;
    try {
        return packer::Slice(packed, packer::MapRva(layout, rva, static_cast<std::uint32_t>(size), "a part"));
    } catch (const packer::PackerError&) {
        return std::nullopt;
    }
}

// The original's image as the loader has it when it checks the restore table; empty when the
// stream does not decode or claims more than it can hold, and the table's checksum is then never
// read.
packer::Bytes DecodedImage(packer::ByteView packed, const packer::PeLayout& layout, const PackInfo& info)
{
    const std::optional<packer::ByteView> stream = InFile(packed, layout, info.streamRva, info.streamSize);
    const auto method = static_cast<packer::Method>(info.method);
    if (!stream || info.streamOutSize > packer::MostDecodedSize(method, info.streamSize))
        return {};
    try {
        packer::Bytes image = packer::DecompressBlock(*stream, method, info.streamOutSize);
        if (info.filter == PACK_FILTER_BRANCH)
            packer::UndoBranchFilter(image);
        return image;
    } catch (const packer::PackerError&) {
        return {};
    }
}

// The bytes an entry names: in the packed file, or in the image (zeros past what decoded).
std::uint32_t SourceCrc(packer::ByteView packed, const packer::PeLayout& layout, const PackInfo& info,
                        packer::ByteView image, const RestoreEntry& entry, std::uint32_t crc)
{
    if (std::uint64_t{entry.target} + entry.size <= info.imageSize) {
        const std::optional<packer::ByteView> source = InFile(packed, layout, entry.source, entry.size);
        return source ? packer::Crc32(*source, crc) : crc;
    }
    const std::uint64_t end = std::uint64_t{entry.source} + entry.size;
    const std::uint64_t decodedEnd = std::clamp<std::uint64_t>(image.size(), entry.source, end);
    if (end > info.imageSize || end - decodedEnd > image.size())
        return crc;  // refused before the checksum is read
    if (decodedEnd > entry.source)
        crc = packer::Crc32(image.subspan(entry.source, decodedEnd - entry.source), crc);
    return packer::Crc32OfZeros(end - decodedEnd, crc);
}

void ResealRestoreTable(packer::Bytes& packed, const packer::PeLayout& layout, const PackInfo& info)
{
    const std::uint64_t tableSize = std::uint64_t{info.restoreCount} * PACK_RESTORE_ENTRY_SIZE;
    const std::optional<packer::ByteView> table =
        InFile(packed, layout, info.restoreRva, tableSize + PACK_RESTORE_CRC_SIZE);
    if (info.restoreCount == 0 || !table)
        return;
    const std::size_t crcAt = static_cast<std::size_t>(table->data() - packed.data() + tableSize);
    const packer::Bytes image = DecodedImage(packed, layout, info);
    std::uint32_t crc = packer::Crc32(table->first(tableSize));
    for (std::uint64_t at = 0; at < tableSize; at += PACK_RESTORE_ENTRY_SIZE) {
        const RestoreEntry entry{packer::ReadU32(*table, at + offsetof(RestoreEntry, target)),
                                 packer::ReadU32(*table, at + offsetof(RestoreEntry, source)),
                                 packer::ReadU32(*table, at + offsetof(RestoreEntry, size))};
        crc = SourceCrc(packed, layout, info, image, entry, crc);
    }
    packer::PutU32(packed, crcAt, crc);
}

void ResealPackedPe(packer::Bytes& packed, PackInfo info)
{
    const packer::PeLayout layout = packer::ReadPeLayout(packed);
    const std::size_t header = Offset(packed);
    if (const std::optional<packer::ByteView> stream = InFile(packed, layout, info.streamRva, info.streamSize)) {
        info.streamCrc = packer::Crc32(*stream);
        packer::PutU32(packed, header + offsetof(PackInfo, streamCrc), info.streamCrc);
    }
    ResealRestoreTable(packed, layout, info);
    MatchChecksum(packed, header);
}

// The earlier container: the stream's checksum at 28 over what follows the stored runs, then the
// header's at 8 over the header's rest and the region table.
void ResealContainer(packer::Bytes& packed)
{
    if (packed.size() < packer::kContainerHeaderSize)
        return;
    const std::uint64_t tableEnd =
        packer::kContainerHeaderSize + packer::kRegionEntrySize * packer::ReadU16(packed, 22);
    if (!packer::Fits(packed, 0, tableEnd))
        return;
    std::uint64_t stored = 0;
    for (std::uint64_t at = packer::kContainerHeaderSize; at < tableEnd; at += packer::kRegionEntrySize)
        if (packer::ReadU32(packed, at) == static_cast<std::uint32_t>(packer::RegionKind::Stored))
            stored += packer::ReadU32(packed, at + 4);
    const std::uint64_t stream = tableEnd + stored;
    if (stream <= packed.size())
        packer::PutU32(packed, 28, packer::Crc32(packer::ByteView(packed).subspan(stream)));
    packer::PutU32(packed, packer::kContainerCrcOffset,
                   packer::Crc32(packer::ByteView(packed).subspan(packer::kContainerCheckedFrom,
                                                                  tableEnd - packer::kContainerCheckedFrom)));
}

}  // namespace

void SetByte(packer::Bytes& packed, std::size_t fieldOffset, std::uint8_t value)
{
    const std::size_t info = Offset(packed);
    packed[info + fieldOffset] = value;
    MatchChecksum(packed, info);
}

void SetU32(packer::Bytes& packed, std::size_t fieldOffset, std::uint32_t value)
{
    const std::size_t info = Offset(packed);
    packer::PutU32(packed, info + fieldOffset, value);
    MatchChecksum(packed, info);
}

void Reseal(packer::Bytes& packed)
{
    if (packer::HasContainerSignature(packed))
        ResealContainer(packed);
    else if (const std::optional<PackInfo> info = packer::FindPackInfo(packed))
        ResealPackedPe(packed, *info);
}

}  // namespace pack_header
