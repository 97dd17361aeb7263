// Packed files made to lie, as anyone who crafts one can make them: each size and address of the
// pack header pushed past what the file holds, restored headers cut short or claiming an image
// over 1 GiB, the packed headers' own sizes past the file, every checksum made right again. -d,
// -t and -l each end with exit status 1 and one line calling the file damaged, and never take
// more memory than what the file really decodes to asks for, whatever the header claims.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "codec/codec.h"
#include "file_text.h"
#include "loader/format/pack_format.h"
#include "pack/packed_check.h"
#include "unpack/unpack_pe.h"
#include "pack_header.h"
#include "pack_options.h"
#include "packer.h"
#include "pe/branch_filter_image.h"
#include "pe/pe_reader.h"
#include "pe_builder.h"
#include "quiet_run.h"
#include "scratch_folder.h"
#include "unprivileged.h"

namespace {

using packer::ByteView;
using Bytes = std::vector<std::uint8_t>;

// What a run of the packer may map (a claim of 0xF0000000 bytes met with an allocation then
// fails as "not enough memory" instead of the damage line) and keep resident: the fixtures
// decode to well under a megabyte each.
constexpr rlim_t kAddressSpaceLimit = rlim_t{256} << 20;
constexpr long kMostResidentKb = 48 * 1024;
#ifdef __SANITIZE_ADDRESS__
// AddressSanitizer maps terabytes of shadow memory and holds freed blocks back: a packer built
// with it runs under no address-space limit and its resident peak says nothing; the plain build
// measures both.
constexpr bool kMemoryMeasured = false;
#else
constexpr bool kMemoryMeasured = true;
#endif
// The original's headers, all an image needs to be read.
constexpr std::size_t kHeaderPage = 0x1000;

// A COFF string table after the sections (so the original has a residue), then an overlay.
void AppendResidueAndOverlay(pe_fixture::BuiltPe& pe)
{
    const std::size_t strings = pe.bytes.size();
    pe.bytes.resize(strings + 0x40, 'r');
    packer::PutU32(pe.bytes, strings, 0x40);
    pe.bytes.resize(pe.bytes.size() + 0x300, 'o');
    const std::size_t coff = pe.peHeaderOffset + packer::kPeSignatureSize;
    packer::PutU32(pe.bytes, coff + packer::kCoffFields.symbolTable, static_cast<std::uint32_t>(strings));
}

struct Fixture {
    const char* name;
    std::function<Bytes()> packed;
};

const Fixture kFixtures[] = {
    {"Pe32ProgramNrv2bWithResidueAndOverlay",
     [] {
         pe_fixture::BuiltPe pe = pe_fixture::BuildLargePe(false, 0x40000);
         AppendResidueAndOverlay(pe);
         return packer::Pack(pe.bytes, MethodAndLevel(packer::Method::Nrv2b, 7)).bytes;
     }},
    {"Pe32PlusDllLzmaWhoseExceptionEntriesTheLoaderFills",
     [] {
         pe_fixture::PeRecipe recipe;
         recipe.pe32Plus = true;
         recipe.dll = true;
         recipe.approximateFileSize = 0x20000;
         pe_fixture::BuiltPe pe = pe_fixture::BuildPe(recipe);
         pe_fixture::AddExceptionTable(pe, 200);
         AppendResidueAndOverlay(pe);
         return packer::Pack(pe.bytes, MethodAndLevel(packer::Method::Lzma, 9)).bytes;
     }},
    {"Pe32PlusProgramNrv2d",
     [] {
         return packer::Pack(pe_fixture::BuildLargePe(true, 0x30000).bytes, MethodAndLevel(packer::Method::Nrv2d, 9)).bytes;
     }},
};

PackInfo InfoOf(ByteView packed)
{
    return packer::FindPackInfo(packed).value();
}

// The section that begins with the pack header.
packer::PeSection LoaderSection(ByteView packed)
{
    for (const packer::PeSection& section : packer::ReadPeLayout(packed).sections)
        if (section.rawOffset == pack_header::Offset(packed))
            return section;
    throw std::logic_error("no section begins with the pack header");
}

struct Lie {
    std::string name;
    std::function<void(Bytes&)> tell;  // checksums made right after it
    bool headersTell;                  // -l, which reads the headers only, sees it too
};

// A pack header field set to what value says, from the file as it is.
Lie Forged(const char* name, std::size_t field, std::function<std::uint32_t(const PackInfo&, ByteView)> value,
           bool headersTell)
{
    return {name, [=](Bytes& packed) { pack_header::SetU32(packed, field, value(InfoOf(packed), packed)); },
            headersTell};
}

std::uint32_t Huge(const PackInfo&, ByteView)
{
    return 0xF0000000;
}

std::uint32_t FileSize(const PackInfo&, ByteView packed)
{
    return static_cast<std::uint32_t>(packed.size());
}

// The image stream as it decodes, the branch filter undone.
Bytes DecodedImage(ByteView packed)
{
    const PackInfo info = InfoOf(packed);
    const packer::ByteRange stream =
        packer::MapRva(packer::ReadPeLayout(packed), info.streamRva, info.streamSize, "the image stream");
    Bytes image = packer::DecompressBlock(packer::Slice(packed, stream), static_cast<packer::Method>(info.method),
                                          info.streamOutSize);
    if (info.filter == PACK_FILTER_BRANCH)
        packer::UndoBranchFilter(image);
    return image;
}

// The image stream made anew of image, with the file's method and no filter.
void ReplaceImage(Bytes& packed, ByteView image)
{
    const PackInfo info = InfoOf(packed);
    packer::CompressRequest request{static_cast<packer::Method>(info.method), 9, packer::UclConfig({}),
                                    packer::LzmaLevel(9)};
    const Bytes stream = packer::CompressBlock(image, request);
    const packer::ByteRange at =
        packer::MapRva(packer::ReadPeLayout(packed), info.streamRva, info.streamSize, "the image stream");
    ASSERT_LE(stream.size(), at.size);
    std::copy(stream.begin(), stream.end(), packed.begin() + static_cast<std::ptrdiff_t>(at.offset));
    pack_header::SetU32(packed, offsetof(PackInfo, streamSize), static_cast<std::uint32_t>(stream.size()));
    pack_header::SetU32(packed, offsetof(PackInfo, streamOutSize), static_cast<std::uint32_t>(image.size()));
    pack_header::SetByte(packed, offsetof(PackInfo, filter), PACK_FILTER_NONE);
}

std::vector<Lie> Lies()
{
    using Info = const PackInfo&;
    return {
        Forged("image of 0xF0000000 bytes", offsetof(PackInfo, imageSize), Huge, true),
        Forged(
            "image reaching into the loader's section", offsetof(PackInfo, imageSize),
            [](Info, ByteView p) { return LoaderSection(p).virtualAddress + 0x1000; }, true),
        Forged("image stream outside the file", offsetof(PackInfo, streamRva), Huge, true),
        Forged("image stream as long as the file", offsetof(PackInfo, streamSize), FileSize, true),
        Forged("image stream decoding to 0xF0000000 bytes", offsetof(PackInfo, streamOutSize), Huge, true),
        Forged(
            "image stream decoding to its whole image", offsetof(PackInfo, streamOutSize),
            [](Info i, ByteView) { return i.imageSize; }, false),
        Forged(
            "image stream decoding to one byte more", offsetof(PackInfo, streamOutSize),
            [](Info i, ByteView) { return i.streamOutSize + 1; }, false),
        Forged("residue outside the file", offsetof(PackInfo, residueRva), Huge, true),
        Forged("residue as long as the file", offsetof(PackInfo, residueSize), FileSize, true),
        Forged("residue of 0xF0000000 bytes", offsetof(PackInfo, residueOutSize), Huge, true),
        Forged(
            "residue one byte longer", offsetof(PackInfo, residueOutSize),
            [](Info i, ByteView) { return i.residueOutSize + 1; }, false),
        Forged("original of 0xF0000000 bytes", offsetof(PackInfo, originalSize), Huge, true),
        Forged(
            "original one byte longer", offsetof(PackInfo, originalSize),
            [](Info i, ByteView) { return i.originalSize + 1; }, false),
        Forged("overlay of 0xF0000000 bytes", offsetof(PackInfo, overlaySize), Huge, true),
        Forged(
            "overlay one byte longer", offsetof(PackInfo, overlaySize),
            [](Info i, ByteView) { return i.overlaySize + 1; }, true),
        Forged("exception table outside the image", offsetof(PackInfo, exceptionRva), Huge, true),
        Forged("exception table of 0xF0000000 bytes", offsetof(PackInfo, exceptionSize), Huge, true),
        Forged("restore table outside the file", offsetof(PackInfo, restoreRva), Huge, true),
        Forged("restore table of 0xF0000000 entries", offsetof(PackInfo, restoreCount), Huge, true),
        Forged(
            "restore table one entry longer", offsetof(PackInfo, restoreCount),
            [](Info i, ByteView) { return i.restoreCount + 1; }, false),
        Forged("skipped bytes outside the image", offsetof(PackInfo, skips) + 8 * (PACK_SKIP_COUNT - 1), Huge, true),
        Forged(
            "skipped bytes out of order", offsetof(PackInfo, skips) + offsetof(PackSkip, rva),
            [](Info i, ByteView) { return i.skips[1].rva + 8; }, true),
        Forged("skipped bytes running past the image", offsetof(PackInfo, skips) + 8 * (PACK_SKIP_COUNT - 1) + 4, Huge,
               true),
        Forged("own sections past the image", offsetof(PackInfo, ownEnd), Huge, true),
        Forged(
            "loader code past its own sections", offsetof(PackInfo, loaderEnd),
            [](Info i, ByteView) { return i.ownEnd + 0x1000; }, true),
        Forged(
            "preferred base other than the headers'", offsetof(PackInfo, preferredBase),
            [](Info i, ByteView) { return static_cast<std::uint32_t>(i.preferredBase) + 0x10000; }, true),
        {"restored headers cut short",
         [](Bytes& packed) { ReplaceImage(packed, ByteView(DecodedImage(packed)).first(0x10)); }, false},
        {"restored headers claiming an image over 1 GiB",
         [](Bytes& packed) {
             const Bytes decoded = DecodedImage(packed);
             Bytes headers(decoded.begin(), decoded.begin() + kHeaderPage);
             packer::PutU32(headers, packer::OptionalHeaderOffset(headers) + PE_OPTIONAL_SIZE_OF_IMAGE, 0x50000000);
             ReplaceImage(packed, headers);
         },
         false},
        {"packed headers whose SizeOfHeaders ends before their section table",
         [](Bytes& packed) {
             packer::PutU32(packed, packer::OptionalHeaderOffset(packed) + PE_OPTIONAL_SIZE_OF_HEADERS,
                            static_cast<std::uint32_t>(packer::OptionalHeaderOffset(packed)));
             packer::SealPackedFile(packed);  // which the resealer would not do for such headers
         },
         true},
        {"packed headers whose SizeOfHeaders runs past the file",
         [](Bytes& packed) {
             packer::PutU32(packed, packer::OptionalHeaderOffset(packed) + PE_OPTIONAL_SIZE_OF_HEADERS,
                            static_cast<std::uint32_t>(packed.size() + 0x200));
         },
         true},
    };
}

struct LimitedRun {
    CapturedRun run;
    long peakKb = 0;
};

// The packer run with args under the address space limit, and the most it kept resident.
LimitedRun RunLimited(std::vector<std::string> args, const ScratchFolder& folder)
{
    args.insert(args.begin(), UPX_PATH);
    const std::string out = folder.File("out");
    const std::string err = folder.File("err");
    const std::string peak = folder.File("peak");
    const int exitCode = RunInChild([&] {
        const rlimit limit{kAddressSpaceLimit, kAddressSpaceLimit};
        if (kMemoryMeasured && setrlimit(RLIMIT_AS, &limit) != 0)
            return 125;
        const int code = RunCaptured(args, out, err).exitCode;
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        FileText::Write(peak, std::to_string(usage.ru_maxrss));
        return code;
    });
    return {{exitCode, FileText::Read(out), FileText::Read(err)}, std::stol(FileText::Read(peak))};
}

template <typename Action>
void ExpectDamaged(Action action)
{
    try {
        action();
        ADD_FAILURE() << "taken for sound";
    } catch (const packer::PackerError& error) {
        EXPECT_EQ(error.kind(), packer::Failure::Damaged) << error.what();
    }
}

// Packing a fixture once for all the lies told of it.
const Bytes& Packed(const Fixture& fixture)
{
    static std::map<std::string, Bytes> packed;
    auto [at, added] = packed.try_emplace(fixture.name);
    if (added)
        at->second = fixture.packed();
    return at->second;
}

// "restore table one entry longer" as "RestoreTableOneEntryLonger".
std::string TestName(const std::string& text)
{
    std::string name;
    bool wordStart = true;
    for (const char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            wordStart = true;
            continue;
        }
        name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        wordStart = false;
    }
    return name;
}

using HostileCase = std::tuple<Fixture, std::size_t>;  // a fixture and the index of a lie

// Bounded...: a lie that makes a run hang fails the suite fast (tests/CMakeLists.txt).
class HostilePackedFile : public testing::TestWithParam<HostileCase> {};

TEST_P(HostilePackedFile, EndsWithOneDamageLineInTheMemoryOfWhatDecodes)
{
    const auto& [fixture, lieIndex] = GetParam();
    const Lie lie = Lies()[lieIndex];
    Bytes lying = Packed(fixture);
    lie.tell(lying);
    try {
        pack_header::Reseal(lying);
    } catch (const packer::PackerError& error) {
        // Left with the seal it had: its checksums tell the lie, as the loader's would.
        EXPECT_EQ(error.kind(), packer::Failure::Damaged) << error.what();
    }
    ExpectDamaged([&] { packer::Unpack(lying); });
    std::vector<std::string> commands{"-d", "-t"};
    if (lie.headersTell) {
        ExpectDamaged([&] { packer::Describe(lying); });
        commands.push_back("-l");
    }
    const ScratchFolder folder;
    const std::string file = folder.File("packed.exe");
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        FileText::Write(file, std::string(lying.begin(), lying.end()));
        const LimitedRun limited = RunLimited({command, "-q", file}, folder);
        EXPECT_EQ(limited.run.exitCode, 1);
        EXPECT_EQ(limited.run.out, "");
        EXPECT_EQ(limited.run.err.find('\n'), limited.run.err.size() - 1) << "one line: " << limited.run.err;
        EXPECT_EQ(limited.run.err.rfind("packdrop packer: " + file + ": ", 0), 0u) << limited.run.err;
        EXPECT_NE(limited.run.err.find("damaged"), std::string::npos) << limited.run.err;
        if (kMemoryMeasured)
            EXPECT_LT(limited.peakKb, kMostResidentKb);
        EXPECT_TRUE(FileText::Read(file) == std::string(lying.begin(), lying.end())) << "left as it was";
    }
}

INSTANTIATE_TEST_SUITE_P(BoundedLies, HostilePackedFile,
                         testing::Combine(testing::ValuesIn(kFixtures), testing::Range<std::size_t>(0, Lies().size())),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    TestName(Lies()[std::get<1>(info.param)].name);
                         });

// The limits leave room for each fixture as it is.
class HonestPackedFile : public testing::TestWithParam<Fixture> {};

TEST_P(HonestPackedFile, TestsAsSoundUnderTheSameLimits)
{
    const Bytes& packed = Packed(GetParam());
    const ScratchFolder folder;
    const std::string file = folder.File("packed.exe");
    FileText::Write(file, std::string(packed.begin(), packed.end()));
    for (const char* command : {"-t", "-l"}) {
        SCOPED_TRACE(command);
        const LimitedRun limited = RunLimited({command, "-q", file}, folder);
        EXPECT_EQ(limited.run.exitCode, 0) << limited.run.err;
        EXPECT_EQ(limited.run.err, "");
        if (kMemoryMeasured)
            EXPECT_LT(limited.peakKb, kMostResidentKb);
    }
}

INSTANTIATE_TEST_SUITE_P(BoundedFixtures, HonestPackedFile, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<Fixture>& info) { return std::string(info.param.name); });

}  // namespace
