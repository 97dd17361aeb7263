#include "MainCommands.h"
#include "MainLocation.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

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

}  // namespace
