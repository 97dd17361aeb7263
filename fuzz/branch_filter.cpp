// The branch filter against its inverse: decoding what encoding made must give the image back,
// byte for byte, and neither may touch a byte outside the code sections' bytes.
// The input describes a memory image: byte 0 the number of sections (1 to 3) and whether
// SizeOfImage is the buffer's size or up to 1 GiB more; four bytes per section (the gap before
// it in units of 16, its virtual size, its kind: code, execute, both or data); four bytes for
// the extra SizeOfImage; the rest is the bytes after the headers. Sections follow one another
// after the headers, as every image the packer takes has them; when SizeOfImage is the
// buffer's size, the last may run past it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "loader/decode/branch_filter.h"

namespace {

using FuzzCheck::Require;

constexpr std::size_t kPeHeader = 0x40;
constexpr std::size_t kOptionalHeaderSize = 0xF0;
constexpr std::size_t kSectionTable = kPeHeader + 24 + kOptionalHeaderSize;
constexpr std::size_t kMaxSections = 3;
constexpr std::size_t kHeadersEnd = kSectionTable + 40 * kMaxSections;
constexpr std::uint32_t kMaxImageSize = 1u << 30;
constexpr std::uint32_t kKinds[] = {0x60000020, 0x00000020, 0x20000000, 0xC0000040};

void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t Get(const std::uint8_t* data, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | data[i];
    return value;
}

struct Section {
    std::uint32_t rva;
    std::uint32_t size;
    std::uint32_t characteristics;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const std::size_t count = Size == 0 ? 0 : 1 + Data[0] % kMaxSections;
    const std::size_t described = 1 + 4 * count + 4;
    if (count == 0 || Size < described)
        return 0;
    const bool largerImage = (Data[0] & 0x80) != 0;
    std::vector<std::uint8_t> image(kHeadersEnd, 0);
    image.insert(image.end(), Data + described, Data + Size);
    const auto bufferSize = static_cast<std::uint32_t>(image.size());

    std::vector<Section> sections;
    std::uint32_t end = kHeadersEnd;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* at = Data + 1 + 4 * i;
        Section section{end + 16 * std::uint32_t{at[0]}, Get(at + 1, 2), kKinds[at[3] % 4]};
        if (largerImage) {  // sections must then lie inside the buffer
            section.rva = std::min(section.rva, bufferSize);
            section.size = std::min(section.size, bufferSize - section.rva);
        }
        end = section.rva + section.size;
        sections.push_back(section);
    }
    const std::uint32_t extra = largerImage ? Get(Data + 1 + 4 * count, 4) % (kMaxImageSize - bufferSize + 1) : 0;

    Put32(image, 0x3C, kPeHeader);
    Put32(image, kPeHeader, 0x00004550);
    image[kPeHeader + 6] = static_cast<std::uint8_t>(count);
    image[kPeHeader + 20] = static_cast<std::uint8_t>(kOptionalHeaderSize);
    Put32(image, kPeHeader + 24 + 56, bufferSize + extra);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = kSectionTable + 40 * i;
        Put32(image, at + 8, sections[i].size);
        Put32(image, at + 12, sections[i].rva);
        Put32(image, at + 36, sections[i].characteristics);
    }

    std::vector<std::uint8_t> filtered = image;
    branch_filter_image(filtered.data(), BRANCH_FILTER_ENCODE);
    for (std::size_t i = 0; i < image.size(); ++i) {
        if (filtered[i] == image[i])
            continue;
        const bool inCode = std::any_of(sections.begin(), sections.end(), [i](const Section& s) {
            return (s.characteristics & 0x20000020) != 0 && i >= s.rva && i - s.rva < s.size;
        });
        Require(inCode);
    }
    branch_filter_image(filtered.data(), BRANCH_FILTER_DECODE);
    Require(filtered == image);
    return 0;
}
