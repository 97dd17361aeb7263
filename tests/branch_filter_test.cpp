// The branch filter of code sections: exact bytes for hand-made edge cases, its inverse, and how
// the packer uses it (recorded in the pack header, undone by -d, left out by --best where it
// makes the stream larger).
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "branch_filter.h"
#include "codec.h"
#include "pack_format.h"
#include "pack_header.h"
#include "packed_pe.h"
#include "packer.h"
#include "pe_builder.h"
#include "pe_reader.h"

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

Bytes Image(std::uint32_t sizeOfImage, const std::vector<SectionHeader>& sections)
{
    Bytes image(sizeOfImage, 0);
    Put32(image, 0x3C, kPeHeader);
    Put32(image, kPeHeader, 0x00004550);
    image[kPeHeader + 6] = static_cast<std::uint8_t>(sections.size());
    image[kPeHeader + 20] = kOptionalHeaderSize;
    Put32(image, kPeHeader + 24 + 56, sizeOfImage);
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
        Put32(original, kPeHeader + 24 + 56, kMax);  // the buffer need not hold what is no code
        Place(original, kAt, Branch(0xE8, field));
        const Bytes encoded = Filtered(original, BRANCH_FILTER_ENCODE);
        const std::uint32_t stored = Get32(encoded, kAt + 1);
        EXPECT_TRUE(stored + kMax < 2 * kMax || stored == field) << "inside [-SizeOfImage, SizeOfImage) or left";
        EXPECT_TRUE(Filtered(encoded, BRANCH_FILTER_DECODE) == original);
    }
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

packer::PackOptions Options(packer::Method method, int level)
{
    packer::PackOptions options;
    options.method = method;
    options.level = level;
    return options;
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
                const Bytes packed = packer::Pack(pe.bytes, Options(packer::Method::Nrv2b, level));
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
            const Bytes level9 = packer::Pack(original, Options(method, 9));
            const Bytes best = packer::Pack(original, Options(method, packer::kMaxLevel));
            EXPECT_LE(best.size(), level9.size());
            EXPECT_EQ(packer::Unpack(best).original, original);
        }
}

TEST(PackerBranchFilter, AnUnknownFilterIsRefusedAsDamaged)
{
    const pe_fixture::BuiltPe pe = ManyCallsFixture(true);
    Bytes packed = packer::Pack(pe.bytes, Options(packer::Method::Nrv2d, 9));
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
