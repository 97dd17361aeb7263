#pragma once

#include <cstdint>

#include "loader/format/pack_format.h"

// What each format of the pack header holds, from the one table of formats (pack_format.h).
namespace packer {

struct PackFormat {
    std::uint8_t version = 0;
    std::uint32_t checkedEnd = 0;  // infoCrc covers [PACK_INFO_CHECKED_FROM, checkedEnd)
    bool restoreTable = false;
    bool residueFilter = false;
    bool anyMethod = false;  // methods other than libucl's
    bool sealed = false;     // the loader's first check and the whole file's CRC-32
};

#define PACKDROP_FORMAT_ROW(arg, version, checkedEnd, restore, residue, anyMethod, sealed) \
    PackFormat{version, checkedEnd, restore != 0, residue != 0, anyMethod != 0, sealed != 0},
inline constexpr PackFormat kPackFormats[] = {PACK_FORMAT_TABLE(PACKDROP_FORMAT_ROW, 0)};
#undef PACKDROP_FORMAT_ROW

static_assert(kPackFormats[0].version == PACK_INFO_VERSION, "the packer writes the newest format");

// The format of that version; nullptr for one this program does not know.
constexpr const PackFormat* FindFormat(std::uint8_t version)
{
    for (const PackFormat& format : kPackFormats)
        if (format.version == version)
            return &format;
    return nullptr;
}

}  // namespace packer
