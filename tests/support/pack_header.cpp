#include "pack_header.h"

#include "codec.h"
#include "pack_format.h"
#include "packed_check.h"
#include "pe_reader.h"

namespace pack_header {

std::size_t Offset(packer::ByteView packed)
{
    const packer::PeLayout layout = packer::ReadPeLayout(packed);
    for (const packer::PeSection& section : layout.sections)
        if (layout.entryPoint >= section.virtualAddress && layout.entryPoint - section.virtualAddress < section.rawSize)
            return section.rawOffset;
    throw packer::PackerError("no section holds the entry point");
}

namespace {

// The header's own checksum, then, in a file of today's format, the whole file's and the loader's.
void MatchChecksum(packer::Bytes& packed, std::size_t info)
{
    const bool sealed = packed[info + offsetof(PackInfo, version)] > PACK_INFO_VERSION_UNSEALED;
    const std::size_t end = sealed ? PACK_INFO_CHECKED_END : PACK_INFO_SIZE_UNSEALED;
    const std::uint32_t crc =
        packer::Crc32(packer::ByteView(packed).subspan(info + PACK_INFO_CHECKED_FROM, end - PACK_INFO_CHECKED_FROM));
    packer::PutU32(packed, info + offsetof(PackInfo, infoCrc), crc);
    if (sealed)
        packer::SealPackedFile(packed);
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

}  // namespace pack_header
