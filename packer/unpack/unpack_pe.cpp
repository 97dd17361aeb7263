#include "unpack/unpack_pe.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "loader/format/pack_format.h"
#include "pack/packed_check.h"
#include "pe/branch_filter_image.h"
#include "pe/memory_image.h"
#include "pe/pe_reader.h"
#include "unpack/container.h"

// Reading a packed file back: the pack header, the streams, the restore table, the original.
namespace packer {
namespace {

// The section that holds the entry point and begins with the pack header's signature.
const PeSection* PackInfoSection(ByteView file, const PeLayout& layout)
{
    for (const PeSection& section : layout.sections) {
        if (HoldsEntryPoint(layout, section) && section.rawSize >= PACK_INFO_SIZE_UNSEALED &&
            std::memcmp(file.data() + section.rawOffset, PACK_INFO_SIGNATURE, sizeof PackInfo::signature) == 0)
            return &section;
    }
    return nullptr;
}

// Earlier formats' headers were shorter; what follows them is not read as theirs.
PackInfo ReadPackInfo(ByteView file, const PeSection& section)
{
    PackInfo info{};
    std::memcpy(&info, file.data() + section.rawOffset, std::min<std::size_t>(section.rawSize, sizeof info));
    return info;
}

std::optional<PackInfo> FindPackInfoIn(ByteView file, const PeLayout& layout)
{
    const PeSection* section = PackInfoSection(file, layout);
    if (!section)
        return std::nullopt;
    return ReadPackInfo(file, *section);
}

Bytes DecodeStream(ByteView packed, const PeLayout& layout, const PackInfo& info, std::uint32_t rva, std::uint32_t size,
                   std::uint32_t outSize, ByteView lzmaDictionary = {})
{
    if (outSize == 0)
        return {};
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
    return static_cast<std::uint8_t>(info.residueFilter & ~PACK_RESIDUE_IMAGE_DICTIONARY);
}

// The residue filters a format knows: none before format 4, the symbol columns since, and the
// image as the residue's dictionary beside either in LZMA files.
bool IsKnownResidueFilter(const PackInfo& info)
{
    if (ResidueGoesOnFromImage(info) && info.method != PACK_METHOD_LZMA)
        return false;
    const std::uint8_t layout = ResidueLayout(info);
    return layout == PACK_RESIDUE_PLAIN ||
           (layout == PACK_RESIDUE_SYMBOL_COLUMNS && info.version > PACK_INFO_VERSION_NO_RESIDUE_FILTER);
}

Bytes DecodeResidue(ByteView packed, const PeLayout& layout, const PackInfo& info, ByteView restoredImage)
{
    return DecodeStream(packed, layout, info, info.residueRva, info.residueSize, info.residueOutSize,
                        ResidueGoesOnFromImage(info) ? restoredImage.first(info.streamOutSize) : ByteView{});
}

bool InsideImage(const PackInfo& info, std::uint32_t rva, std::uint32_t size)
{
    return std::uint64_t{rva} + size <= info.imageSize;
}

// The restore table's CRC-32 takes the bytes an entry names in the image as the loader reads
// them: what decoded, then zeros, of which the packer's tables name a few at most (the high bytes
// of the last exception entry), never more than decoded.
std::uint32_t ImageCrc(ByteView image, std::uint32_t rva, std::uint32_t size, std::uint32_t crc)
{
    const std::uint64_t end = std::uint64_t{rva} + size;
    const std::uint64_t decodedEnd = std::clamp<std::uint64_t>(image.size(), rva, end);
    RequireDamaged(end - decodedEnd <= image.size(), "its restore table names more of the image than decoded");
    if (decodedEnd > rva)
        crc = Crc32(image.subspan(rva, decodedEnd - rva), crc);
    return Crc32OfZeros(end - decodedEnd, crc);
}

struct PackedPe {
    PeLayout layout;
    std::uint32_t loaderRva = 0;  // the section that begins with the pack header
    PackInfo info;
};

std::vector<RestoreEntry> RestoreEntries(ByteView table, std::uint32_t count)
{
    std::vector<RestoreEntry> entries;
    for (std::uint64_t at = 0; at < std::uint64_t{count} * PACK_RESTORE_ENTRY_SIZE; at += PACK_RESTORE_ENTRY_SIZE)
        entries.push_back({ReadU32(table, at + offsetof(RestoreEntry, target)),
                           ReadU32(table, at + offsetof(RestoreEntry, source)),
                           ReadU32(table, at + offsetof(RestoreEntry, size))});
    return entries;
}

// The bytes an entry puts into the original's image, from the packed file.
ByteView FileSource(ByteView packed, const PackedPe& opened, const RestoreEntry& entry)
{
    return Slice(packed, MapRva(opened.layout, entry.source, entry.size, "bytes left out of the image"));
}

// An entry puts bytes of the packed file into the original's image, or (x86-64) fills the packed
// file's exception table from the image; so its sources hold no more than the file and that table.
void CheckRestoreEntries(ByteView packed, const PackedPe& opened, const std::vector<RestoreEntry>& entries)
{
    const PackInfo& info = opened.info;
    std::uint64_t fromFile = 0;
    std::uint64_t fromImage = 0;
    for (const RestoreEntry& entry : entries) {
        if (InsideImage(info, entry.target, entry.size)) {
            FileSource(packed, opened, entry);
            fromFile += entry.size;
            continue;
        }
        RequireDamaged(entry.target >= info.exceptionRva &&
                           std::uint64_t{entry.target} + entry.size <=
                               std::uint64_t{info.exceptionRva} + info.exceptionSize &&
                           InsideImage(info, entry.source, entry.size),
                       "its restore table names bytes outside the image and the exception table");
        fromImage += entry.size;
    }
    RequireDamaged(fromFile <= packed.size() && fromImage <= info.exceptionSize,
                   "its restore table names more bytes than the file holds");
}

// Puts back into the decoded image the bytes the stream left out, as the loader does; what falls
// past the end of the decoded image comes back as patches for the rebuilt file, and entries that
// fill the packed file's own exception table lie past the original's image.
std::vector<ImagePatch> ApplyRestoreTable(ByteView packed, const PackedPe& opened, Bytes& image)
{
    const PackInfo& info = opened.info;
    if (info.restoreCount == 0)
        return {};
    const std::uint32_t tableSize = info.restoreCount * PACK_RESTORE_ENTRY_SIZE;
    const ByteView table =
        Slice(packed, MapRva(opened.layout, info.restoreRva, tableSize + PACK_RESTORE_CRC_SIZE, "the restore table"));
    const std::vector<RestoreEntry> entries = RestoreEntries(table, info.restoreCount);
    CheckRestoreEntries(packed, opened, entries);
    std::uint32_t crc = Crc32(table.first(tableSize));
    for (const RestoreEntry& entry : entries)
        crc = InsideImage(info, entry.target, entry.size) ? Crc32(FileSource(packed, opened, entry), crc)
                                                          : ImageCrc(image, entry.source, entry.size, crc);
    RequireDamaged(crc == ReadU32(table, tableSize), "its restore table or the bytes it names fail their checksum");
    std::vector<ImagePatch> pastImage;
    for (const RestoreEntry& entry : entries) {
        if (!InsideImage(info, entry.target, entry.size))
            continue;  // the packed file's own exception table
        const ByteView source = FileSource(packed, opened, entry);
        const std::uint32_t inImage =
            entry.target < image.size()
                ? static_cast<std::uint32_t>(std::min<std::uint64_t>(entry.size, image.size() - entry.target))
                : 0;
        for (std::uint32_t j = 0; j < inImage; ++j)
            image[entry.target + j] ^= source[j];
        if (inImage < entry.size)
            pastImage.push_back({entry.target + inImage, source.subspan(inImage)});
    }
    return pastImage;
}

bool IsKnownFormat(std::uint8_t version)
{
    return version == PACK_INFO_VERSION || version == PACK_INFO_VERSION_UNSEALED ||
           version == PACK_INFO_VERSION_NO_LZMA || version == PACK_INFO_VERSION_NO_RESIDUE_FILTER ||
           version == PACK_INFO_VERSION_NO_RESTORE;
}

// LZMA from format 5 on.
bool IsKnownMethod(const PackInfo& info)
{
    return IsNrvMethod(info.method) || (info.method == PACK_METHOD_LZMA && info.version > PACK_INFO_VERSION_NO_LZMA);
}

std::uint64_t PackedImageEnd(const PeLayout& layout)
{
    std::uint64_t end = layout.sizeOfHeaders;
    for (const PeSection& section : layout.sections)
        end = std::max(end, std::uint64_t{section.rawOffset} + section.rawSize);
    return end;
}

// A stream lies in the file and decodes to no more than its method's encoder can make of it.
void CheckStream(const PackedPe& opened, std::uint32_t rva, std::uint32_t size, std::uint32_t outSize, const char* what)
{
    if (outSize == 0) {
        RequireDamaged(size == 0 && rva == 0, std::string(what) + " is empty but named");
        return;
    }
    MapRva(opened.layout, rva, size, what);
    RequireDamaged(outSize <= MostDecodedSize(static_cast<Method>(opened.info.method), size),
                   std::string(what) + " is too short for the size it claims");
}

// From format 6 on, a file carries the CRC-32 of its whole self and the loader's first check.
bool IsSealed(const PackInfo& info)
{
    return info.version > PACK_INFO_VERSION_UNSEALED;
}

// The original: its image up to the loader's section, the residue and the overlay making up its
// size; the overlay is what the file holds past its sections.
void CheckOriginalSizes(ByteView packed, const PackedPe& opened)
{
    const PackInfo& info = opened.info;
    RequireDamaged(info.imageSize <= kMaxImageSize && info.imageSize <= opened.loaderRva &&
                       info.streamOutSize <= info.imageSize && info.originalSize <= kMaxOriginalSize,
                   "its pack header gives impossible sizes");
    RequireDamaged(info.overlaySize <= info.originalSize &&
                       PackedImageEnd(opened.layout) + info.overlaySize == packed.size(),
                   "its overlay does not match the file's end");
    const std::uint64_t beforeOverlay = info.originalSize - info.overlaySize;
    RequireDamaged(info.residueOutSize <= beforeOverlay &&
                       beforeOverlay <= std::uint64_t{info.residueOutSize} + info.imageSize,
                   "its pack header gives sizes that do not add up to the original's");
}

// The exception table the restored headers are to name is the packed headers' own (x86-64).
void CheckExceptionTable(ByteView packed, const PackedPe& opened)
{
    const PackInfo& info = opened.info;
    const std::optional<DataDirectory> table = opened.layout.Directory(kExceptionDirectoryIndex);
    const bool none = info.exceptionRva == 0 && info.exceptionSize == 0;
    RequireDamaged(none ? !table
                        : (opened.layout.pe32Plus && table && table->rva == info.exceptionRva &&
                           table->size == info.exceptionSize && info.exceptionSize % kUnwindEntrySize == 0 &&
                           info.exceptionRva >= info.imageSize &&
                           info.exceptionSize <= std::uint64_t{info.imageSize} + packed.size()),
                   "its pack header names an exception table the file does not have");
}

void CheckRestoreTable(ByteView packed, const PackedPe& opened)
{
    const PackInfo& info = opened.info;
    if (info.restoreCount == 0 || info.version == PACK_INFO_VERSION_NO_RESTORE) {
        RequireDamaged(info.restoreCount == 0 && info.restoreRva == 0,
                       "its pack header names an impossible restore table");
        return;
    }
    RequireDamaged(info.restoreCount <= packed.size() / PACK_RESTORE_ENTRY_SIZE, "its restore table is too long");
    MapRva(opened.layout, info.restoreRva, info.restoreCount * PACK_RESTORE_ENTRY_SIZE + PACK_RESTORE_CRC_SIZE,
           "the restore table");
}

// From format 6 on, the ranges the loader checks, leaves out and protects lie inside the packed
// image in the order it reads them: the skips in address order, its own sections from the pack
// header's on, its code among them.
void CheckSealedRanges(const PackedPe& opened)
{
    const PackInfo& info = opened.info;
    std::uint64_t end = 0;
    for (const PackSkip& skip : info.skips) {
        RequireDamaged(skip.rva >= end && std::uint64_t{skip.rva} + skip.size <= opened.layout.sizeOfImage,
                       "its pack header leaves out bytes outside the image or out of order");
        end = std::uint64_t{skip.rva} + skip.size;
    }
    RequireDamaged(info.preferredBase == opened.layout.imageBase && info.ownRva == opened.loaderRva &&
                       info.ownRva <= info.loaderRva && info.loaderRva <= info.loaderEnd &&
                       info.loaderEnd <= info.ownEnd && info.ownEnd <= opened.layout.sizeOfImage,
                   "its pack header names sections outside the image");
}

// The layout and the pack header of a packed file, the header's format, checksum and every size
// and address it names checked against what the file and the image can hold.
PackedPe OpenPackedPe(ByteView packed)
{
    Require(packed.size() >= 2 && packed[0] == 'M' && packed[1] == 'Z', "not packed by this program");
    PackedPe opened{ReadPeLayout(packed), 0, {}};  // a packed file cut short says so
    const PeSection* loaderSection = PackInfoSection(packed, opened.layout);
    Require(loaderSection != nullptr, "not packed by this program");
    opened.loaderRva = loaderSection->virtualAddress;
    PackInfo& info = opened.info = ReadPackInfo(packed, *loaderSection);
    Require(IsKnownFormat(info.version),
            "packed by another version of this program (format " + std::to_string(info.version) + ")");
    const ByteView header(reinterpret_cast<const std::uint8_t*>(&info), sizeof info);
    const std::size_t checkedEnd = IsSealed(info) ? PACK_INFO_CHECKED_END : PACK_INFO_SIZE_UNSEALED;
    RequireDamaged(Crc32(header.subspan(PACK_INFO_CHECKED_FROM, checkedEnd - PACK_INFO_CHECKED_FROM)) == info.infoCrc,
                   "its pack header fails its checksum");
    if (IsSealed(info)) {
        CheckFileCrc(packed, opened.layout, info);
        CheckSealedRanges(opened);
    }
    // The loader's checks that -t runs map the file as the system would.
    RequireMappableLayout(opened.layout, "its packed headers");
    RequireDamaged(IsKnownMethod(info) && info.level >= kMinLevel && info.level <= kMaxLevel &&
                       (info.filter == PACK_FILTER_NONE || info.filter == PACK_FILTER_BRANCH),
                   "its pack header names an unknown method, level or filter");
    RequireDamaged(IsKnownResidueFilter(info), "its pack header names an unknown residue filter");
    CheckOriginalSizes(packed, opened);
    CheckStream(opened, info.streamRva, info.streamSize, info.streamOutSize, "the compressed image");
    CheckStream(opened, info.residueRva, info.residueSize, info.residueOutSize, "the compressed residue");
    CheckExceptionTable(packed, opened);
    CheckRestoreTable(packed, opened);
    return opened;
}

// The original's headers as they decoded, held against what the pack header says of them.
PeLayout CheckedRestoredLayout(ByteView image, const PackInfo& info)
{
    const std::uint64_t beforeOverlay = info.originalSize - info.overlaySize;
    const PeLayout layout = RestoredLayout(image, beforeOverlay);
    RequireDamaged(layout.sizeOfImage == info.imageSize && ResidueSize(layout, beforeOverlay) == info.residueOutSize,
                   "the restored headers do not match its pack header");
    return layout;
}

}  // namespace

std::optional<PackInfo> FindPackInfo(ByteView file)
{
    try {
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
    const ByteView stream = Slice(packed, MapRva(layout, info.streamRva, info.streamSize, "the compressed image"));
    RequireDamaged(Crc32(stream) == info.streamCrc, "the compressed image fails its checksum");
    Bytes image = DecodeStream(packed, layout, info, info.streamRva, info.streamSize, info.streamOutSize);
    const PeLayout restored = CheckedRestoredLayout(image, info);
    if (info.filter == PACK_FILTER_BRANCH)
        UndoBranchFilter(image);
    FileParts parts;
    parts.pastImage = ApplyRestoreTable(packed, opened, image);
    const Bytes residue = DecodeResidue(packed, layout, info, image);
    parts.memoryImage = image;
    parts.residue = residue;
    parts.residueFilter = ResidueLayout(info);
    parts.overlay = packed.subspan(packed.size() - info.overlaySize);
    Bytes original = RebuildFile(parts, restored, info.originalSize - info.overlaySize);
    RequireDamaged(original.size() == info.originalSize && Crc32(original) == info.originalCrc,
                   "the unpacked file fails its CRC-32 check");
    return {std::move(original), static_cast<Method>(info.method), info.level};
}

Unpacked TestPe(ByteView packed)
{
    Unpacked unpacked = UnpackPe(packed);
    const PackedPe opened = OpenPackedPe(packed);
    if (IsSealed(opened.info))
        RunLoaderChecks(packed, opened.layout, opened.info);
    return unpacked;
}

Listing DescribePe(ByteView packed)
{
    const PackedPe opened = OpenPackedPe(packed);
    return {opened.info.version,
            static_cast<Method>(opened.info.method),
            opened.info.level,
            opened.info.originalSize,
            packed.size(),
            opened.layout.machine,
            (opened.info.flags & PACK_FLAG_DLL) != 0};
}

}  // namespace packer
