#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Builds PE32 and PE32+ fixture files in memory: a DOS header and stub, the PE headers,
// sections .text (machine-code-like bytes), .rdata (strings, pointer tables, the export and
// import directories), .data and .rsrc (RT_ICON, RT_GROUP_ICON and RT_MANIFEST leaves of a resource
// tree), each laid out as a linker would. The same recipe always gives the same bytes.
//
//   pe_fixture::PeRecipe recipe;
//   recipe.pe32Plus = true;
//   recipe.approximateFileSize = 1 << 20;         // about 1 MB of compressible content
//   pe_fixture::BuiltPe pe = pe_fixture::BuildPe(recipe);
//   pe_fixture::WriteBytes(dir + "/a.exe", pe.bytes);
//   // pe.exportDirectory, pe.iconResources: where those bytes are in the file
namespace pe_fixture {

// A run of bytes in the built file.
struct FileRange {
    std::size_t offset = 0;
    std::size_t size = 0;

    std::size_t end() const { return offset + size; }
    bool operator==(const FileRange&) const = default;
};

struct PeRecipe {
    bool pe32Plus = false;  // PE32+ for x86-64 instead of PE32 for i386
    bool dll = false;       // marks the image as a DLL
    // Exported function names; none gives a file without an export directory.
    std::vector<std::string> exports{"PackdropOpen", "PackdropRead", "PackdropClose"};
    // Imported DLLs, one function from each; none gives a file without an import directory.
    std::vector<std::string> imports{"KERNEL32.dll"};
    int iconCount = 2;              // RT_ICON images of 16, 32, 48 ... pixels, grouped by one RT_GROUP_ICON; 0: none
    bool manifest = true;           // an RT_MANIFEST leaf beside the icons (resources that are not icons)
    std::size_t codeSize = 0x3000;  // bytes of .text content
    std::size_t dataSize = 0x1000;  // bytes of .rdata content besides the export directory
    // When non-zero, .text and .rdata grow so that the whole file is about this many bytes.
    std::size_t approximateFileSize = 0;
    std::uint32_t seed = 1;               // varies the content, not the layout
    std::uint32_t fileAlignment = 0x200;  // 0x1000 as many linkers write it
};

struct BuiltPe {
    std::vector<std::uint8_t> bytes;
    FileRange exportDirectory;             // the export data directory's bytes; size 0 without exports
    std::vector<FileRange> iconResources;  // RT_ICON and RT_GROUP_ICON leaf data, in file order
    FileRange manifest;                    // the RT_MANIFEST leaf data; size 0 without it
    FileRange resourceDirectory;           // the whole resource data directory; size 0 without resources
    std::vector<FileRange> sections;       // each section's raw data, in section table order
    // Where header fields are, so a test can break one of them.
    std::size_t peHeaderOffset = 0;        // the "PE\0\0" signature (also stored at offset 0x3C)
    std::size_t optionalHeaderOffset = 0;  // its first field is the magic, 0x10B or 0x20B
    std::size_t sectionTableOffset = 0;    // 40 bytes per section
};

BuiltPe BuildPe(const PeRecipe& recipe = {});

// A fixture of about approximateSize bytes with the default exports and icons.
BuiltPe BuildLargePe(bool pe32Plus, std::size_t approximateSize, std::uint32_t seed = 1);

// An x86-64 exception table of count entries at the start of .rdata, for functions in .text.
void AddExceptionTable(BuiltPe& pe, std::uint32_t count);

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadBytes(const std::string& path);

}  // namespace pe_fixture
