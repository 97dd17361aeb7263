// A damaged packed file never runs damaged code: one byte of the image stream changed, at any
// of several places, or of the restore table and the kept bytes it names, or a header whose
// checksum matches but whose stream does not decode to the size it gives, and the loader of
// each method refuses before anything of the original runs; so does any one bit of the pack
// header changed. A program ends with the system's status for a damaged image (0xC000007B, of
// which the process status keeps 0x7B); a DLL fails its load. Unchanged, the same packed files
// run. One bit changed at bytes drawn from the whole of a packed program: -t refuses every
// copy, and run, each ends with that status or as the original; only where the system reads
// first, and in the loader's first check, may a copy end otherwise, and a copy that printed
// anything must have run as the original.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "file_text.h"
#include "loader/format/pack_format.h"
#include "pack/packed_check.h"
#include "unpack/unpack_pe.h"
#include "pack_header.h"
#include "packer.h"
#include "pe/pe_reader.h"
#include "scratch_folder.h"
#include "wine_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace WineHarness;

constexpr int kDamagedImageStatus = 0x7B;  // STATUS_INVALID_IMAGE_FORMAT's low 8 bits
constexpr int kStreamPlaces = 5;           // spread from the stream's first byte to its last

using Row = MachineAndMethod;

std::string Packed(const std::string& built, const std::string& folder, const std::string& method)
{
    const std::string packed = folder + "/" + fs::path(built).filename().string();
    const CapturedRun run = RunPacker({method, "-o", packed, built}, folder);
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    return packed;
}

// File offsets of bytes the loader checks before it restores anything: places spread over
// the image stream, then an entry of the restore table, its checksum and a kept byte it names
// (when it names any: it may only fill the exception table from the image).
std::vector<std::size_t> CheckedOffsets(const std::string& packed)
{
    const packer::Bytes bytes(packed.begin(), packed.end());
    const PackInfo info = packer::FindPackInfo(bytes).value();
    const packer::PeLayout layout = packer::ReadPeLayout(bytes);
    const auto offsetOf = [&](std::uint32_t rva, std::uint32_t size) {
        return packer::MapRva(layout, rva, size, "a checked byte").offset;
    };
    std::vector<std::size_t> offsets;
    for (int place = 0; place < kStreamPlaces; ++place)
        offsets.push_back(offsetOf(info.streamRva, info.streamSize) +
                          (info.streamSize - 1) * place / (kStreamPlaces - 1));
    if (info.restoreCount != 0) {
        const std::size_t table = offsetOf(info.restoreRva, 12 * info.restoreCount + 4);
        offsets.push_back(table + 4);
        offsets.push_back(table + 12 * info.restoreCount);
        for (std::uint32_t i = 0; i < info.restoreCount; ++i) {
            const std::uint32_t source = packer::ReadU32(bytes, table + 12 * i + 4);
            if (source >= info.imageSize) {  // in the file, not in the restored image
                offsets.push_back(offsetOf(source, 1));
                break;
            }
        }
    }
    return offsets;
}

struct Damage {
    std::string name;
    std::function<void(packer::Bytes& packed)> apply;
};

// The pack header's field at offset moved by change, its checksum made to match: the stream is
// sound, but it does not decode to the size the header now gives.
Damage SizeLie(const std::string& name, std::size_t field, std::int64_t change)
{
    return {name, [field, change](packer::Bytes& packed) {
                const std::size_t at = pack_header::Offset(packed) + field;
                pack_header::SetU32(packed, field, static_cast<std::uint32_t>(packer::ReadU32(packed, at) + change));
            }};
}

// Every checked byte changed in turn, and the decoded size told wrong both ways.
std::vector<Damage> Damages(const std::string& packed)
{
    std::vector<Damage> damages;
    for (const std::size_t offset : CheckedOffsets(packed))
        damages.push_back({"byte at " + std::to_string(offset), [offset](packer::Bytes& p) { p[offset] ^= 0x10; }});
    damages.push_back(SizeLie("one byte less to decode", offsetof(PackInfo, streamOutSize), -1));
    damages.push_back(SizeLie("more to decode than the stream holds", offsetof(PackInfo, streamOutSize), 64));
    return damages;
}

// The packed file with damage done, written over the file at path.
void WriteDamaged(const std::string& path, const std::string& packed, const Damage& damage)
{
    packer::Bytes damaged(packed.begin(), packed.end());
    damage.apply(damaged);
    FileText::Write(path, std::string(damaged.begin(), damaged.end()));
}

// The bytes [firstByte, endByte) of the pack header of exporter.dll or of console.exe (run with
// the argument 5, its exit code).
struct HeaderCase {
    Machine machine;
    bool dll;
    int firstByte;
    int endByte;
};

Machine MachineOf(const Row& row)
{
    return row.machine;
}
Machine MachineOf(const HeaderCase& row)
{
    return row.machine;
}

// Rows of Param run under the build's prefix on the machine MachineOf gives.
template <typename Param>
class UnderWine : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override
    {
        ASSERT_NE(ProbeResult("i686"), "")
            << "the Wine prefix is not set up: run the suite through ctest (test wine_prefix_setup)";
        const std::string whyNot = WhyMachineCannotRun(MachineOf(this->GetParam()));
        if (!whyNot.empty())
            GTEST_SKIP() << whyNot;
    }
    ScratchFolder scratch;
};

using DamagedUnderWine = UnderWine<Row>;

TEST_P(DamagedUnderWine, AProgramWithADamagedStreamEndsBeforeItsCodeRuns)
{
    const std::string packedPath =
        Packed(FixtureDir(GetParam().machine) + "/console.exe", scratch.Path(), GetParam().method);
    const std::string packed = FileText::Read(packedPath);
    const CapturedRun intact = RunUnderWine(packedPath, {"5"});
    ASSERT_EQ(intact.exitCode, 5) << Describe(intact);
    for (const Damage& damage : Damages(packed)) {
        SCOPED_TRACE(damage.name);
        WriteDamaged(packedPath, packed, damage);
        const CapturedRun run = RunUnderWine(packedPath, {"5"});
        EXPECT_EQ(run.exitCode, kDamagedImageStatus) << Describe(run);
        EXPECT_EQ(run.out, "") << "the original printed: its code ran";
    }
}

// refuses_user.exe loads refuses.dll and says whether that worked; here that name holds a
// packed exporter.dll, whole or damaged.
TEST_P(DamagedUnderWine, ADllWithADamagedStreamFailsItsLoad)
{
    const std::string folder = scratch.Path();
    const Machine machine = GetParam().machine;
    fs::copy_file(FixtureDir(machine) + "/refuses_user.exe", folder + "/refuses_user.exe");
    const std::string packed = FileText::Read(Packed(FixtureDir(machine) + "/exporter.dll", folder, GetParam().method));
    const std::string dll = folder + "/refuses.dll";
    FileText::Write(dll, packed);
    const CapturedRun intact = RunUnderWine(folder + "/refuses_user.exe", {});
    ASSERT_NE(intact.out.find("main: LoadLibrary succeeded"), std::string::npos) << Describe(intact);
    ASSERT_GT(CheckedOffsets(packed).size(), std::size_t{kStreamPlaces})
        << "its resources and exports are kept outside the stream";
    for (const Damage& damage : Damages(packed)) {
        SCOPED_TRACE(damage.name);
        WriteDamaged(dll, packed, damage);
        const CapturedRun run = RunUnderWine(folder + "/refuses_user.exe", {});
        EXPECT_NE(run.out.find("main: LoadLibrary failed"), std::string::npos) << Describe(run);
        EXPECT_EQ(run.out.find("exporter: process attach"), std::string::npos) << "its DllMain ran";
    }
}

INSTANTIATE_TEST_SUITE_P(Machines, DamagedUnderWine, ::testing::ValuesIn(EveryMachineAndMethod()),
                         [](const ::testing::TestParamInfo<Row>& info) { return RowName(info.param); });

// --- every bit of the pack header ------------------------------------------------------------

// A program's copies are tried in rows of 20 header bytes each, so that a row takes a minute or
// two under a heavy load and rows run side by side.
constexpr int kProgramRowBytes = 20;

std::vector<HeaderCase> HeaderCases()
{
    std::vector<HeaderCase> rows;
    for (const Machine machine : {Machine::I686, Machine::X86_64}) {
        rows.push_back({machine, true, 0, PACK_INFO_SIZE});
        for (int first = 0; first < PACK_INFO_SIZE; first += kProgramRowBytes)
            rows.push_back({machine, false, first, std::min(first + kProgramRowBytes, PACK_INFO_SIZE)});
    }
    return rows;
}

std::string HeaderCaseName(const HeaderCase& row)
{
    if (row.dll)
        return MachineName(row.machine) + "_dll";
    return MachineName(row.machine) + "_program_bytes_" + std::to_string(row.firstByte) + "_to_" +
           std::to_string(row.endByte - 1);
}

void PrintTo(const HeaderCase& row, std::ostream* stream)
{
    *stream << HeaderCaseName(row);
}

// Where each field of the pack header begins.
const std::size_t kFieldStarts[] = {
    offsetof(PackInfo, signature),      offsetof(PackInfo, version),       offsetof(PackInfo, infoCrc),
    offsetof(PackInfo, flags),          offsetof(PackInfo, method),        offsetof(PackInfo, level),
    offsetof(PackInfo, filter),         offsetof(PackInfo, residueFilter), offsetof(PackInfo, imageSize),
    offsetof(PackInfo, streamRva),      offsetof(PackInfo, streamSize),    offsetof(PackInfo, streamOutSize),
    offsetof(PackInfo, streamCrc),      offsetof(PackInfo, residueRva),    offsetof(PackInfo, residueSize),
    offsetof(PackInfo, residueOutSize), offsetof(PackInfo, originalSize),  offsetof(PackInfo, originalCrc),
    offsetof(PackInfo, overlaySize),    offsetof(PackInfo, exceptionRva),  offsetof(PackInfo, exceptionSize),
    offsetof(PackInfo, restoreRva),     offsetof(PackInfo, restoreCount),  offsetof(PackInfo, preferredBase),
    offsetof(PackInfo, skips),          offsetof(PackInfo, ownRva),        offsetof(PackInfo, ownEnd),
    offsetof(PackInfo, loaderRva),      offsetof(PackInfo, loaderEnd),     offsetof(PackInfo, fileCrc),
    offsetof(PackInfo, mappedCrc),
};

// The whole file's CRC-32 is for -t and -d; the loader never reads it.
bool LoaderReads(int bit)
{
    const int byte = bit / 8;
    return byte < static_cast<int>(offsetof(PackInfo, fileCrc)) ||
           byte >= static_cast<int>(offsetof(PackInfo, mappedCrc));
}

// Every bit of the row's bytes. A 32-bit program starts through the QEMU route in seconds of a
// core (all 640 copies took 12.6 minutes on a busy 8-core machine, one a byte 8.4 minutes of
// test time), and the i686 DLL's row runs the same check of the same loader on every bit: the
// i686 program's copies flip one bit of each field, its position going round, to show that no
// field leads the program anywhere but out.
std::vector<int> DamagedBits(const HeaderCase& row)
{
    std::vector<int> bits;
    if (row.dll || row.machine == Machine::X86_64) {
        for (int bit = 8 * row.firstByte; bit < 8 * row.endByte; ++bit)
            bits.push_back(bit);
        return bits;
    }
    for (std::size_t field = 0; field < std::size(kFieldStarts); ++field) {
        const int byte = static_cast<int>(kFieldStarts[field]);
        if (byte >= row.firstByte && byte < row.endByte)
            bits.push_back(8 * byte + static_cast<int>(field % 8));
    }
    return bits;
}

constexpr int kProgramsAtOnce = 8;    // programs run_copies keeps running at once
constexpr int kDllInitFailed = 1114;  // ERROR_DLL_INIT_FAILED: a DllMain that returned FALSE

// "bit 97 (byte 12)".
std::string BitName(int bit)
{
    return "bit " + std::to_string(bit) + " (byte " + std::to_string(bit / 8) + ")";
}

// Why unpacking (what -d does, in this process: hundreds of runs of the packer would cost more
// than the copies' Wine run) did not refuse a damaged copy; "" when it did. The format byte lies
// outside the header's checksum, and a file of today's format whose byte names the format before
// reads as a file of that one: there, -d must give back the original itself.
std::string UnpackingFault(const std::string& damaged, const std::string& original)
{
    try {
        const packer::Unpacked unpacked = packer::Unpack(packer::Bytes(damaged.begin(), damaged.end()));
        if (unpacked.original == packer::Bytes(original.begin(), original.end()))
            return "";
        return "-d unpacked it to other bytes than the original";
    } catch (const packer::PackerError&) {
        return "";
    }
}

using DamagedHeaderUnderWine = UnderWine<HeaderCase>;

// run_copies tries every copy in Folder in one Wine process and says how each ended, a line each:
// "NAME: exit XXXXXXXX" or "NAME: load failed, error N" (see fixtures/run_copies.c). With Outputs,
// each program's standard output and error go to files of its own there.
CapturedRun RunCopies(Machine machine, const std::string& folder, const std::string& scratch,
                      const std::string& outputs = "")
{
    const std::string runner = scratch + "/run_copies.exe";
    if (!fs::exists(runner))
        fs::copy_file(FixtureDir(machine) + "/run_copies.exe", runner);
    std::vector<std::string> args{WindowsPath(folder), std::to_string(kProgramsAtOnce), "5"};
    if (!outputs.empty())
        args.push_back(WindowsPath(outputs));
    return RunUnderWine(runner, args);
}

// Each bit flipped in a copy of its own, all tried in one run; a line that is not run_copies' own
// is something a copy printed, so its code ran. The intact file, tried alone first, shows that
// run_copies sees a copy that runs.
TEST_P(DamagedHeaderUnderWine, EveryBitOfThePackHeaderStopsTheLoaderAndUnpacking)
{
    const HeaderCase& row = GetParam();
    const std::string extension = row.dll ? ".dll" : ".exe";
    const std::string fixture = row.dll ? "exporter.dll" : "console.exe";
    // The check is the same code in the loader of each method.
    const std::string packed =
        FileText::Read(Packed(FixtureDir(row.machine) + "/" + fixture, scratch.Path(), kMethodSwitches.front()));
    const std::string original = FileText::Read(FixtureDir(row.machine) + "/" + fixture);
    const std::size_t header = pack_header::Offset(packer::Bytes(packed.begin(), packed.end()));
    const std::string intact = scratch.File("intact");
    const std::string copies = scratch.File("copies");
    for (const std::string& folder : {intact, copies})
        fs::create_directories(folder);

    FileText::Write(intact + "/intact" + extension, packed);
    const CapturedRun intactRun = RunCopies(row.machine, intact, scratch.Path());
    const std::string ran = "intact" + extension + (row.dll ? ": loaded" : ": exit 00000005");
    const std::vector<std::string> intactLines = Lines(intactRun.out);
    ASSERT_NE(std::find(intactLines.begin(), intactLines.end(), ran), intactLines.end()) << Describe(intactRun);

    std::map<std::string, int> bitOf;
    std::string faults;
    for (const int bit : DamagedBits(row)) {
        std::string damaged = packed;
        damaged[header + bit / 8] = static_cast<char>(damaged[header + bit / 8] ^ (1 << bit % 8));
        const std::string name = "bit" + std::to_string(bit) + extension;
        const std::string unpacking = UnpackingFault(damaged, original);
        if (!unpacking.empty())
            faults += BitName(bit) + ": " + unpacking + "\n";
        if (!LoaderReads(bit))
            continue;
        FileText::Write(copies + "/" + name, damaged);
        bitOf[name] = bit;
    }

    const CapturedRun run = RunCopies(row.machine, copies, scratch.Path());
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    const std::string refused = row.dll ? "load failed, error " + std::to_string(kDllInitFailed) : "exit c000007b";
    std::map<std::string, std::string> said;
    for (const std::string& line : Lines(run.out)) {
        const std::size_t colon = line.find(": ");
        const std::string name = line.substr(0, colon);
        if (colon == std::string::npos || !bitOf.contains(name) || said.contains(name))
            faults += "printed by a copy: " + line + "\n";
        else
            said[name] = line.substr(colon + 2);
    }
    for (const auto& [name, bit] : bitOf)
        if (said[name] != refused)
            faults += BitName(bit) + ": [" + said[name] + "]\n";
    EXPECT_EQ(faults, "") << "every copy must end [" << refused << "]";
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedHeaderUnderWine, ::testing::ValuesIn(HeaderCases()),
                         [](const ::testing::TestParamInfo<HeaderCase>& info) { return HeaderCaseName(info.param); });

// --- one bit anywhere in the file ------------------------------------------------------------

// The flips of each packed file, drawn by a generator of a fixed seed, so a failure repeats,
// tried in rows that take a minute or two side by side under load. An i686 copy starts through
// the QEMU route in seconds of a core: eight i686 rows of 20 copies run together on a machine
// busy with other work (load 25 on 8 cores) went past three minutes each.
constexpr std::uint32_t kFlipSeed = 29;
constexpr int kFlipsPerFile = 120;

int FlipsPerRow(Machine machine)
{
    return machine == Machine::I686 ? 10 : 40;
}

struct FlipCase {
    MachineAndMethod file;  // console.exe of the machine, packed with the method
    int first;              // the row's flips: [first, end) of the file's
    int end;
};

Machine MachineOf(const FlipCase& row)
{
    return row.file.machine;
}

std::string FlipCaseName(const FlipCase& row)
{
    return RowName(row.file) + "_flips_" + std::to_string(row.first) + "_to_" + std::to_string(row.end - 1);
}

void PrintTo(const FlipCase& row, std::ostream* stream)
{
    *stream << FlipCaseName(row);
}

std::vector<FlipCase> FlipCases()
{
    std::vector<FlipCase> rows;
    for (const MachineAndMethod& file : EveryMachineAndMethod())
        for (int first = 0; first < kFlipsPerFile; first += FlipsPerRow(file.machine))
            rows.push_back({file, first, first + FlipsPerRow(file.machine)});
    return rows;
}

struct Flip {
    std::uint64_t offset;
    int bit;
};

// kFlipsPerFile flips, each at a byte of its own drawn from the whole file.
std::vector<Flip> DrawFlips(std::uint64_t fileSize)
{
    std::mt19937 generator(kFlipSeed);  // its sequence is the same on every library
    std::set<std::uint64_t> drawn;
    std::vector<Flip> flips;
    while (flips.size() < kFlipsPerFile) {
        const std::uint64_t offset = generator() % fileSize;
        const int bit = static_cast<int>(generator() % 8);
        if (drawn.insert(offset).second)
            flips.push_back({offset, bit});
    }
    return flips;
}

// The bytes of a file the system reads to map it and start it before any code of ours runs, as
// file ranges: the file holds some of what they name, the rest the system maps as zeros.
class SystemReads {
public:
    explicit SystemReads(const packer::Bytes& file) : file_(file), layout_(packer::ReadPeLayout(file))
    {
        AddHeaders();
        AddImports();
        AddDirectory(packer::kTlsDirectoryIndex);
        AddDirectory(packer::kRelocationDirectoryIndex);
    }

    std::vector<packer::ByteRange> Ranges() const { return packer::MergeRanges(ranges_); }

private:
    static constexpr std::uint64_t kImportDescriptorSize = 20;

    // The file offset of rva, when the file holds that byte.
    std::optional<std::uint64_t> FileOffset(std::uint64_t rva) const
    {
        if (rva < layout_.sizeOfHeaders)
            return rva;
        for (const packer::PeSection& section : layout_.sections)
            if (rva >= section.virtualAddress && rva - section.virtualAddress < section.rawSize)
                return section.rawOffset + (rva - section.virtualAddress);
        return std::nullopt;
    }

    void Add(std::uint64_t rva, std::uint64_t size)
    {
        if (const std::optional<std::uint64_t> offset = FileOffset(rva))
            ranges_.push_back({*offset, std::min(size, file_.size() - *offset)});
    }

    // The DOS header, and the PE headers up to the end of the section table.
    void AddHeaders()
    {
        ranges_.push_back({0, packer::kDosHeaderSize});
        const std::uint64_t peHeaders = packer::ReadU32(file_, packer::kLfanewOffset);
        const std::uint64_t sectionTableEnd = layout_.optionalHeaderOffset + layout_.optionalHeaderSize +
                                              packer::kSectionHeaderSize * layout_.sections.size();
        ranges_.push_back({peHeaders, sectionTableEnd - peHeaders});
    }

    void AddDirectory(int index)
    {
        if (const std::optional<packer::DataDirectory> directory = layout_.Directory(index))
            Add(directory->rva, directory->size);
    }

    void AddString(std::uint64_t rva)
    {
        const std::optional<std::uint64_t> offset = FileOffset(rva);
        if (!offset)
            return;
        std::uint64_t end = *offset;
        while (end < file_.size() && file_[end] != 0)
            ++end;
        ranges_.push_back({*offset, std::min<std::uint64_t>(end + 1, file_.size()) - *offset});
    }

    // A thunk array up to its closing zero, and the name each thunk that imports by name points to.
    void AddThunks(std::uint64_t rva)
    {
        const std::uint64_t size = layout_.PointerSize();
        const std::uint64_t byOrdinal = std::uint64_t{1} << (8 * size - 1);
        if (rva == 0)
            return;
        for (std::uint64_t at = rva;; at += size) {
            Add(at, size);
            const std::optional<std::uint64_t> offset = FileOffset(at);
            const std::uint64_t thunk = offset ? packer::ReadPointer(file_, *offset, layout_.pe32Plus) : 0;
            if (thunk == 0)
                return;
            if (!(thunk & byOrdinal)) {
                Add(thunk, 2);  // the hint
                AddString(thunk + 2);
            }
        }
    }

    // The import directory, each DLL's name and both its thunk arrays.
    void AddImports()
    {
        const std::optional<packer::DataDirectory> directory = layout_.Directory(packer::kImportDirectoryIndex);
        if (!directory)
            return;
        Add(directory->rva, directory->size);
        for (std::uint64_t rva = directory->rva;; rva += kImportDescriptorSize) {
            const std::uint64_t at = FileOffset(rva).value();
            const std::uint32_t name = packer::ReadU32(file_, at + 12);
            if (name == 0)
                return;
            AddString(name);
            AddThunks(packer::ReadU32(file_, at));
            AddThunks(packer::ReadU32(file_, at + 16));
        }
    }

    const packer::Bytes& file_;
    const packer::PeLayout layout_;
    std::vector<packer::ByteRange> ranges_;
};

bool Holds(const std::vector<packer::ByteRange>& ranges, std::uint64_t offset)
{
    return std::any_of(ranges.begin(), ranges.end(), [offset](const packer::ByteRange& range) {
        return offset >= range.offset && offset < range.end();
    });
}

// Where a flip lands: bytes the system reads first may end the start however the system ends
// it, and so may the loader's first check, which runs before anything is checked; the loader
// checks every other byte the system maps before it uses it, and no one reads the rest.
enum class FlipClass { Elsewhere, SystemRead, FirstCheck };

const char* ClassName(FlipClass flipClass)
{
    switch (flipClass) {
    case FlipClass::Elsewhere: return "the rest of the file";
    case FlipClass::SystemRead: return "read by the system first";
    case FlipClass::FirstCheck: return "the loader's first check";
    }
    return "";
}

class FlipClasses {
public:
    explicit FlipClasses(const packer::Bytes& packed)
        : systemRead_(SystemReads(packed).Ranges()), firstCheck_(packer::UncheckedLoaderBytes(packed))
    {
        const packer::PeLayout layout = packer::ReadPeLayout(packed);
        checkSum_ = {layout.optionalHeaderOffset + packer::FieldsOf(layout.pe32Plus).checkSum, 4};
        for (std::uint64_t offset = 0; offset < packed.size(); ++offset)
            ++sizes_[Of(offset)];
    }

    // How many bytes of the file lie in the class.
    std::uint64_t Size(FlipClass flipClass) const { return sizes_.contains(flipClass) ? sizes_.at(flipClass) : 0; }

    FlipClass Of(std::uint64_t offset) const
    {
        if (Holds(systemRead_, offset))
            return FlipClass::SystemRead;
        return Holds(firstCheck_, offset) ? FlipClass::FirstCheck : FlipClass::Elsewhere;
    }

    // The whole-file CRC leaves the PE checksum aside, which the packer writes last.
    bool InPeCheckSum(std::uint64_t offset) const { return Holds({checkSum_}, offset); }

private:
    std::vector<packer::ByteRange> systemRead_;
    std::vector<packer::ByteRange> firstCheck_;
    packer::ByteRange checkSum_;
    std::map<FlipClass, std::uint64_t> sizes_;
};

// How a copy ended under run_copies, and what it printed.
struct Ending {
    std::string said;  // run_copies' line for it, after the name
    std::string out;
    std::string err;
};

// What -t did with a copy that it should have refused with exit 1 and one line on standard
// error; "" when it did.
std::string TestingFault(const std::string& copy, const std::string& folder)
{
    const CapturedRun run = RunPacker({"-t", copy}, folder);
    if (run.exitCode == 1 && Lines(run.err).size() == 1 && run.out.empty())
        return "";
    return "-t: " + Describe(run);
}

constexpr const char* kRefused = "exit c000007b";
constexpr const char* kAsTheOriginal = "as the original";

// "exit c000007b", "as the original", or run_copies' line with ", printed" when the copy printed
// anything.
std::string Outcome(const Ending& ending, const Ending& original)
{
    const bool printed = !ending.out.empty() || !ending.err.empty();
    if (ending.said == original.said && ending.out == original.out && ending.err == original.err)
        return kAsTheOriginal;
    return ending.said + (printed ? ", printed" : "");
}

// Whether Outcome is allowed where the flip landed: in the rest of the file it ends the start
// with the loader's status before anything runs, or changes nothing the program sees; where the
// system reads first or the first check runs, it may end any way, but a copy that printed ran,
// and must have run as the original.
bool Allowed(FlipClass flipClass, const std::string& outcome)
{
    if (outcome == kAsTheOriginal)
        return true;
    if (flipClass == FlipClass::Elsewhere)
        return outcome == kRefused;
    return outcome.find(", printed") == std::string::npos;
}

// How each program of Folder ended and what it printed, from one run_copies run; whatever
// run_copies itself got wrong goes to faults.
std::map<std::string, Ending> RunAndRead(Machine machine, const std::string& folder, const std::string& outputs,
                                         const std::string& scratch, std::string& faults)
{
    fs::create_directories(outputs);
    // Its standard error holds what Wine says of a copy that crashed.
    const CapturedRun run = RunCopies(machine, folder, scratch, outputs);
    if (run.exitCode != 0)
        faults += "run_copies: " + Describe(run);
    std::map<std::string, Ending> endings;
    for (const std::string& line : Lines(run.out)) {
        const std::size_t colon = line.find(": ");
        const std::string name = line.substr(0, colon);
        if (colon == std::string::npos || !fs::exists(folder + "/" + name) || endings.contains(name)) {
            faults += "run_copies said: " + line + "\n";
            continue;
        }
        const std::string output = outputs + "/" + name;
        endings[name] = {line.substr(colon + 2), FileText::Read(output + ".stdout"),
                         FileText::Read(output + ".stderr")};
    }
    return endings;
}

// The names the original and the intact packed file have among the copies: both must end
// alike, and the original's ending is what a copy that runs must match.
constexpr const char* kOriginalName = "original.exe";
constexpr const char* kIntactName = "intact.exe";

void WriteReferences(Machine machine, const std::string& packed, const std::string& folder)
{
    fs::create_directories(folder);
    fs::copy_file(FixtureDir(machine) + "/console.exe", folder + "/" + kOriginalName);
    FileText::Write(folder + "/" + kIntactName, packed);
}

// The original's ending, once it and the intact packed file have ended alike.
void ExpectReferencesRan(const std::map<std::string, Ending>& endings, Ending& original)
{
    ASSERT_TRUE(endings.contains(kOriginalName) && endings.contains(kIntactName));
    original = endings.at(kOriginalName);
    ASSERT_EQ(original.said, "exit 00000005") << original.out << original.err;
    ASSERT_NE(original.out, "");
    const Ending& intact = endings.at(kIntactName);
    ASSERT_EQ(Outcome(intact, original), kAsTheOriginal) << intact.said << "\n" << intact.out << intact.err;
}

struct Copies {
    std::map<std::string, Flip> flipOf;  // by the copy's name
    int checkSumsPassed = 0;             // flips in the PE checksum that -t let pass
};

// Each of the row's flips in a copy of its own in Folder, each tried with -t.
Copies WriteCopies(const FlipCase& row, const std::string& packed, const FlipClasses& classes,
                   const std::string& folder, std::string& faults)
{
    const std::vector<Flip> flips = DrawFlips(packed.size());
    Copies copies;
    for (int i = row.first; i < row.end; ++i) {
        const Flip& flip = flips[i];
        std::string damaged = packed;
        damaged[flip.offset] = static_cast<char>(damaged[flip.offset] ^ (1 << flip.bit));
        const std::string name = "flip" + std::to_string(flip.offset) + "_" + std::to_string(flip.bit) + ".exe";
        FileText::Write(folder + "/" + name, damaged);
        copies.flipOf.insert({name, flip});
        const std::string testing = TestingFault(folder + "/" + name, folder);
        if (classes.InPeCheckSum(flip.offset))
            copies.checkSumsPassed += testing.empty() ? 0 : 1;
        else if (!testing.empty())
            faults += name + ": " + testing;
    }
    return copies;
}

using Tally = std::map<FlipClass, std::map<std::string, int>>;  // how many copies ended each way

std::string Summary(const Tally& tally, const FlipClasses& classes, int checkSumsPassed)
{
    std::string summary;
    for (const auto& [flipClass, outcomes] : tally) {
        summary += std::string(ClassName(flipClass)) + " (" + std::to_string(classes.Size(flipClass)) + " bytes):";
        for (const auto& [outcome, count] : outcomes)
            summary += " [" + outcome + "] " + std::to_string(count);
        summary += "\n";
    }
    if (checkSumsPassed != 0)
        summary +=
            "in the PE checksum, which -t leaves aside, and passed -t: " + std::to_string(checkSumsPassed) + "\n";
    return summary;
}

using FlippedUnderWine = UnderWine<FlipCase>;

// Every flip of the row in a copy of its own: -t refuses each, and run (all in one run_copies
// run, beside the original and the intact packed file) each ends as Allowed says. The tally of
// where the flips landed and how each ended is printed whatever the result.
TEST_P(FlippedUnderWine, NoBitOfTheFileRunsDamagedCodeOrPassesTheTest)
{
    const FlipCase& row = GetParam();
    const Machine machine = row.file.machine;
    const std::string packed =
        FileText::Read(Packed(FixtureDir(machine) + "/console.exe", scratch.Path(), row.file.method));
    const std::string folder = scratch.File("copies");
    WriteReferences(machine, packed, folder);
    const FlipClasses classes(packer::Bytes(packed.begin(), packed.end()));
    std::string faults;
    const Copies copies = WriteCopies(row, packed, classes, folder, faults);
    std::map<std::string, Ending> endings =
        RunAndRead(machine, folder, scratch.File("outputs"), scratch.Path(), faults);
    Ending original;
    ASSERT_NO_FATAL_FAILURE(ExpectReferencesRan(endings, original)) << faults;

    Tally tally;
    for (const auto& [name, flip] : copies.flipOf) {
        const FlipClass flipClass = classes.Of(flip.offset);
        const std::string outcome = endings.contains(name) ? Outcome(endings[name], original) : "no ending said";
        ++tally[flipClass][outcome];
        if (!Allowed(flipClass, outcome))
            faults +=
                name + " (" + ClassName(flipClass) + "): " + outcome + "\n" + endings[name].out + endings[name].err;
    }
    const std::string summary = Summary(tally, classes, copies.checkSumsPassed);
    std::cout << FlipCaseName(row) << "\n" << summary;
    EXPECT_EQ(faults, "") << summary;
}

INSTANTIATE_TEST_SUITE_P(Files, FlippedUnderWine, ::testing::ValuesIn(FlipCases()),
                         [](const ::testing::TestParamInfo<FlipCase>& info) { return FlipCaseName(info.param); });

}  // namespace
