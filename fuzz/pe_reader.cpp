// The packer's PE reader on any bytes. Besides crashes, hangs and sanitizer reports it catches
// a reader that accepts a file but hands back resources it cannot have read from it, and a
// small accepted file whose packed form does not unpack to the same bytes.

#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "packer.h"
#include "pe/memory_image.h"
#include "pe/pe_reader.h"
#include "pe/resources.h"

namespace {

using FuzzCheck::Require;

void CheckResourcesInside(packer::ByteView File, const packer::PeLayout& Layout)
{
    const packer::Bytes image = packer::MemoryImage(File, Layout);
    for (const packer::ResourceLeaf& leaf : packer::ReadResources(image, Layout))
        Require(leaf.data.size() <= image.size());
}

void CheckRoundTrip(packer::ByteView File)
{
    packer::PackOptions options;
    options.level = 1;
    options.keepExports = true;
    options.keepIcons = true;
    packer::Bytes packed;
    try {
        packed = packer::Pack(File, options).bytes;
    } catch (const packer::PackerError&) {
        return;  // refused, e.g. not compressible
    }
    const packer::Unpacked unpacked = packer::Unpack(packed);
    Require(unpacked.original.size() == File.size());
    Require(std::equal(File.begin(), File.end(), unpacked.original.begin()));
}

// Mapping and packing a larger image (the packer takes up to 1 GiB) would outlast the
// fuzzer's time and memory limits without reaching any other code.
constexpr std::uint64_t kLargestImageChecked = std::uint64_t{16} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const packer::ByteView file(Data, Size);
    packer::PeLayout layout;
    try {
        layout = packer::ReadPeLayout(file);
        if (layout.sizeOfImage > kLargestImageChecked)
            return 0;
        CheckResourcesInside(file, layout);
    } catch (const packer::PackerError&) {
        return 0;
    }
    if (Size <= 64 * 1024)
        CheckRoundTrip(file);
    return 0;
}
