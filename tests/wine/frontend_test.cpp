// The front end end to end, with the stand-in packer and Wine: a fixture program dropped on
// "Compress Box" at level 9 with backup on is packed in place and still runs as it did; dropped
// on "DeCompress Box", it becomes the original again, byte for byte the backup.
#include <QAction>
#include <QSlider>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "drop_events.h"
#include "engine/WinApi.h"
#include "file_text.h"
#include "form_sandbox.h"
#include "window/Main.h"
#include "window/helpers.h"
#include "wine_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace WineHarness;

// Drops File on Box of the sandbox's window and runs the batch it starts.
void DropOn(FormSandbox& Sandbox, QWidget* Box, const std::string& File)
{
    ASSERT_TRUE(DropEvents::Drop(&Sandbox.Form(), DropEvents::CentreIn(Box), DropEvents::UriList({File})))
        << "the drop was not taken";
    EXPECT_EQ(Sandbox.Form().ErrLines().Text(), "") << "the packer reported errors";
}

TEST(FrontEndUnderWine, CompressBoxPacksAProgramThatStillRunsAndDeCompressBoxRestoresIt)
{
    ASSERT_NE(ProbeResult("i686"), "")
        << "the Wine prefix is not set up: run the suite through ctest (test wine_prefix_setup)";
    WinApi::IsKeyDown(WinApi::VK_CONTROL);  // a Ctrl press left over would mean "best" for the drop
    FormSandbox sandbox;
    const std::string folder = sandbox.Folder().File("files");
    fs::create_directories(folder);
    const std::string program = folder + "/console.exe";
    fs::copy_file(FixtureDir(Machine::X86_64) + "/console.exe", program);
    const std::string original = FileText::Read(program);
    const std::vector<std::string> args{"7", "dropped on the box"};
    const CapturedRun originalRun = RunUnderWine(program, args);
    ASSERT_EQ(originalRun.exitCode, 7) << Describe(originalRun);

    sandbox.UsePacker(UPX_PATH);
    TMainForm& form = sandbox.Form();
    form.show();
    ASSERT_TRUE(form.acceptDrops()) << "the window did not find the packer";
    form.TrkLevel->setValue(9);
    form.MenuBackup->setChecked(true);

    DropOn(sandbox, form.PnlComp, program);
    const std::string packed = FileText::Read(program);
    EXPECT_NE(packed, original) << "Compress Box left the program as it was";
    EXPECT_LT(packed.size(), original.size());
    // The pack header (at the start of the loader's section) records the level the box asked for.
    const size_t header = packed.find(std::string("PKDROP\x1A", 7));
    ASSERT_NE(header, std::string::npos) << "no pack header in the packed program";
    EXPECT_EQ(static_cast<int>(packed[header + 17]), 9) << "not packed at level 9";
    EXPECT_TRUE(FileText::Read(folder + "/console.ex~") == original) << "the backup is not the original";
    const CapturedRun packedRun = RunUnderWine(program, args);
    EXPECT_EQ(packedRun.out, originalRun.out) << "packed:\n" << Describe(packedRun);
    EXPECT_EQ(packedRun.err, originalRun.err);
    EXPECT_EQ(packedRun.exitCode, originalRun.exitCode);

    DropOn(sandbox, form.PnlDeComp, program);
    EXPECT_TRUE(FileText::Read(program) == FileText::Read(folder + "/console.ex~"))
        << "DeCompress Box did not give back the backup's bytes";
    EXPECT_EQ(sandbox.Boxes.Texts().size(), 2u) << "one report box for each drop";
}

}  // namespace
