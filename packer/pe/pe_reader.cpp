#include "pe/pe_reader.h"

#include "base/refusal_table.h"

namespace packer {
namespace {

// A file cut short or with headers that cannot be: damage, whatever reads it.
void RequireSound(bool condition, const std::string& message)
{
    Require(condition, message, Failure::Damaged);
}

std::uint64_t FindPeHeader(ByteView file)
{
    RefuseUnless(file.size() >= 2 && file[0] == 'M' && file[1] == 'Z', Refusal::NotPe);
    RequireSound(file.size() >= kDosHeaderSize, "truncated PE file: shorter than its DOS header");
    const std::uint64_t peOffset = ReadU32(file, kLfanewOffset);
    RequireSound(Fits(file, peOffset, kPeSignatureSize + kCoffHeaderSize),
                 "truncated PE file: its PE header offset points past the end");
    RefuseUnless(ReadU32(file, peOffset) == kPeSignature, Refusal::NoPeSignature);
    return peOffset;
}

std::vector<DataDirectory> ReadDirectories(ByteView file, std::uint64_t optionalOffset, std::uint64_t optionalSize,
                                           const OptionalHeaderFields& fields)
{
    RequireSound(optionalSize >= fields.directories, "damaged PE file: its optional header is too small");
    RequireSound(Fits(file, optionalOffset, optionalSize), "truncated PE file: its optional header runs past the end");
    const std::uint64_t count = ReadU32(file, optionalOffset + fields.rvaCount);
    RequireSound(count <= (optionalSize - fields.directories) / kDataDirectorySize,
                 "damaged PE file: more data directories than its optional header holds");
    std::vector<DataDirectory> directories;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = optionalOffset + fields.directories + i * kDataDirectorySize;
        directories.push_back({ReadU32(file, at), ReadU32(file, at + 4)});
    }
    return directories;
}

// The section table's entry at in headers, whose data must lie in the fileSize bytes of the file.
PeSection ReadSection(ByteView file, std::uint64_t at, std::uint64_t fileSize)
{
    PeSection section;
    for (std::uint64_t i = 0; i < kSectionNameSize && file[at + kSectionFields.name + i] != 0; ++i)
        section.name += static_cast<char>(file[at + kSectionFields.name + i]);
    section.virtualSize = ReadU32(file, at + kSectionFields.virtualSize);
    section.virtualAddress = ReadU32(file, at + kSectionFields.virtualAddress);
    section.rawSize = ReadU32(file, at + kSectionFields.rawSize);
    section.rawOffset = ReadU32(file, at + kSectionFields.rawOffset);
    section.characteristics = ReadU32(file, at + kSectionFields.characteristics);
    RequireSound(section.rawSize == 0 ||
                     (section.rawOffset <= fileSize && section.rawSize <= fileSize - section.rawOffset),
                 "truncated PE file: the data of section '" + section.name + "' runs past the end");
    return section;
}

std::vector<PeSection> ReadSections(ByteView file, std::uint64_t tableOffset, std::uint64_t count,
                                    std::uint64_t fileSize)
{
    RequireSound(Fits(file, tableOffset, count * kSectionHeaderSize),
                 "truncated PE file: its section table runs past the end");
    std::vector<PeSection> sections;
    for (std::uint64_t i = 0; i < count; ++i)
        sections.push_back(ReadSection(file, tableOffset + i * kSectionHeaderSize, fileSize));
    return sections;
}

// The system refuses such a file, and a section far past the image would ask for its memory.
void RequireSectionsInsideImage(const PeLayout& layout)
{
    for (const PeSection& section : layout.sections)
        RequireSound(section.virtualAddress <= layout.sizeOfImage,
                     "damaged PE file: section '" + section.name + "' lies past SizeOfImage");
}

void ReadOptionalHeaderFields(ByteView file, PeLayout& layout)
{
    const OptionalHeaderFields& fields = FieldsOf(layout.pe32Plus);
    const std::uint64_t at = layout.optionalHeaderOffset;
    layout.entryPoint = ReadU32(file, at + fields.entryPoint);
    layout.imageBase = ReadPointer(file, at + fields.imageBase, layout.pe32Plus);
    layout.sectionAlignment = ReadU32(file, at + fields.sectionAlignment);
    layout.fileAlignment = ReadU32(file, at + fields.fileAlignment);
    layout.sizeOfImage = ReadU32(file, at + fields.sizeOfImage);
    layout.sizeOfHeaders = ReadU32(file, at + fields.sizeOfHeaders);
    layout.checkSum = ReadU32(file, at + fields.checkSum);
    layout.subsystem = ReadU16(file, at + fields.subsystem);
    layout.dllCharacteristics = ReadU16(file, at + fields.dllCharacteristics);
}

}  // namespace

std::optional<DataDirectory> PeLayout::Directory(int index) const
{
    if (index >= static_cast<int>(directories.size()))
        return std::nullopt;
    const DataDirectory& directory = directories[index];
    if (directory.rva == 0 || directory.size == 0)
        return std::nullopt;
    return directory;
}

PeLayout ReadPeLayout(ByteView file)
{
    return ReadPeHeaders(file, file.size());
}

PeLayout ReadPeHeaders(ByteView headers, std::uint64_t fileSize)
{
    const std::uint64_t peOffset = FindPeHeader(headers);
    const std::uint64_t coffOffset = peOffset + kPeSignatureSize;
    const std::uint64_t optionalOffset = coffOffset + kCoffHeaderSize;
    const std::uint64_t optionalSize = ReadU16(headers, coffOffset + kCoffFields.optionalHeaderSize);
    RequireSound(Fits(headers, optionalOffset, 2), "truncated PE file: its optional header runs past the end");

    PeLayout layout;
    layout.machine = ReadU16(headers, coffOffset + kCoffFields.machine);
    layout.symbolTableOffset = ReadU32(headers, coffOffset + kCoffFields.symbolTable);
    layout.symbolCount = ReadU32(headers, coffOffset + kCoffFields.symbolCount);
    layout.characteristics = ReadU16(headers, coffOffset + kCoffFields.characteristics);
    layout.optionalHeaderOffset = optionalOffset;
    layout.optionalHeaderSize = static_cast<std::uint16_t>(optionalSize);
    const std::uint16_t magic = ReadU16(headers, optionalOffset + PE_OPTIONAL_MAGIC);
    if (magic != kPe32Magic && magic != kPe32PlusMagic)
        Refuse(Refusal::OptionalMagic, Hex(magic));
    layout.pe32Plus = magic == kPe32PlusMagic;
    layout.directories = ReadDirectories(headers, optionalOffset, optionalSize, FieldsOf(layout.pe32Plus));
    ReadOptionalHeaderFields(headers, layout);
    // The system maps that many bytes of the file.
    RefuseUnless(layout.sizeOfHeaders <= fileSize, Refusal::HeadersPastFile);
    layout.sections = ReadSections(headers, optionalOffset + optionalSize,
                                   ReadU16(headers, coffOffset + kCoffFields.sectionCount), fileSize);
    RequireSectionsInsideImage(layout);
    return layout;
}

ByteRange MapRva(const PeLayout& layout, std::uint32_t rva, std::uint32_t size, const char* what)
{
    for (const PeSection& section : layout.sections) {
        if (rva < section.virtualAddress)
            continue;
        const std::uint64_t inSection = rva - section.virtualAddress;
        if (inSection < section.rawSize && size <= section.rawSize - inSection)
            return {section.rawOffset + inSection, size};
    }
    throw PackerError(std::string("damaged PE file: ") + what + " at RVA " + Hex(rva) +
                          " lies outside the file's sections",
                      Failure::Damaged);
}

}  // namespace packer
