// A damaged packed file never runs damaged code: one byte of the image stream changed, at any
// of several places, or of the restore table and the kept bytes it names, or a header whose
// checksum matches but whose stream does not decode to the size it gives, and the loader of
// each method refuses before anything of the original runs. A program
// ends with the system's status for a damaged image (0xC000007B, of which the process status
// keeps 0x7B); a DLL fails its load. Unchanged, the same packed files run.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "file_text.h"
#include "pack_header.h"
#include "packed_pe.h"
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
        offsets.push_back(offsetOf(info.streamRva, info.streamSize) + (info.streamSize - 1) * place / (kStreamPlaces - 1));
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

class DamagedUnderWine : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        ASSERT_NE(ProbeResult("i686"), "")
            << "the Wine prefix is not set up: run the suite through ctest (test wine_prefix_setup)";
        const std::string whyNot = WhyMachineCannotRun(GetParam().machine);
        if (!whyNot.empty())
            GTEST_SKIP() << whyNot;
    }
    ScratchFolder scratch;
};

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

}  // namespace
