#include "current_directory.h"
#include "drop_events.h"
#include "engine/MainCommands.h"
#include "engine/MainLocation.h"
#include "file_text.h"
#include "platform/inifile.h"
#include "platform/module.h"
#include "recording_presenter.h"
#include "scratch_folder.h"
#include "window/Main.h"
#include "window/helpers.h"

#include <QAction>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

namespace {

using MainCommands::DefaultPackerPath;
using MainCommands::PackerPath;
using MainLocation::PackerCaptionForFolder;

constexpr const char* ProgramPath = "/opt/tools/packdrop";

struct LocationCase {
    const char* What;
    const char* Folder;
    const char* Caption;
};

const LocationCase LocationCases[] = {
    {"the program's folder", "/opt/tools", "./upx"},
    {"a subfolder", "/opt/tools/upx124w", "./upx124w/upx"},
    {"two levels down", "/opt/tools/a/b", "./a/b/upx"},
    {"a sibling", "/opt/bin/upx", "./../bin/upx/upx"},
    {"the parent", "/opt", "./../upx"},
    {"the root", "/", "./../../upx"},
    {"a folder with \"&\"", "/opt/tools/R&D", "./R&&D/upx"},
    {"a sibling with two \"&\"", "/opt/a&&b", "./../a&&&&b/upx"},
    {"a name sharing the program folder's prefix", "/opt/toolsx", "./../toolsx/upx"},
};

TEST(PackerCaptionForFolder, IsTheRelativePathToThePackerWithAmpersandsDoubled)
{
    for (const LocationCase& c : LocationCases)
        EXPECT_EQ(PackerCaptionForFolder(ProgramPath, c.Folder), c.Caption) << c.What;
}

// What the caption stands for, read back the way the packer path is read from the menu and
// resolved from the program's folder, is the packer in the chosen folder.
TEST(PackerCaptionForFolder, ReadsBackAsThePackerInTheChosenFolder)
{
    const std::filesystem::path programFolder = std::filesystem::path(ProgramPath).parent_path();
    for (const LocationCase& c : LocationCases) {
        const std::string packerPath = PackerPath(PackerCaptionForFolder(ProgramPath, c.Folder));
        const std::filesystem::path resolved = (programFolder / packerPath).lexically_normal();
        EXPECT_EQ(resolved, (std::filesystem::path(c.Folder) / "upx").lexically_normal()) << c.What;
    }
}

// The program lives in <scratch>/prog and runs from there, as when started from its folder.
class MenuPathCommand : public ::testing::Test {
protected:
    void SetUp() override { Module::SetPathForTesting(ProgramFolder + "/packdrop"); }
    void TearDown() override { Module::SetPathForTesting(""); }

    static std::string MadeFolder(const std::string& Path)
    {
        std::filesystem::create_directory(Path);
        return Path;
    }

    std::string Folder(const std::string& Name) const { return Scratch.File(Name); }

    void PlacePacker(const std::string& InFolder) const
    {
        std::filesystem::create_directories(InFolder);
        FileText::Write(InFolder + "/upx", "#!/bin/sh\n");
        std::filesystem::permissions(InFolder + "/upx", std::filesystem::perms(0755));
    }

    static std::unique_ptr<TMainForm> Start() { return std::make_unique<TMainForm>(); }

    static std::string Caption(const TMainForm& Form) { return Form.MenuPath->text().toStdString(); }

    // The informational commands and drop acceptance follow the packer's presence together.
    static bool Ready(const TMainForm& Form)
    {
        const bool commands = Form.MenuSays->isEnabled();
        EXPECT_EQ(Form.MenuLicense->isEnabled(), commands);
        EXPECT_EQ(Form.MenuVersion->isEnabled(), commands);
        EXPECT_EQ(Form.acceptDrops(), commands);
        return commands;
    }

    ScratchFolder Scratch;
    const std::string ProgramFolder = MadeFolder(Scratch.File("prog"));
    CurrentDirectory RunningInProgramFolder{ProgramFolder};
    RecordingPresenter Boxes;
};

TEST_F(MenuPathCommand, TheChosenFolderBecomesTheCaptionAndThePackerThereIsChecked)
{
    ASSERT_FALSE(std::filesystem::exists("/upx"));
    struct Case {
        const char* What;
        std::string Folder;
        bool WithPacker;
        const char* Caption;
    };
    const Case cases[] = {
        {"the program's folder", Folder("prog"), true, "./upx"},
        {"a subfolder", Folder("prog/upx124w"), true, "./upx124w/upx"},
        {"a sibling", Folder("bin"), true, "./../bin/upx"},
        // The scratch folder is /tmp/packdrop-test-XXXXXX, so the program is three levels down.
        {"the root", "/", false, "./../../../upx"},
        {"a folder with \"&\"", Folder("prog/R&D"), true, "./R&&D/upx"},
        {"a sibling without the packer", Folder("empty"), false, "./../empty/upx"},
    };
    auto form = Start();
    ScriptedFolderBrowser browser;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        if (c.WithPacker)
            PlacePacker(c.Folder);
        browser.Answer(c.Folder);
        form->MenuPathClick();
        EXPECT_EQ(Caption(*form), c.Caption);
        EXPECT_EQ(Ready(*form), c.WithPacker);
    }
    ASSERT_EQ(browser.Requests().size(), std::size(cases));
    for (const BrowseRequest& request : browser.Requests()) {
        EXPECT_EQ(request.Owner, form.get());
        EXPECT_EQ(request.Title, "where is upx?");
        EXPECT_EQ(request.InitialFolder, ProgramFolder + "/");
    }
}

// Each starts ready with the default packer. A cancel keeps the caption but checks again (the
// packer has gone meanwhile); a folder without the packer takes the caption all the same.
TEST_F(MenuPathCommand, CancelOrAFolderWithoutThePackerEndsWithTheCommandsOff)
{
    struct Case {
        const char* What;
        std::optional<std::string> Answer;
        const char* Caption;
    };
    const Case cases[] = {
        {"cancelled after the packer went away", std::nullopt, "./upx124w/upx"},
        {"a folder without the packer", Folder("empty"), "./../empty/upx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        PlacePacker(ProgramFolder + "/upx124w");
        auto form = Start();
        ASSERT_TRUE(Ready(*form));
        if (c.Answer)
            std::filesystem::create_directory(*c.Answer);
        else
            std::filesystem::remove(ProgramFolder + "/upx124w/upx");
        ScriptedFolderBrowser browser({c.Answer});
        form->MenuPathClick();
        EXPECT_EQ(browser.Requests().size(), 1u);
        EXPECT_EQ(Caption(*form), c.Caption);
        EXPECT_FALSE(Ready(*form));
    }
}

TEST_F(MenuPathCommand, TheNewCaptionIsSavedOnExitAndUsedAtTheNextStart)
{
    PlacePacker(ProgramFolder + "/R&D");
    {
        auto form = Start();
        ASSERT_FALSE(Ready(*form));
        ScriptedFolderBrowser browser({ProgramFolder + "/R&D"});
        form->MenuPathClick();
        ASSERT_TRUE(Ready(*form));
    }
    const TIniFile ini(ProgramFolder + "/packdrop.ini");
    EXPECT_EQ(ini.ReadString("MenuPath", "Caption", "(missing)"), "./R&&D/upx");
    auto next = Start();
    EXPECT_EQ(Caption(*next), "./R&&D/upx");
    EXPECT_EQ(next->Settings().PackerPath, "./R&D/upx");
    EXPECT_TRUE(Ready(*next));
    EXPECT_TRUE(Boxes.Boxes().empty());
}

// Folder names may hold line breaks on Linux. Written into the settings file, the caption
// would end at the break and the rest would become lines of its own, here a section that
// shadows the level.
TEST_F(MenuPathCommand, AFolderWhoseNameHoldsALineBreakIsRefusedAndTheSettingsStayAsTheyWere)
{
    const char* const names[] = {"up\nx", "up\rx", "up\r\nx", "up\n[TrkLevel]\nPosition=0"};
    PlacePacker(ProgramFolder + "/upx124w");
    for (const char* name : names) {
        SCOPED_TRACE(::testing::PrintToString(std::string(name)));
        const std::string folder = Folder(name);
        PlacePacker(folder);
        {
            auto form = Start();
            form->SetPosition(7);
            ScriptedFolderBrowser browser({folder});
            form->MenuPathClick();
            EXPECT_EQ(Caption(*form), DefaultPackerPath);
            EXPECT_TRUE(Ready(*form));
            ASSERT_EQ(Boxes.Boxes().size(), 1u);
            EXPECT_EQ(Boxes.Boxes()[0].Flags, MBox::MB_ICONERROR | MBox::MB_TOPMOST);
            EXPECT_NE(Boxes.Texts()[0].find("line break"), std::string::npos) << Boxes.Texts()[0];
            EXPECT_NE(Boxes.Texts()[0].find(folder), std::string::npos) << Boxes.Texts()[0];
        }
        EXPECT_EQ(Boxes.Boxes().size(), 1u) << "the settings were saved without an error";
        Boxes.Clear();
        auto restarted = Start();
        EXPECT_EQ(restarted->Position(), 7);
        EXPECT_EQ(Caption(*restarted), DefaultPackerPath);
        EXPECT_EQ(restarted->Settings().PackerPath, DefaultPackerPath);
    }
}

// A new user's start: packdrop in <scratch>/prog, started from its own folder, from another
// one, or through a symbolic link to it in yet another folder; the packer named by the default
// path, by a folder chosen through the browser, or by an absolute path. Every packer is a script
// that says where it is, and the current folder holds a decoy wherever a path taken from there
// would lead, so the box shows which one ran.
struct StartFolder {
    const char* What;
    const char* ProgramPath;  // what the program was started as, under the scratch folder
    const char* Current;
};

const StartFolder StartFolders[] = {
    {"from its own folder", "prog/packdrop", "prog"},
    {"from another folder", "prog/packdrop", "elsewhere/deeper"},
    {"through a link in another folder", "links/deep/packdrop", "links/deep"},
};

enum class PackerNaming { Default, ChosenInTheBrowser, Absolute };

struct PackerCase {
    const char* What;
    PackerNaming Naming;
    const char* Packer;  // where the named packer is, under the scratch folder
};

const PackerCase PackerCases[] = {
    {"the default path", PackerNaming::Default, "prog/upx124w/upx"},
    {"a folder chosen in the browser", PackerNaming::ChosenInTheBrowser, "tools/upx"},
    {"an absolute path", PackerNaming::Absolute, "abs/upx"},
};

void PlaceScript(const std::string& Path, const std::string& Says)
{
    std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
    FileText::Write(Path, "#!/bin/sh\necho " + Says + "\n");
    std::filesystem::permissions(Path, std::filesystem::perms(0755));
}

class NewUsersStart : public ::testing::Test {
protected:
    void TearDown() override { Module::SetPathForTesting(""); }

    // The informational commands and drop acceptance, both on.
    static bool Ready(const TMainForm& Form)
    {
        return Form.MenuSays->isEnabled() && Form.MenuLicense->isEnabled() && Form.MenuVersion->isEnabled() &&
               Form.acceptDrops();
    }
};

TEST_F(NewUsersStart, FromAnyFolderTheCommandsAreOnAndThePackerThatRunsIsTheOneNamed)
{
    for (const StartFolder& start : StartFolders) {
        for (const PackerCase& packer : PackerCases) {
            SCOPED_TRACE(std::string(start.What) + ", " + packer.What);
            ScratchFolder scratch;
            const std::string program = scratch.File("prog/packdrop");
            std::filesystem::create_directories(scratch.File("prog"));
            FileText::Write(program, "the program");
            std::filesystem::create_directories(scratch.File(start.Current));
            if (std::string(start.ProgramPath) != "prog/packdrop")
                std::filesystem::create_symlink(program, scratch.File(start.ProgramPath));
            std::filesystem::create_directories(scratch.File("tools"));
            PlaceScript(scratch.File(packer.Packer), "named");

            std::string caption = DefaultPackerPath;
            if (packer.Naming == PackerNaming::ChosenInTheBrowser)
                caption = "./../tools/upx";  // relative to the program's real folder
            if (packer.Naming == PackerNaming::Absolute) {
                caption = scratch.File(packer.Packer);
                FileText::Write(scratch.File("prog/packdrop.ini"), "[MenuPath]\r\nCaption=" + caption + "\r\n");
            }
            const std::string decoy = scratch.File(start.Current) + "/" + caption;
            if (caption.front() != '/' && std::string(start.Current) != "prog")
                PlaceScript(decoy, "decoy");

            Module::SetPathForTesting(scratch.File(start.ProgramPath));
            CurrentDirectory current(scratch.File(start.Current));
            RecordingPresenter boxes;
            auto form = std::make_unique<TMainForm>();
            if (packer.Naming == PackerNaming::ChosenInTheBrowser) {
                ScriptedFolderBrowser browser({scratch.File("tools")});
                form->MenuPathClick();
                ASSERT_EQ(browser.Requests().size(), 1u);
                EXPECT_EQ(browser.Requests()[0].InitialFolder, scratch.File("prog/"));
            }
            EXPECT_EQ(form->MenuPath->text().toStdString(), caption);
            EXPECT_TRUE(Ready(*form));

            form->MenuVersion->trigger();
            form->show();
            const std::string file = scratch.File("a.exe");
            FileText::Write(file, "MZ");
            EXPECT_TRUE(DropEvents::Drop(form.get(), DropEvents::CentreIn(form->PnlComp), DropEvents::UriList({file})));
            EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"named\r\n", "named\r\n"}));
            EXPECT_EQ(form->Settings().PackerPath, caption) << "the command lines name the packer as before";
        }
    }
}

}  // namespace
