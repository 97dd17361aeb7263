#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "current_directory.h"
#include "platform/filenames.h"
#include "scratch_folder.h"

namespace {

using namespace FileNames;

struct PartsCase {
    std::string Name, Path, FileName, Ext;
};

TEST(FileNameParts, SlashIsTheOnlyDelimiter)
{
    const PartsCase cases[] = {
        {"/w/a.exe", "/w/", "a.exe", ".exe"},
        {"a.tar.gz", "", "a.tar.gz", ".gz"},
        {"/w.d/noext", "/w.d/", "noext", ""},
        {"/w/", "/w/", "", ""},
        {"/", "/", "", ""},
        {"", "", "", ""},
        {".hidden", "", ".hidden", ".hidden"},
        {"/w/dot.", "/w/", "dot.", "."},
        {R"(C:\w\a.exe)", "", R"(C:\w\a.exe)", ".exe"},
        {"/w/x:y\\z", "/w/", "x:y\\z", ""},
    };
    for (const PartsCase& c : cases) {
        EXPECT_EQ(ExtractFilePath(c.Name), c.Path) << c.Name;
        EXPECT_EQ(ExtractFileName(c.Name), c.FileName) << c.Name;
        EXPECT_EQ(ExtractFileExt(c.Name), c.Ext) << c.Name;
    }
}

TEST(ChangeFileExt, ReplacesOrAppendsTheExtension)
{
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"/opt/packdrop/packdrop", ".ini", "/opt/packdrop/packdrop.ini"},
        {"/w/a.exe", ".ini", "/w/a.ini"},
        {"/w.d/a", ".ini", "/w.d/a.ini"},
        {"/w/a.b.c", "", "/w/a.b"},
    };
    for (const auto& [name, ext, expected] : cases)
        EXPECT_EQ(ChangeFileExt(name, ext), expected) << name;
}

TEST(ExpandFileName, MakesAbsoluteAndFoldsDotsByNameOnly)
{
    ScratchFolder folder;
    CurrentDirectory inFolder(folder.Path());
    const std::string here = folder.Path();
    const std::pair<std::string, std::string> cases[] = {
        {"a.exe", here + "/a.exe"},
        {"./upx124w/upx", here + "/upx124w/upx"},
        {"../x", ExtractFilePath(here) + "x"},
        {"/a/./b//c/../d", "/a/b/d"},
        {"/../..", "/"},
        {"/a/b/", "/a/b/"},
        {".", here},
        {"", ""},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(ExpandFileName(name), expected) << name;
}

TEST(ExtractRelativePath, ByComponentsFromTheBasesFolder)
{
    const std::string program = "/tools/MyTool";
    const std::pair<std::string, std::string> cases[] = {
        {"/tools/upx124w/upx", "upx124w/upx"},
        {"/tools/upx", "upx"},
        {"/bin/upx/upx", "../bin/upx/upx"},
        {"//upx", "../upx"},             // the root chosen as the folder: the joined name doubles the "/"
        {"/Tools/upx", "../Tools/upx"},  // names are case-sensitive here
        {"/tools/a/b/c/upx", "a/b/c/upx"},
        {"/x/y/", "../x/y/"},
    };
    for (const auto& [target, expected] : cases)
        EXPECT_EQ(ExtractRelativePath(program, target), expected) << target;
    EXPECT_EQ(ExtractRelativePath("/a/b/c/prog", "/a/upx"), "../../upx");
    EXPECT_EQ(ExtractRelativePath("prog", "d/upx"), "d/upx");
    EXPECT_EQ(ExtractRelativePath("/a//b/prog", "/a/b/upx"), "../b/upx");
}

}  // namespace
