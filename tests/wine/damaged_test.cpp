// A damaged packed file never runs damaged code: one byte of the image stream changed, at any
// of several places, or of the restore table and the kept bytes it names, and the loader
// refuses before anything of the original runs. A program
// ends with the system's status for a damaged image (0xC000007B, of which the process status
// keeps 0x7B); a DLL fails its load. Unchanged, the same packed files run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_text.h"
#include "packed_pe.h"
#include "pe_reader.h"
#include "scratch_folder.h"
#include "wine_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace WineHarness;

constexpr int kDamagedImageStatus = 0x7B;  // STATUS_INVALID_IMAGE_FORMAT's low 8 bits
constexpr int kStreamPlaces = 5;           // spread from the stream's first byte to its last

std::string Packed(const std::string& built, const std::string& folder)
{
    const std::string packed = folder + "/" + fs::path(built).filename().string();
    const CapturedRun run = RunPacker({"-o", packed, built}, folder);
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

// The packed file with the byte at offset changed, written over the file at path.
void DamageAt(const std::string& path, const std::string& packed, std::size_t offset)
{
    std::string damaged = packed;
    damaged[offset] ^= 0x10;
    FileText::Write(path, damaged);
}

class DamagedUnderWine : public ::testing::TestWithParam<Machine> {
protected:
    void SetUp() override
    {
        ASSERT_NE(ProbeResult("i686"), "")
            << "the Wine prefix is not set up: run the suite through ctest (test wine_prefix_setup)";
        const std::string whyNot = WhyMachineCannotRun(GetParam());
        if (!whyNot.empty())
            GTEST_SKIP() << whyNot;
    }
    ScratchFolder scratch;
};

TEST_P(DamagedUnderWine, AProgramWithADamagedStreamEndsBeforeItsCodeRuns)
{
    const std::string packedPath = Packed(FixtureDir(GetParam()) + "/console.exe", scratch.Path());
    const std::string packed = FileText::Read(packedPath);
    const CapturedRun intact = RunUnderWine(packedPath, {"5"});
    ASSERT_EQ(intact.exitCode, 5) << Describe(intact);
    for (const std::size_t offset : CheckedOffsets(packed)) {
        SCOPED_TRACE("byte at " + std::to_string(offset));
        DamageAt(packedPath, packed, offset);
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
    fs::copy_file(FixtureDir(GetParam()) + "/refuses_user.exe", folder + "/refuses_user.exe");
    const std::string packed = FileText::Read(Packed(FixtureDir(GetParam()) + "/exporter.dll", folder));
    const std::string dll = folder + "/refuses.dll";
    FileText::Write(dll, packed);
    const CapturedRun intact = RunUnderWine(folder + "/refuses_user.exe", {});
    ASSERT_NE(intact.out.find("main: LoadLibrary succeeded"), std::string::npos) << Describe(intact);
    const std::vector<std::size_t> offsets = CheckedOffsets(packed);
    ASSERT_GT(offsets.size(), std::size_t{kStreamPlaces}) << "its resources and exports are kept outside the stream";
    for (const std::size_t offset : offsets) {
        SCOPED_TRACE("byte at " + std::to_string(offset));
        DamageAt(dll, packed, offset);
        const CapturedRun run = RunUnderWine(folder + "/refuses_user.exe", {});
        EXPECT_NE(run.out.find("main: LoadLibrary failed"), std::string::npos) << Describe(run);
        EXPECT_EQ(run.out.find("exporter: process attach"), std::string::npos) << "its DllMain ran";
    }
}

INSTANTIATE_TEST_SUITE_P(Machines, DamagedUnderWine, ::testing::Values(Machine::I686, Machine::X86_64),
                         [](const ::testing::TestParamInfo<Machine>& info) { return MachineName(info.param); });

}  // namespace
