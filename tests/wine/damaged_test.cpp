// A damaged packed file never runs damaged code: one byte of the image stream changed, at any
// of several places, and the loader refuses before anything of the original runs. A program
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
constexpr int kPlaces = 5;                 // spread from the stream's first byte to its last

std::string Packed(const std::string& built, const std::string& folder)
{
    const std::string packed = folder + "/" + fs::path(built).filename().string();
    const CapturedRun run = RunPacker({"-o", packed, built}, folder);
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    return packed;
}

// The file offset of the image stream's byte at the given share (0 to 1) of its length.
std::size_t StreamOffset(const std::string& packed, double share)
{
    const packer::Bytes bytes(packed.begin(), packed.end());
    const PackInfo info = packer::FindPackInfo(bytes).value();
    const packer::ByteRange stream =
        packer::MapRva(packer::ReadPeLayout(bytes), info.streamRva, info.streamSize, "the image stream");
    return stream.offset + static_cast<std::size_t>(share * static_cast<double>(stream.size - 1));
}

// The packed file with one byte of its stream changed, written over the file at path.
void DamageStream(const std::string& path, const std::string& packed, int place)
{
    std::string damaged = packed;
    damaged[StreamOffset(packed, static_cast<double>(place) / (kPlaces - 1))] ^= 0x10;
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
    for (int place = 0; place < kPlaces; ++place) {
        SCOPED_TRACE("place " + std::to_string(place) + " of " + std::to_string(kPlaces));
        DamageStream(packedPath, packed, place);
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
    for (int place = 0; place < kPlaces; ++place) {
        SCOPED_TRACE("place " + std::to_string(place) + " of " + std::to_string(kPlaces));
        DamageStream(dll, packed, place);
        const CapturedRun run = RunUnderWine(folder + "/refuses_user.exe", {});
        EXPECT_NE(run.out.find("main: LoadLibrary failed"), std::string::npos) << Describe(run);
        EXPECT_EQ(run.out.find("exporter: process attach"), std::string::npos) << "its DllMain ran";
    }
}

INSTANTIATE_TEST_SUITE_P(Machines, DamagedUnderWine, ::testing::Values(Machine::I686, Machine::X86_64),
                         [](const ::testing::TestParamInfo<Machine>& info) { return MachineName(info.param); });

}  // namespace
