// Hostile file names, end to end: all of them dropped at once on the main window, with the
// test packer logging the arguments each run receives. Every name is handed over as exactly
// one argument with the switches unchanged, refused with an error item that names it, or left
// out for what it is (a folder, or no file at all); no name adds, removes or changes a switch,
// and nothing is left behind or created beside the names.
#include <QAction>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "current_directory.h"
#include "drop_events.h"
#include "event_turns.h"
#include "logged_packer_window.h"
#include "unpack/unpack_pe.h"
#include "pe_builder.h"
#include "platform/filenames.h"

namespace {

namespace fs = std::filesystem;
using Args = TestPacker::Args;
using Lines = std::vector<std::string>;

enum class Outcome { Handed, Refused, LeftOut };
enum class Kind { File, LinkToFile, LinkToFolder, DanglingLink, Fifo, Vanishing };

struct HostileName {
    std::string Label;
    std::string Path;  // as dropped
    Kind What;
    Outcome Expected;
};

constexpr std::size_t LongPathLength = 4000;
constexpr std::size_t ComponentLength = 200;

// Folders of ComponentLength characters below Folder, then a file name, Length in all.
std::string LongPathUnder(const std::string& Folder, std::size_t Length)
{
    std::string path = Folder;
    while (Length - path.size() > ComponentLength + 50)
        path += "/" + std::string(ComponentLength, 'd');
    const std::size_t nameLength = Length - path.size() - 1;
    return path + "/" + std::string(nameLength - 4, 'f') + ".exe";
}

std::vector<HostileName> HostileNames(const std::string& Folder)
{
    const auto in = [&](const std::string& Name) { return Folder + "/" + Name; };
    return {
        {"blanks", in("two  blanks and  more.exe"), Kind::File, Outcome::Handed},
        {"leading blank", in(" leading blank.exe"), Kind::File, Outcome::Handed},
        {"double quote", in("quote\".exe"), Kind::File, Outcome::Refused},
        {"quotes around a switch", in("a\" -d \"b.exe"), Kind::File, Outcome::Refused},
        {"leading dash", in("-d.exe"), Kind::File, Outcome::Handed},
        {"switch-like name", in("--best --nrv2d -o x.exe"), Kind::File, Outcome::Handed},
        {"backslashes", in("back\\slash\\\\.exe"), Kind::File, Outcome::Handed},
        {"backslash ending a folder", in("folder\\/a.exe"), Kind::File, Outcome::Handed},
        {"colons and a drive", in("c:\\w\\a:b.exe"), Kind::File, Outcome::Handed},
        {"newline", in("new\nline.exe"), Kind::File, Outcome::Handed},
        {"carriage return", in("carriage\rreturn.exe"), Kind::File, Outcome::Handed},
        {"tab", in("tab\there.exe"), Kind::File, Outcome::Handed},
        {"non-ASCII", in("日本語のファイル Ünïcödé.dll"), Kind::File, Outcome::Handed},
        {"non-UTF-8 bytes", in("\xff\xfe\x80 latin1 \xe9.exe"), Kind::File, Outcome::Handed},
        {"percent, hash and query", in("100%25 #1 ?a=b.exe"), Kind::File, Outcome::Handed},
        {"wildcards", in("star* quest? [x].exe"), Kind::File, Outcome::Handed},
        {"shell syntax", in("$(touch pwned) `touch pwned`; |&>x '.exe"), Kind::File, Outcome::Handed},
        {"format directives", in("%s %d %n.exe"), Kind::File, Outcome::Handed},
        {"255-byte name", in(std::string(251, 'n') + ".exe"), Kind::File, Outcome::Handed},
        {"4000-character path", LongPathUnder(Folder, LongPathLength), Kind::File, Outcome::Handed},
        {"link to a file", in("link-to-file.exe"), Kind::LinkToFile, Outcome::Handed},
        {"link to a folder", in("link-to-folder.exe"), Kind::LinkToFolder, Outcome::LeftOut},
        {"dangling link", in("dangling.exe"), Kind::DanglingLink, Outcome::LeftOut},
        {"FIFO", in("fifo.exe"), Kind::Fifo, Outcome::LeftOut},
        {"vanishes before its turn", in("vanishes.exe"), Kind::Vanishing, Outcome::Handed},
    };
}

void WriteFile(const std::string& Path)
{
    std::ofstream(Path, std::ios::binary) << "MZ";
}

void Make(const HostileName& Name)
{
    const fs::path path(Name.Path);
    fs::create_directories(path.parent_path());
    const fs::path targets = path.parent_path() / "targets";
    switch (Name.What) {
    case Kind::File:
    case Kind::Vanishing: WriteFile(Name.Path); break;
    case Kind::LinkToFile:
        fs::create_directories(targets);
        WriteFile(targets / "file.bin");
        fs::create_symlink(targets / "file.bin", path);
        break;
    case Kind::LinkToFolder:
        fs::create_directories(targets);
        fs::create_directory_symlink(targets, path);
        break;
    case Kind::DanglingLink: fs::create_symlink(targets / "nothing here", path); break;
    case Kind::Fifo: ASSERT_EQ(mkfifo(Name.Path.c_str(), 0644), 0) << Name.Label; break;
    }
}

// Every entry below Folder with its type, links not followed.
std::set<std::pair<std::string, fs::file_type>> TreeOf(const std::string& Folder)
{
    std::set<std::pair<std::string, fs::file_type>> tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(Folder))
        tree.insert({entry.path().string(), entry.symlink_status().type()});
    return tree;
}

// What becomes of the names: one drop on a box at one level.
struct Mode {
    const char* Label;
    int Level;
    bool Decompress;
    friend void PrintTo(const Mode& Value, std::ostream* Out) { *Out << Value.Label; }
};

const Args OptionsOn{"-k", "--compress-exports=0", "--compress-icons=0"};
const Args Best{"--best", "--crp-ms=999999"};

Args Concat(std::initializer_list<Args> Parts)
{
    Args all;
    for (const Args& part : Parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A trial's output: a new name in the file's folder, ".ex", one to four hex digits, ".TMP".
bool IsTrialName(const std::string& Output, const std::string& File)
{
    const std::string start = FileNames::ExtractFilePath(File) + ".ex";
    if (!Output.starts_with(start) || !Output.ends_with(".TMP"))
        return false;
    const std::string digits = Output.substr(start.size(), Output.size() - start.size() - 4);
    return !digits.empty() && digits.size() <= 4 && digits.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// The runs a handed name gets; a trial's -o name is taken from the run itself once it has
// been checked, since it is made new for each file.
std::vector<Args> ExpectedRuns(const Mode& Mode, const std::string& File, const std::vector<Args>& Actual,
                               std::size_t First)
{
    if (Mode.Decompress)
        return {{"-d", "--no-color", File}};
    if (Mode.Level != 10)
        return {Concat({{"--no-color", "-" + std::to_string(Mode.Level)}, OptionsOn, {File}})};
    std::vector<Args> runs;
    for (const char* method : {"--nrv2b", "--nrv2d"}) {
        const std::size_t at = First + runs.size();
        const std::string output = at < Actual.size() && Actual[at].size() > 4 ? Actual[at][4] : "";
        EXPECT_TRUE(IsTrialName(output, File)) << output;
        runs.push_back(Concat({Best, {method, "-o", output, File}}));
    }
    runs.push_back(Concat({Best, {"--nrv2b"}, OptionsOn, {File}}));  // no trial file: both sizes 0
    return runs;
}

class HostileNamesDropped : public ::testing::TestWithParam<Mode> {
protected:
    std::string Folder() const { return Window.Sandbox.Folder().File("names"); }

    LoggedPackerWindow Window;
};

TEST_P(HostileNamesDropped, AreHandedOverWholeRefusedOrLeftOut)
{
    const Mode mode = GetParam();
    const std::vector<HostileName> names = HostileNames(Folder());
    Lines dropped;
    std::string vanishing;
    for (const HostileName& name : names) {
        ASSERT_NO_FATAL_FAILURE(Make(name));
        dropped.push_back(name.Path);
        if (name.What == Kind::Vanishing)
            vanishing = name.Path;
    }
    ASSERT_TRUE(std::any_of(names.begin(), names.end(),
                            [](const HostileName& Name) { return Name.Path.size() == LongPathLength; }));
    // A shell would run the names' commands in the current directory, beside them.
    CurrentDirectory beside(Folder());

    TMainForm& form = Window.Ready({TestPacker::Action("stdout", "packed")});
    form.SetPosition(mode.Level);
    form.MenuExport->setChecked(true);
    form.MenuIcon->setChecked(true);
    auto expectedTree = TreeOf(Folder());
    expectedTree.erase({vanishing, fs::file_type::regular});
    // It is there when the drop is taken and gone before its turn comes.
    EveryTurn removeDuringFirstRun([&] {
        if (form.Busy())
            unlink(vanishing.c_str());
    });
    ASSERT_TRUE(Window.DropOn(mode.Decompress ? form.PnlDeComp : form.PnlComp, dropped));

    const std::vector<Args> runs = Window.Runs();
    std::size_t next = 0;
    Lines refusals;
    for (const HostileName& name : names) {
        SCOPED_TRACE(name.Label);
        if (name.Expected == Outcome::Refused)
            refusals.push_back(name.Path + ": name holds a double quote");
        if (name.Expected != Outcome::Handed) {
            RecordProperty(name.Label, name.Expected == Outcome::Refused ? "refused with an error item"
                                                                         : "left out: not a regular file");
            continue;
        }
        const std::vector<Args> expectedRuns = ExpectedRuns(mode, name.Path, runs, next);
        for (const Args& expected : expectedRuns) {
            ASSERT_LT(next, runs.size()) << "no run for it";
            EXPECT_EQ(runs[next++], expected);
        }
        RecordProperty(name.Label, "handed over as one argument in " + std::to_string(expectedRuns.size()) +
                                       " run(s), switches unchanged");
    }
    EXPECT_EQ(next, runs.size()) << "runs for names that were not handed over";

    const Lines errors = form.ErrLines().Items();
    ASSERT_EQ(errors.size(), refusals.size()) << form.ErrLines().Text();
    for (std::size_t i = 0; i < errors.size(); ++i)
        EXPECT_TRUE(errors[i].starts_with(refusals[i])) << errors[i];
    ASSERT_EQ(Window.Sandbox.Boxes.Texts().size(), 2u);
    EXPECT_EQ(Window.Sandbox.Boxes.Texts()[1], form.ErrLines().Text());
    EXPECT_EQ(TreeOf(Folder()), expectedTree);
}

INSTANTIATE_TEST_SUITE_P(HostileNames, HostileNamesDropped,
                         ::testing::Values(Mode{"Compress9AllOptions", 9, false}, Mode{"Best", 10, false},
                                           Mode{"Decompress", 5, true}),
                         [](const ::testing::TestParamInfo<Mode>& Info) { return std::string(Info.param.Label); });

// The test packer takes any name; the real one says when a name it is given is gone, and the
// batch goes on with the next file.
TEST(HostileNames, FileGoneBeforeItsTurnIsReportedByTheRealPacker)
{
    FormSandbox sandbox;
    const Lines files{sandbox.Folder().File("first.exe"), sandbox.Folder().File("gone.exe"),
                      sandbox.Folder().File("last.exe")};
    for (const std::string& file : files)
        pe_fixture::WriteBytes(file, pe_fixture::BuildPe().bytes);
    sandbox.UsePacker(UPX_PATH);
    TMainForm& form = sandbox.Form();
    form.show();
    EveryTurn removeDuringFirstRun([&] {
        if (form.Busy())
            unlink(files[1].c_str());
    });
    ASSERT_TRUE(DropEvents::Drop(&form, DropEvents::CentreIn(form.PnlComp), DropEvents::UriList(files)));

    EXPECT_TRUE(packer::IsPackedPe(pe_fixture::ReadBytes(files[0])));
    EXPECT_FALSE(fs::exists(files[1]));
    EXPECT_TRUE(packer::IsPackedPe(pe_fixture::ReadBytes(files[2])));
    ASSERT_EQ(form.ErrLines().Count(), 1) << form.ErrLines().Text();
    EXPECT_NE(form.ErrLines()[0].find(files[1]), std::string::npos) << form.ErrLines()[0];
}

}  // namespace
