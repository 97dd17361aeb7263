#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "pe/pe_format.h"

// Reads just enough of a PE32 or PE32+ image to find byte ranges in the file; every offset
// is checked against the file size before it is followed.
namespace packer {

struct PeSection {
    std::string name;
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t rawOffset = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t characteristics = 0;
};

struct DataDirectory {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
};

struct PeLayout {
    bool pe32Plus = false;
    std::uint16_t machine = 0;
    std::uint16_t characteristics = 0;    // the COFF header's
    std::uint32_t symbolTableOffset = 0;  // the COFF symbol table, 0 when there is none
    std::uint32_t symbolCount = 0;
    std::uint64_t optionalHeaderOffset = 0;
    std::uint16_t optionalHeaderSize = 0;
    std::uint64_t imageBase = 0;
    std::uint32_t entryPoint = 0;
    std::uint32_t sectionAlignment = 0;
    std::uint32_t fileAlignment = 0;
    std::uint32_t sizeOfImage = 0;
    std::uint32_t sizeOfHeaders = 0;
    std::uint32_t checkSum = 0;
    std::uint16_t subsystem = 0;
    std::uint16_t dllCharacteristics = 0;
    std::vector<PeSection> sections;
    std::vector<DataDirectory> directories;

    // The directory at index when it is present (non-zero address and size).
    std::optional<DataDirectory> Directory(int index) const;
    std::uint32_t PointerSize() const { return packer::PointerSize(pe32Plus); }
};

// The headers and the section table; throws PackerError for anything that is not a sound
// PE32 or PE32+ file.
PeLayout ReadPeLayout(ByteView file);
// The same from the headers alone (up to the end of the section table at least) of a file of
// fileSize bytes.
PeLayout ReadPeHeaders(ByteView headers, std::uint64_t fileSize);

// The file bytes behind [rva, rva + size); they must lie in one section's raw data.
ByteRange MapRva(const PeLayout& layout, std::uint32_t rva, std::uint32_t size, const char* what);

}  // namespace packer
