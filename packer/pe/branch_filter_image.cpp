#include "pe/branch_filter_image.h"

#include <algorithm>
#include <vector>

#include "loader/decode/branch_filter.h"
#include "pe/memory_image.h"
#include "pe/pe_reader.h"

namespace packer {
namespace {

// A branch's field after its opcode byte.
constexpr std::uint64_t kBranchFieldSize = 4;

// Where the filter finds the section table and SizeOfImage in an image's own headers.
struct FilterHeaders {
    std::uint64_t sections = 0;
    std::uint32_t sectionCount = 0;
    std::uint32_t sizeOfImage = 0;
};

// The headers the filter reads, once they are sure to hold everything it reads: the header
// fields, the section table, no more than the largest image.
FilterHeaders CheckedHeaders(ByteView image)
{
    const auto damaged = [](bool condition) {
        RequireDamaged(condition, "the restored headers do not say where its code is");
    };
    damaged(Fits(image, kLfanewOffset, 4));
    const std::uint64_t coff = ReadU32(image, kLfanewOffset) + kPeSignatureSize;
    const std::uint64_t optional = coff + kCoffHeaderSize;
    damaged(Fits(image, coff, kCoffHeaderSize) && Fits(image, optional, PE_OPTIONAL_SIZE_OF_IMAGE + 4));
    FilterHeaders headers;
    headers.sections = optional + ReadU16(image, coff + kCoffFields.optionalHeaderSize);
    headers.sectionCount = ReadU16(image, coff + kCoffFields.sectionCount);
    damaged(Fits(image, headers.sections, kSectionHeaderSize * headers.sectionCount));
    headers.sizeOfImage = ReadU32(image, optional + PE_OPTIONAL_SIZE_OF_IMAGE);
    damaged(headers.sizeOfImage <= kMaxImageSize && headers.sizeOfImage >= image.size());
    return headers;
}

// Past what decoded the image is zeros, where no branch starts: a scan of every code section cut
// a field's length after that changes the very bytes a scan of all SizeOfImage does. The section
// table is cut for the filter and put back after it; SizeOfImage, which the filter's interval
// depends on, stays.
void UndoInDecodedPart(Bytes& image, const FilterHeaders& headers)
{
    std::vector<std::uint32_t> virtualSizes;
    for (std::uint64_t i = 0; i < headers.sectionCount; ++i) {
        const std::uint64_t entry = headers.sections + i * kSectionHeaderSize;
        const std::uint64_t begin = ReadU32(image, entry + kSectionFields.virtualAddress);
        virtualSizes.push_back(ReadU32(image, entry + kSectionFields.virtualSize));
        const std::uint64_t room = image.size() > begin ? image.size() - begin : 0;
        PutU32(image, entry + kSectionFields.virtualSize,
               static_cast<std::uint32_t>(std::min<std::uint64_t>(virtualSizes.back(), room)));
    }
    branch_filter_image(image.data(), BRANCH_FILTER_DECODE);
    for (std::uint64_t i = 0; i < headers.sectionCount; ++i)
        PutU32(image, headers.sections + i * kSectionHeaderSize + kSectionFields.virtualSize, virtualSizes[i]);
}

}  // namespace

Bytes BranchFiltered(ByteView image)
{
    Bytes filtered(image.begin(), image.end());
    filtered.resize(CheckedHeaders(filtered).sizeOfImage, 0);
    branch_filter_image(filtered.data(), BRANCH_FILTER_ENCODE);
    return filtered;
}

void UndoBranchFilter(Bytes& image)
{
    const FilterHeaders headers = CheckedHeaders(image);
    image.resize(std::min<std::uint64_t>(headers.sizeOfImage, image.size() + kBranchFieldSize), 0);
    UndoInDecodedPart(image, headers);
}

}  // namespace packer
