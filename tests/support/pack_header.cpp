#include "pack_header.h"

#include "codec.h"
#include "pack_format.h"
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

void MatchChecksum(packer::Bytes& packed, std::size_t info)
{
    const std::uint32_t crc = packer::Crc32(
        packer::ByteView(packed).subspan(info + PACK_INFO_CHECKED_FROM, PACK_INFO_SIZE - PACK_INFO_CHECKED_FROM));
    packer::PutU32(packed, info + offsetof(PackInfo, infoCrc), crc);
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
