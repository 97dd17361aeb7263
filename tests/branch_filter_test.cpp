// The branch filter of code sections: exact bytes for hand-made edge cases, its inverse, its scan
// against the filter's definition taken a byte at a time, and how the packer uses it (recorded in
// the pack header, undone by -d, left out by --best where it makes the stream larger).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "loader/decode/branch_filter.h"
#include "codec/codec.h"
#include "loader/format/pack_format.h"
#include "pack_header.h"
#include "pack_options.h"
#include "unpack/unpack_pe.h"
#include "packer.h"
#include "pe_builder.h"
#include "pe/pe_reader.h"

namespace {

using packer::Bytes;

constexpr std::uint32_t kCode = 0x60000020;      // CNT_CODE, MEM_EXECUTE, MEM_READ
constexpr std::uint32_t kCodeOnly = 0x00000020;  // CNT_CODE alone
constexpr std::uint32_t kExecuteOnly = 0x20000000;
constexpr std::uint32_t kData = 0xC0000040;  // initialised data, read and write

struct SectionHeader {
    std::uint32_t rva;
    std::uint32_t virtualSize;
    std::uint32_t characteristics;
};

void Put32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t Get32(const Bytes& bytes, std::size_t at)
{
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// A memory image of exactly sizeOfImage bytes, RVA 0 first, with just the header fields the
// filter reads: where the PE header is, the section count and table, SizeOfImage.
constexpr std::size_t kPeHeader = 0x40;
constexpr std::size_t kOptionalHeaderSize = 0x70;
constexpr std::size_t kSectionTable = kPeHeader + 24 + kOptionalHeaderSize;
constexpr std::size_t kSizeOfImageField = kPeHeader + 24 + 56;

Bytes Image(std::uint32_t sizeOfImage, const std::vector<SectionHeader>& sections)
{
    Bytes image(sizeOfImage, 0);
    Put32(image, 0x3C, kPeHeader);
    Put32(image, kPeHeader, 0x00004550);
    image[kPeHeader + 6] = static_cast<std::uint8_t>(sections.size());
    image[kPeHeader + 20] = kOptionalHeaderSize;
    Put32(image, kSizeOfImageField, sizeOfImage);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const std::size_t at = kSectionTable + 40 * i;
        Put32(image, at + 8, sections[i].virtualSize);
        Put32(image, at + 12, sections[i].rva);
        Put32(image, at + 36, sections[i].characteristics);
    }
    return image;
}

void Place(Bytes& image, std::uint32_t rva, const Bytes& bytes)
{
    std::copy(bytes.begin(), bytes.end(), image.begin() + rva);
}

Bytes Filtered(Bytes image, int direction)
{
    branch_filter_image(image.data(), direction);
    return image;
}

// Little-endian bytes of a 32-bit value, after an opcode.
Bytes Branch(std::uint8_t opcode, std::uint32_t field)
{
    return {opcode, static_cast<std::uint8_t>(field), static_cast<std::uint8_t>(field >> 8),
            static_cast<std::uint8_t>(field >> 16), static_cast<std::uint8_t>(field >> 24)};
}

Bytes Joined(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

constexpr std::uint32_t kSize = 0x400;  // SizeOfImage of every case
constexpr std::uint32_t kAt = 0x200;    // where the cases' code section starts
constexpr std::uint32_t kNext = kAt + 5;

struct Case {
    const char* name;
    std::vector<SectionHeader> sections;
    std::uint32_t rva;  // where the bytes go
    Bytes before;
    Bytes after;  // what encoding makes of them
};

std::vector<Case> Cases()
{
    const std::vector<SectionHeader> code{{kAt, 0x100, kCode}};
    return {
        {"a call forward stores its target", code, kAt, Branch(0xE8, 0x10), Branch(0xE8, kNext + 0x10)},
        {"a jump back to RVA 0 stores 0", code, kAt, Branch(0xE9, -kNext), Branch(0xE9, 0)},
        {"a target one past the image wraps to -SizeOfImage", code, kAt, Branch(0xE8, kSize - kNext),
         Branch(0xE8, -kSize)},
        {"a target one before the image stays -1", code, kAt, Branch(0xE8, -kNext - 1), Branch(0xE8, -1)},
        {"the largest field taken wraps", code, kAt, Branch(0xE8, kSize - 1),
         Branch(0xE8, kSize - 1 + kNext - 2 * kSize)},
        {"the smallest field taken", code, kAt, Branch(0xE8, -kSize), Branch(0xE8, kNext - kSize)},
        {"a field of SizeOfImage is not a branch into it", code, kAt, Branch(0xE8, kSize), Branch(0xE8, kSize)},
        {"a field below -SizeOfImage is not either", code, kAt, Branch(0xE9, -kSize - 1), Branch(0xE9, -kSize - 1)},
        {"other opcodes stay", code, kAt, Branch(0xEA, 0x10), Branch(0xEA, 0x10)},
        {"an E8 inside a field taken is no candidate", code, kAt, Joined({{0xE8, 0xE8, 0, 0, 0}, Branch(0xE9, 1)}),
         Joined({Branch(0xE8, 0xE8 + kNext), Branch(0xE9, 1 + kNext + 5)})},
        {"nor inside a field left alone: the scan goes on after it", code, kAt,
         Joined({{0xE8, 0xE8, 0xE8, 0xE8, 0xE8}, Branch(0xE8, 2)}),
         Joined({{0xE8, 0xE8, 0xE8, 0xE8, 0xE8}, Branch(0xE8, 2 + kNext + 5)})},
        {"overlapping E8 E8 ...: only every fifth byte is an opcode", code, kAt, Bytes(10, 0xE8), Bytes(10, 0xE8)},
        {"a field ending at the section's end is taken",
         {{kAt, 5, kCode}},
         kAt,
         Branch(0xE8, 0x10),
         Branch(0xE8, kNext + 0x10)},
        {"a field crossing the section's end is not", {{kAt, 4, kCode}}, kAt, Branch(0xE8, 0x10), Branch(0xE8, 0x10)},
        {"E8 as the section's last byte",
         {{kAt, 3, kCode}},
         kAt,
         {0, 0, 0xE8, 0x10, 0, 0, 0},
         {0, 0, 0xE8, 0x10, 0, 0, 0}},
        {"a field crossing the image's end is not taken",
         {{kSize - 0x10, 0x100, kCode}},
         kSize - 4,
         {0xE8, 0x10, 0, 0},
         {0xE8, 0x10, 0, 0}},
        {"a section cut at SizeOfImage keeps the rest",
         {{kSize - 0x10, 0x100, kCode}},
         kSize - 0x10,
         Branch(0xE8, -0x100),
         Branch(0xE8, kSize - 0x10 + 5 - 0x100)},
        {"a data section stays", {{kAt, 0x100, kData}}, kAt, Branch(0xE8, 0x10), Branch(0xE8, 0x10)},
        {"CNT_CODE alone is code", {{kAt, 0x100, kCodeOnly}}, kAt, Branch(0xE8, 0x10), Branch(0xE8, kNext + 0x10)},
        {"MEM_EXECUTE alone is code",
         {{kAt, 0x100, kExecuteOnly}},
         kAt,
         Branch(0xE8, 0x10),
         Branch(0xE8, kNext + 0x10)},
        {"a section of virtual size 0 stays", {{kAt, 0, kCode}}, kAt, Branch(0xE8, 0x10), Branch(0xE8, 0x10)},
        {"each section is scanned from its own start",
         {{kAt, 3, kCode}, {kAt + 3, 0x100, kCode}},
         kAt,
         Joined({{0, 0, 0xE8}, Branch(0xE8, 0x10)}),
         Joined({{0, 0, 0xE8}, Branch(0xE8, kAt + 8 + 0x10)})},
        {"the headers are no code", code, kSectionTable + 40, Branch(0xE8, 0x10), Branch(0xE8, 0x10)},
    };
}

TEST(BranchFilter, HandMadeEdgeCasesGiveTheseBytesAndComeBack)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.before.size(), c.after.size());
        Bytes original = Image(kSize, c.sections);
        Place(original, c.rva, c.before);
        Bytes expected = Image(kSize, c.sections);
        Place(expected, c.rva, c.after);
        const Bytes encoded = Filtered(original, BRANCH_FILTER_ENCODE);
        EXPECT_EQ(Bytes(encoded.begin() + c.rva, encoded.begin() + c.rva + c.after.size()), c.after);
        EXPECT_TRUE(encoded == expected) << "nothing else changes";
        EXPECT_TRUE(Filtered(encoded, BRANCH_FILTER_DECODE) == original);
    }
}

// Every call to one function becomes the same five bytes, wherever it is.
TEST(BranchFilter, CallsToOneTargetBecomeTheSameBytes)
{
    const std::uint32_t target = 0x300;
    Bytes original = Image(kSize, {{kAt, 0x100, kCode}});
    for (std::uint32_t at : {kAt, kAt + 0x17u, kAt + 0x40u})
        Place(original, at, Branch(0xE8, target - (at + 5)));
    const Bytes encoded = Filtered(original, BRANCH_FILTER_ENCODE);
    for (std::uint32_t at : {kAt, kAt + 0x17u, kAt + 0x40u})
        EXPECT_EQ(Get32(encoded, at + 1), target);
}

// Wrapping must stay exact where SizeOfImage is largest.
TEST(BranchFilter, TheLargestImageRoundTripsAtItsEnds)
{
    constexpr std::uint32_t kMax = 1u << 30;
    for (std::uint32_t field : {0u, kMax - 1, -kMax, 0x12345678u, -kMax - 1}) {
        SCOPED_TRACE(field);
        Bytes original = Image(kSize, {{kAt, 0x100, kCode}});
        Put32(original, kSizeOfImageField, kMax);  // the buffer need not hold what is no code
        Place(original, kAt, Branch(0xE8, field));
        const Bytes encoded = Filtered(original, BRANCH_FILTER_ENCODE);
        const std::uint32_t stored = Get32(encoded, kAt + 1);
        EXPECT_TRUE(stored + kMax < 2 * kMax || stored == field) << "inside [-SizeOfImage, SizeOfImage) or left";
        EXPECT_TRUE(Filtered(encoded, BRANCH_FILTER_DECODE) == original);
    }
}

// --- the scan against the definition -----------------------------------------------------

// The filter as branch_filter.h defines it, a byte at a time and in 64-bit arithmetic, over the
// sections as they were put in the headers.
Bytes ByDefinition(Bytes image, std::uint32_t sizeOfImage, const std::vector<SectionHeader>& sections,
                   int direction)
{
    const std::int64_t size = sizeOfImage;
    for (const SectionHeader& section : sections) {
        if ((section.characteristics & (kCodeOnly | kExecuteOnly)) == 0 || section.rva > sizeOfImage)
            continue;
        const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{section.rva} + section.virtualSize, size);
        for (std::uint64_t at = section.rva; at + 5 <= end;) {
            if (image[at] != 0xE8 && image[at] != 0xE9) {
                ++at;
                continue;
            }
            const auto next = static_cast<std::int64_t>(at + 5);
            std::int64_t field = static_cast<std::int32_t>(Get32(image, at + 1));
            if (field >= -size && field < size) {
                field += direction == BRANCH_FILTER_ENCODE ? next : -next;
                field = ((field + size) % (2 * size) + 2 * size) % (2 * size) - size;
                Put32(image, at + 1, static_cast<std::uint32_t>(field));
            }
            at = next;
        }
    }
    return image;
}

// Counts the images on which either direction differs from the definition and names the first.
class DefinitionCheck {
public:
    void Check(const std::string& name, const Bytes& image, const std::vector<SectionHeader>& sections)
    {
        const std::uint32_t sizeOfImage = Get32(image, kSizeOfImageField);
        for (int direction : {BRANCH_FILTER_ENCODE, BRANCH_FILTER_DECODE}) {
            ++checked_;
            if (Filtered(image, direction) == ByDefinition(image, sizeOfImage, sections, direction))
                continue;
            if (differing_++ == 0)
                first_ = name + (direction == BRANCH_FILTER_ENCODE ? ", encoding" : ", decoding");
        }
    }
    int checked() const { return checked_; }
    int differing() const { return differing_; }
    const std::string& first() const { return first_; }

private:
    int checked_ = 0;
    int differing_ = 0;
    std::string first_;
};

constexpr std::uint8_t kNop = 0x90;

// One or two branches at every place in the words the scan reads, against a range end at every
// distance: the code section starts at each alignment, ends at every length up to a few words,
// and either leaves the image going on (a branch may then run past it, or lie right after it,
// with a field that would be taken) or is cut where the image ends. The second branch starts
// inside the first one's field, right after it or further on.
TEST(BranchFilter, ScanMatchesTheDefinitionAtEveryPlaceInAWord)
{
    DefinitionCheck check;
    const std::uint32_t field = 0x10;  // taken wherever it lies
    for (bool cutByImage : {false, true})
        for (std::uint32_t align = 0; align < 8; ++align)
            for (std::uint32_t length = 0; length <= 20; ++length)
                for (std::uint32_t first = 0; first <= length; ++first)
                    for (std::uint32_t gap = 0; gap <= 8; ++gap) {
                        const std::uint32_t rva = cutByImage ? kSize - length : kAt + align;
                        const std::vector<SectionHeader> sections{
                            {rva, cutByImage ? length + 0x100 : length, kCode}};
                        Bytes image = Image(kSize, sections);
                        std::fill(image.begin() + rva, image.begin() + rva + length, kNop);
                        const Bytes branch = Branch(gap % 2 ? 0xE9 : 0xE8, field);
                        for (std::uint32_t at : {rva + first, rva + first + gap})
                            for (std::size_t i = 0; i < branch.size() && at + i < kSize; ++i)
                                image[at + i] = branch[i];
                        check.Check("cut " + std::to_string(cutByImage) + " alignment " + std::to_string(align) +
                                        " length " + std::to_string(length) + " first " + std::to_string(first) +
                                        " gap " + std::to_string(gap),
                                    image, sections);
                    }
    EXPECT_EQ(check.differing(), 0) << "of " << check.checked() << ", first: " << check.first();
}

// Code of runs of E8 and E9 bytes, fields inside and outside [-SizeOfImage, SizeOfImage) and
// other bytes, in up to three sections of every kind that may follow each other directly or run
// past the image's end. The buffer goes on past SizeOfImage with more of the same, which no
// scan may touch.
TEST(BranchFilter, ScanMatchesTheDefinitionOnRunsOfOpcodes)
{
    constexpr std::uint32_t kHeadersEnd = kSectionTable + 40 * 3;
    constexpr std::uint32_t kBuffer = 0x1400;
    const std::uint32_t kinds[] = {kCode, kCodeOnly, kExecuteOnly, kData};
    std::mt19937 random(7);
    const auto below = [&random](std::uint32_t bound) {
        return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random);
    };
    DefinitionCheck check;
    for (int round = 0; round < 300; ++round) {
        const std::uint32_t sizeOfImage = 0x400 + below(0x1000);
        std::vector<SectionHeader> sections;
        for (std::uint32_t rva = kHeadersEnd + below(16), count = 1 + below(3); count; --count) {
            const std::uint32_t size = std::min(below(0x600), sizeOfImage - std::min(rva, sizeOfImage) + below(64));
            sections.push_back({rva, size, kinds[below(4)]});
            rva += size + (below(2) ? 0 : below(32));
        }
        Bytes image = Image(kBuffer, sections);
        Put32(image, kSizeOfImageField, sizeOfImage);
        for (std::uint32_t at = kHeadersEnd; at < kBuffer;) {
            switch (below(4)) {
            case 0:  // a run of opcodes
                for (std::uint32_t run = 1 + below(16); run && at < kBuffer; --run)
                    image[at++] = below(2) ? 0xE8 : 0xE9;
                break;
            case 1: {  // a branch whose field lies near the interval or its ends
                const std::int64_t field = static_cast<std::int64_t>(below(4 * sizeOfImage + 8)) - 2 * sizeOfImage - 4;
                const Bytes branch = Branch(below(2) ? 0xE8 : 0xE9, static_cast<std::uint32_t>(field));
                for (std::size_t i = 0; i < branch.size() && at < kBuffer; ++i)
                    image[at++] = branch[i];
                break;
            }
            default:
                image[at++] = static_cast<std::uint8_t>(below(256));
            }
        }
        check.Check("round " + std::to_string(round), image, sections);
    }
    EXPECT_EQ(check.differing(), 0) << "of " << check.checked() << ", first: " << check.first();
}

// --- in the packer ------------------------------------------------------------------------

pe_fixture::BuiltPe Fixture(bool pe32Plus)
{
    pe_fixture::PeRecipe recipe;
    recipe.pe32Plus = pe32Plus;
    recipe.codeSize = 0x8000;
    return pe_fixture::BuildPe(recipe);
}

// A code section that holds the same call to the same place over and over, as a table of
// thunks would: unfiltered it is one repeated run, filtered every entry differs.
pe_fixture::BuiltPe RepeatedCallsFixture(bool pe32Plus)
{
    pe_fixture::BuiltPe pe = Fixture(pe32Plus);
    const pe_fixture::FileRange text = pe.sections.front();
    const Bytes call = Branch(0xE8, 0);
    for (std::size_t at = text.offset; at + call.size() <= text.end(); at += call.size())
        std::copy(call.begin(), call.end(), pe.bytes.begin() + at);
    return pe;
}

// A code section of calls to a few functions between other instructions, as compiled code
// is: each call's displacement differs, its target does not.
pe_fixture::BuiltPe ManyCallsFixture(bool pe32Plus)
{
    pe_fixture::BuiltPe pe = Fixture(pe32Plus);
    const pe_fixture::FileRange text = pe.sections.front();
    const std::uint32_t textRva = packer::ReadPeLayout(pe.bytes).sections.front().virtualAddress;
    for (std::size_t at = text.offset, i = 0; at + 8 <= text.end(); at += 8, ++i) {
        const std::uint32_t next = textRva + static_cast<std::uint32_t>(at - text.offset) + 8;
        const Bytes call = Joined({{0x48, 0x89, 0xC1}, Branch(0xE8, textRva + 0x40 * (i % 16) - next)});
        std::copy(call.begin(), call.end(), pe.bytes.begin() + at);
    }
    return pe;
}

// Every level, --best too, filters an image whose code the filter helps and leaves alone one
// it makes larger, and the file comes back either way.
TEST(PackerBranchFilter, PackedCodeIsFilteredWhereItHelpsAndComesBack)
{
    struct Case {
        const char* name;
        pe_fixture::BuiltPe (*fixture)(bool);
        std::uint8_t filter;
    };
    const Case cases[] = {
        {"calls to a few functions", ManyCallsFixture, PACK_FILTER_BRANCH},
        {"one call repeated", RepeatedCallsFixture, PACK_FILTER_NONE},
    };
    for (const Case& c : cases)
        for (bool pe32Plus : {false, true})
            for (int level : {1, 9, packer::kMaxLevel}) {
                SCOPED_TRACE(std::string(c.name) + (pe32Plus ? " PE32+" : " PE32") + " level " + std::to_string(level));
                const pe_fixture::BuiltPe pe = c.fixture(pe32Plus);
                const Bytes packed = packer::Pack(pe.bytes, MethodAndLevel(packer::Method::Nrv2b, level)).bytes;
                EXPECT_EQ(packer::FindPackInfo(packed)->filter, c.filter);
                EXPECT_EQ(packer::Unpack(packed).original, pe.bytes);
            }
}

TEST(PackerBest, NeverLargerThanLevel9)
{
    const std::vector<pe_fixture::BuiltPe> fixtures{Fixture(false),
                                                    Fixture(true),
                                                    RepeatedCallsFixture(false),
                                                    RepeatedCallsFixture(true),
                                                    ManyCallsFixture(false),
                                                    ManyCallsFixture(true),
                                                    pe_fixture::BuildLargePe(false, 200000, 3),
                                                    pe_fixture::BuildLargePe(true, 200000, 4)};
    for (std::size_t i = 0; i < fixtures.size(); ++i)
        for (packer::Method method : {packer::Method::Nrv2b, packer::Method::Nrv2d}) {
            SCOPED_TRACE("fixture " + std::to_string(i) + " " + packer::MethodName(method));
            const Bytes& original = fixtures[i].bytes;
            const Bytes level9 = packer::Pack(original, MethodAndLevel(method, 9)).bytes;
            const Bytes best = packer::Pack(original, MethodAndLevel(method, packer::kMaxLevel)).bytes;
            EXPECT_LE(best.size(), level9.size());
            EXPECT_EQ(packer::Unpack(best).original, original);
        }
}

TEST(PackerBranchFilter, AnUnknownFilterIsRefusedAsDamaged)
{
    const pe_fixture::BuiltPe pe = ManyCallsFixture(true);
    Bytes packed = packer::Pack(pe.bytes, MethodAndLevel(packer::Method::Nrv2d, 9)).bytes;
    ASSERT_EQ(packed[pack_header::Offset(packed) + offsetof(PackInfo, filter)], PACK_FILTER_BRANCH);
    pack_header::SetByte(packed, offsetof(PackInfo, filter), 2);
    try {
        packer::Unpack(packed);
        ADD_FAILURE() << "an unknown filter was taken";
    } catch (const packer::PackerError& error) {
        EXPECT_NE(std::string(error.what()).find("unknown method, level or filter"), std::string::npos) << error.what();
    }
}

}  // namespace
