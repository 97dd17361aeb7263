/*
 * Reads a file this packer made back into the original. It finds the pack header at the raw start
 * of the section holding the entry point, then checks its format, its checksum and the method,
 * level and filters it names; sealed formats also get a whole-file CRC-32 check. Unpacking decodes
 * the image stream, undoes the branch filter and XORs in the restore table's bytes. It then
 * decodes the residue, with the restored image as its LZMA dictionary when flagged, and rebuilds
 * the file with the overlay that must end it exactly. OpenPackedPe is shared by unpacking, testing
 * and listing, so each of them runs every header check.
 */
#include "packed_pe.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "branch_filter_image.h"
#include "memory_image.h"
#include "pack_format.h"
#include "packed_check.h"
#include "pe_reader.h"

// Reading a packed file back: the pack header, the streams, the restore table, the original.
namespace packer {
namespace {

std::optional<PackInfo> FindPackInfoIn(ByteView file, const PeLayout& layout)
{
    for (const PeSection& section : layout.sections) {
        // The lower bound is tested first, so the subtraction cannot wrap. Only a section whose
        // virtual range holds the entry point is searched.
        const bool holdsEntry = layout.entryPoint >= section.virtualAddress &&
                                layout.entryPoint - section.virtualAddress < section.virtualSize;
        if (!holdsEntry || section.rawSize < PACK_INFO_SIZE_UNSEALED)
            continue;
        // Earlier formats' headers were shorter; what follows them is not read as theirs.
        PackInfo info{};
        std::memcpy(&info, file.data() + section.rawOffset, std::min<std::size_t>(section.rawSize, sizeof info));
        if (std::memcmp(info.signature, PACK_INFO_SIGNATURE, sizeof info.signature) == 0)
            return info;
    }
    return std::nullopt;
}

void RequireDamaged(bool condition, const char* what)
{
    Require(condition, std::string("packed data is damaged: ") + what);
}

Bytes DecodeStream(ByteView packed, const PeLayout& layout, const PackInfo& info, std::uint32_t rva, std::uint32_t size,
                   std::uint32_t outSize, ByteView lzmaDictionary = {})
{
    // A stream that decodes to nothing is returned empty without mapping its address. Its stored
    // size must then be zero too.
    if (outSize == 0) {
        RequireDamaged(size == 0, "an empty stream has bytes");
        return {};
    }
    const ByteView stream = Slice(packed, MapRva(layout, rva, size, "a compressed stream"));
    return DecompressBlock(stream, static_cast<Method>(info.method), outSize, lzmaDictionary);
}

// The residue filter byte: how the residue's bytes are laid out, and the LZMA flag beside it.
bool ResidueGoesOnFromImage(const PackInfo& info)
{
    return (info.residueFilter & PACK_RESIDUE_IMAGE_DICTIONARY) != 0;
}

std::uint8_t ResidueLayout(const PackInfo& info)
{
    // The dictionary flag and the layout share one byte. Masking the flag out leaves the layout
    // value that IsKnownResidueFilter and RebuildFile compare.
    return static_cast<std::uint8_t>(info.residueFilter & ~PACK_RESIDUE_IMAGE_DICTIONARY);
}

// The residue filters a format knows: none before format 4, the symbol columns since, and the
// image as the residue's dictionary beside either in LZMA files.
bool IsKnownResidueFilter(const PackInfo& info)
{
    // The image-dictionary flag is refused unless the method is LZMA. The layout must then be
    // plain, or symbol columns in a format after PACK_INFO_VERSION_NO_RESIDUE_FILTER.
    if (ResidueGoesOnFromImage(info) && info.method != PACK_METHOD_LZMA)
        return false;
    const std::uint8_t layout = ResidueLayout(info);
    return layout == PACK_RESIDUE_PLAIN ||
           (layout == PACK_RESIDUE_SYMBOL_COLUMNS && info.version > PACK_INFO_VERSION_NO_RESIDUE_FILTER);
}

Bytes DecodeResidue(ByteView packed, const PeLayout& layout, const PackInfo& info, ByteView restoredImage)
{
    // The dictionary is the first streamOutSize bytes of the image after the restore table has
    // been applied, so this must run after ApplyRestoreTable. The image may be longer than that
    // once the table has grown it.
    return DecodeStream(packed, layout, info, info.residueRva, info.residueSize, info.residueOutSize,
                        ResidueGoesOnFromImage(info) ? restoredImage.first(info.streamOutSize) : ByteView{});
}

// Puts back into the decoded image the bytes the stream left out, as the loader does; entries
// that fill the packed file's own exception table lie past the original's image.
void ApplyRestoreTable(ByteView packed, const PeLayout& layout, const PackInfo& info, Bytes& image)
{
    // Files of the no-restore format carry no table, and an empty table names nothing, so neither
    // case reads restoreRva.
    if (info.version == PACK_INFO_VERSION_NO_RESTORE || info.restoreCount == 0)
        return;
    // Bounding the count by imageSize over the entry size before multiplying keeps tableSize no
    // larger than imageSize, so it cannot overflow 32 bits.
    RequireDamaged(info.restoreCount <= info.imageSize / PACK_RESTORE_ENTRY_SIZE, "its restore table is too long");
    const std::uint32_t tableSize = info.restoreCount * PACK_RESTORE_ENTRY_SIZE;
    // The table's entries are followed by one CRC-32, read at offset tableSize.
    const ByteView table =
        Slice(packed, MapRva(layout, info.restoreRva, tableSize + PACK_RESTORE_CRC_SIZE, "the restore table"));
    std::vector<RestoreEntry> entries;
    const auto inImage = [&](std::uint32_t rva, std::uint32_t size) {
        // Widening to 64 bits keeps rva + size from wrapping. An entry reaching past 4 GiB counts
        // as outside the image instead of wrapping to a small address.
        return std::uint64_t{rva} + size <= info.imageSize;
    };
    for (std::uint32_t i = 0; i < info.restoreCount; ++i) {
        const std::uint64_t at = PACK_RESTORE_ENTRY_SIZE * i;
        entries.push_back({ReadU32(table, at + offsetof(RestoreEntry, target)),
                           ReadU32(table, at + offsetof(RestoreEntry, source)),
                           ReadU32(table, at + offsetof(RestoreEntry, size))});
        // The image is the loader's view of every address inside it: zeros past what decoded.
        for (const std::uint32_t rva : {entries.back().target, entries.back().source})
            if (inImage(rva, entries.back().size))
                image.resize(std::max<std::uint64_t>(image.size(), std::uint64_t{rva} + entries.back().size), 0);
    }
    std::vector<ByteView> sources;
    // The checksum chains over the raw entries, then over each named source in table order. Every
    // source is gathered before any byte of the image changes.
    std::uint32_t crc = Crc32(table.first(tableSize));
    for (const RestoreEntry& entry : entries) {
        sources.push_back(inImage(entry.source, entry.size)
                              ? Slice(image, {entry.source, entry.size})
                              : Slice(packed, MapRva(layout, entry.source, entry.size, "bytes left out of the image")));
        crc = Crc32(sources.back(), crc);
    }
    RequireDamaged(crc == ReadU32(table, tableSize), "its restore table or the bytes it names fail their checksum");
    // The image changes only after the checksum has passed. Entries outside the image are
    // checksummed but not applied here.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!inImage(entries[i].target, entries[i].size))
            continue;  // the packed file's own exception table
        for (std::uint32_t j = 0; j < entries[i].size; ++j)
            image[entries[i].target + j] ^= sources[i][j];
    }
}

// Any other version, older or newer, is reported as another version's file before its checksum is
// tried, since the checked range depends on the version.
bool IsKnownFormat(std::uint8_t version)
{
    return version == PACK_INFO_VERSION || version == PACK_INFO_VERSION_UNSEALED ||
           version == PACK_INFO_VERSION_NO_LZMA || version == PACK_INFO_VERSION_NO_RESIDUE_FILTER ||
           version == PACK_INFO_VERSION_NO_RESTORE;
}

bool IsKnownMethod(const PackInfo& info)
{
    // NRV methods are known in every format; LZMA only in formats after PACK_INFO_VERSION_NO_LZMA.
    return IsNrvMethod(info.method) || (info.method == PACK_METHOD_LZMA && info.version > PACK_INFO_VERSION_NO_LZMA);
}

std::uint64_t PackedImageEnd(const PeLayout& layout)
{
    // The furthest raw end among the headers and sections marks where the overlay begins. UnpackPe
    // requires exactly overlaySize bytes to follow it.
    std::uint64_t end = layout.sizeOfHeaders;
    for (const PeSection& section : layout.sections)
        end = std::max(end, std::uint64_t{section.rawOffset} + section.rawSize);
    return end;
}

// From format 6 on, a file carries the CRC-32 of its whole self and the loader's first check.
bool IsSealed(const PackInfo& info)
{
    return info.version > PACK_INFO_VERSION_UNSEALED;
}

struct PackedPe {
    PeLayout layout;
    PackInfo info;
};

// The layout and the pack header of a packed file, the header's format, checksum and the
// values it names checked.
PackedPe OpenPackedPe(ByteView packed)
{
    // A file without the MZ mark gets the same "not packed" message as a PE file with no pack
    // header.
    Require(packed.size() >= 2 && packed[0] == 'M' && packed[1] == 'Z', "not packed by this program");
    PackedPe opened{ReadPeLayout(packed), {}};  // a packed file cut short says so
    const std::optional<PackInfo> found = FindPackInfoIn(packed, opened.layout);
    Require(found.has_value(), "not packed by this program");
    const PackInfo& info = opened.info = *found;
    Require(IsKnownFormat(info.version),
            "packed by another version of this program (format " + std::to_string(info.version) + ")");
    // The checksum covers the header from PACK_INFO_CHECKED_FROM up to PACK_INFO_CHECKED_END for
    // sealed formats, or up to the unsealed size for older ones.
    const ByteView header(reinterpret_cast<const std::uint8_t*>(&info), sizeof info);
    const std::size_t checkedEnd = IsSealed(info) ? PACK_INFO_CHECKED_END : PACK_INFO_SIZE_UNSEALED;
    RequireDamaged(Crc32(header.subspan(PACK_INFO_CHECKED_FROM, checkedEnd - PACK_INFO_CHECKED_FROM)) == info.infoCrc,
                   "its pack header fails its checksum");
    // For sealed formats, the whole file's CRC-32 is checked before the method, level and filters
    // are looked at.
    if (IsSealed(info))
        CheckFileCrc(packed, opened.layout, info);
    RequireDamaged(IsKnownMethod(info) && info.level >= kMinLevel && info.level <= kMaxLevel &&
                       (info.filter == PACK_FILTER_NONE || info.filter == PACK_FILTER_BRANCH),
                   "its pack header names an unknown method, level or filter");
    RequireDamaged(IsKnownResidueFilter(info), "its pack header names an unknown residue filter");
    return opened;
}

}  // namespace

std::optional<PackInfo> FindPackInfo(ByteView file)
{
    try {
        // Only PackerError is caught. A file the layout reader refuses yields no header, and any
        // other exception passes through.
        return FindPackInfoIn(file, ReadPeLayout(file));
    } catch (const PackerError&) {
        return std::nullopt;  // not even a PE file
    }
}

bool IsPackedPe(ByteView file)
{
    return FindPackInfo(file).has_value();
}

Unpacked UnpackPe(ByteView packed)
{
    const PackedPe opened = OpenPackedPe(packed);
    const PeLayout& layout = opened.layout;
    const PackInfo& info = opened.info;
    // The decoded stream must fit in the image, and the image must be within kMaxImageSize. That
    // also bounds the restore table's length check later.
    RequireDamaged(info.streamOutSize <= info.imageSize && info.imageSize <= kMaxImageSize,
                   "its pack header gives impossible sizes");
    // overlaySize no larger than originalSize keeps originalSize - overlaySize from wrapping. The
    // equality keeps packed.size() - overlaySize from underflowing and pins the overlay to the
    // bytes after the packed image.
    RequireDamaged(info.overlaySize <= info.originalSize && PackedImageEnd(layout) + info.overlaySize == packed.size(),
                   "its overlay does not match the file's end");

    const ByteView stream = Slice(packed, MapRva(layout, info.streamRva, info.streamSize, "the compressed image"));
    // The stream's own CRC-32 is checked before the decompressor sees it.
    RequireDamaged(Crc32(stream) == info.streamCrc, "the compressed image fails its checksum");
    Bytes image = DecodeStream(packed, layout, info, info.streamRva, info.streamSize, info.streamOutSize);
    if (info.filter == PACK_FILTER_BRANCH)
        UndoBranchFilter(image);
    ApplyRestoreTable(packed, layout, info, image);
    // The residue is decoded after the restore table because its LZMA dictionary, when flagged, is
    // the restored image.
    const Bytes residue = DecodeResidue(packed, layout, info, image);
    const ByteView overlay = packed.subspan(packed.size() - info.overlaySize);
    // RebuildFile gets the original's size without the overlay, and the residue layout without the
    // dictionary flag.
    Bytes original = RebuildFile(image, residue, overlay, info.originalSize - info.overlaySize, ResidueLayout(info));
    Require(original.size() == info.originalSize && Crc32(original) == info.originalCrc,
            "packed data is damaged: the unpacked file fails its CRC-32 check");
    return {std::move(original), static_cast<Method>(info.method), info.level};
}

Unpacked TestPe(ByteView packed)
{
    // Unpacking runs first, so any damage it finds is thrown before the loader checks. The header
    // is opened again for the layout and info that UnpackPe does not return, and older, unsealed
    // formats are only unpacked.
    Unpacked unpacked = UnpackPe(packed);
    const PackedPe opened = OpenPackedPe(packed);
    if (IsSealed(opened.info))
        RunLoaderChecks(packed, opened.layout, opened.info);
    return unpacked;
}

Listing DescribePe(ByteView packed)
{
    const PackedPe opened = OpenPackedPe(packed);
    // The DLL mark comes from the pack header's flags, and the machine from the packed file's own
    // layout.
    return {opened.info.version,
            static_cast<Method>(opened.info.method),
            opened.info.level,
            opened.info.originalSize,
            packed.size(),
            opened.layout.machine,
            (opened.info.flags & PACK_FLAG_DLL) != 0};
}

}  // namespace packer
