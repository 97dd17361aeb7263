// A damaged packed file never runs damaged code: one byte of the image stream changed, at any
// of several places, or of the restore table and the kept bytes it names, or a header whose
// checksum matches but whose stream does not decode to the size it gives, and the loader of
// each method refuses before anything of the original runs; so does any one bit of the pack
// header changed. A program
// ends with the system's status for a damaged image (0xC000007B, of which the process status
// keeps 0x7B); a DLL fails its load. Unchanged, the same packed files run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "file_text.h"
#include "pack_format.h"
#include "pack_header.h"
#include "packed_pe.h"
#include "packer.h"
#include "pe_reader.h"
#include "scratch_folder.h"
#include "wine_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace WineHarness;

constexpr int kDamagedImageStatus = 0x7B;  // STATUS_INVALID_IMAGE_FORMAT's low 8 bits
constexpr int kStreamPlaces = 5;           // spread from the stream's first byte to its last

struct Row {
    Machine machine;
    std::string method;  // one of kMethodSwitches
};

std::string RowName(const Row& row)
{
    return MachineName(row.machine) + "_" + row.method.substr(2);
}

void PrintTo(const Row& row, std::ostream* stream)
{
    *stream << RowName(row);
}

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

std::vector<Row> AllRows()
{
    std::vector<Row> rows;
    for (Machine machine : {Machine::I686, Machine::X86_64})
        for (const std::string& method : kMethodSwitches)
            rows.push_back({machine, method});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Machines, DamagedUnderWine, ::testing::ValuesIn(AllRows()),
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
// "NAME: exit XXXXXXXX" or "NAME: load failed, error N" (see fixtures/run_copies.c).
CapturedRun RunCopies(Machine machine, const std::string& folder, const std::string& scratch)
{
    const std::string runner = scratch + "/run_copies.exe";
    if (!fs::exists(runner))
        fs::copy_file(FixtureDir(machine) + "/run_copies.exe", runner);
    return RunUnderWine(runner, {WindowsPath(folder), std::to_string(kProgramsAtOnce), "5"});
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

}  // namespace
