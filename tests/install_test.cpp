/*
 * Tests the install rules by running cmake as a child process, with HOME and XDG_DATA_HOME pointed
 * into a scratch folder. It then inspects what cmake laid down: the program folder, the desktop
 * entry, the icons, the manual pages and the bash completion. Helpers read the desktop entry the
 * way a desktop would, splitting key=value lines, undoing string escapes and then the Exec
 * quoting. The checks can then compare the folder the entry really names with the one installed
 * to. Two tests run the entry script alone through cmake -P with awkward folder names, one of them
 * holding a line break that must yield no entry.
 */
#include "file_text.h"
#include "quiet_run.h"
#include "scratch_folder.h"
#include "unprivileged.h"

#include <QImage>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// These paths come from compile definitions set by the build.
const std::string BuildDir = PACKDROP_BUILD_DIR;
const std::string EntryScript = std::string(PACKDROP_SOURCE_DIR) + "/packaging/install_desktop_entry.cmake";
const std::string EntryTemplate = std::string(PACKDROP_SOURCE_DIR) + "/packaging/packdrop.desktop.in";

// Runs cmake with Arguments, HOME set to Home and XDG_DATA_HOME to DataHome (unset when empty);
// its output goes to Log. Returns cmake's exit code.
int RunCmake(const std::vector<std::string>& Arguments, const std::string& Home, const std::string& DataHome,
             const std::string& Log)
{
    // In the child, stdout and stderr go to Log before exec. A result of 125 means the log could
    // not be opened or cmake could not be started.
    return RunInChild([&] {
        const int log = open(Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log < 0 || dup2(log, STDOUT_FILENO) < 0 || dup2(log, STDERR_FILENO) < 0)
            return 125;
        close(log);
        setenv("HOME", Home.c_str(), 1);
        if (DataHome.empty())
            unsetenv("XDG_DATA_HOME");
        else
            setenv("XDG_DATA_HOME", DataHome.c_str(), 1);
        // DESTDIR is cleared so that an inherited value cannot move the install away from the
        // scratch prefix.
        unsetenv("DESTDIR");
        // execvp takes non-const char pointers, hence the casts; the strings stay alive because
        // Arguments outlives the call.
        std::vector<char*> argv{const_cast<char*>("cmake")};
        for (const std::string& argument : Arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execvp("cmake", argv.data());
        return 125;
    });
}

// The [Desktop Entry] keys of an entry, values as written.
std::map<std::string, std::string> EntryKeys(const std::string& Path)
{
    // Every line holding '=' is split at its first '=', so a value may itself contain '='. A later
    // line with the same key overwrites an earlier one, and groups are not told apart.
    std::map<std::string, std::string> keys;
    std::istringstream lines(FileText::Read(Path));
    for (std::string line; std::getline(lines, line);)
        if (const auto equals = line.find('='); equals != std::string::npos)
            keys[line.substr(0, equals)] = line.substr(equals + 1);
    return keys;
}

// A string value as a desktop reads it: "\s", "\n", "\t", "\r" and "\\" are escapes, any other
// backslash makes the value unreadable.
std::string ReadStringValue(const std::string& Value)
{
    // For example, "a\sb" reads as "a b". A trailing lone backslash also gives the invalid marker,
    // because nothing follows it to look up.
    static const std::map<char, char> escapes{{'s', ' '}, {'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'\\', '\\'}};
    std::string text;
    for (std::size_t i = 0; i < Value.size(); ++i) {
        if (Value[i] != '\\') {
            text += Value[i];
            continue;
        }
        // The pre-increment consumes the escaped character, so the loop resumes after it.
        const auto escape = i + 1 < Value.size() ? escapes.find(Value[++i]) : escapes.end();
        if (escape == escapes.end())
            return "(invalid escape) " + Value;
        text += escape->second;
    }
    return text;
}

// The program an Exec= line of one double-quoted argument starts: string unescaping first, then
// the quoting's backslash escapes, then "%%" as one "%".
std::string ReadExecProgram(const std::string& Value)
{
    // Inside the quotes, a backslash makes the next character literal and "%%" gives one "%". An
    // unescaped '"', '`' or '$' is reported. For example, the command "a\$b 50%%" in quotes yields
    // a$b 50%.
    const std::string command = ReadStringValue(Value);
    if (command.size() < 2 || command.front() != '"' || command.back() != '"')
        return "(not one quoted argument) " + command;
    std::string program;
    for (std::size_t i = 1; i + 1 < command.size(); ++i) {
        if (command[i] == '\\' || (command[i] == '%' && command[i + 1] == '%'))
            ++i;
        else if (command[i] == '"' || command[i] == '`' || command[i] == '$')
            return "(unescaped " + std::string(1, command[i]) + ") " + command;
        program += command[i];
    }
    return program;
}

class Installation : public ::testing::Test {
protected:
    std::string Home() const { return Scratch.File("home"); }
    std::string Log() const { return Scratch.File("cmake.log"); }
    std::string Entry(const std::string& DataHome) const { return DataHome + "/applications/packdrop.desktop"; }

    ScratchFolder Scratch;
};

TEST_F(Installation, LaysOutTheSelfContainedFolderWithDesktopEntryAndIconsAndKeepsSettingsWhenRepeated)
{
    // The install copies built files, so both targets must exist beforehand.
    ASSERT_TRUE(fs::exists(BuildDir + "/packdrop") && fs::exists(BuildDir + "/icons/packdrop-32.png"))
        << "build the packdrop and packdrop_icons targets first";
    const std::string folder = Scratch.File("opt/packdrop");
    ASSERT_EQ(RunCmake({"--install", BuildDir, "--prefix", folder}, Home(), "", Log()), 0) << FileText::Read(Log());

    // Both the program and the bundled packer must be regular files with the owner's execute bit.
    for (const char* program : {"packdrop", "upx124w/upx"}) {
        const fs::path path = fs::path(folder) / program;
        EXPECT_TRUE(fs::is_regular_file(path)) << program;
        EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none) << program;
    }
    // The install ships no settings file, so a repeated install cannot overwrite the user's.
    EXPECT_FALSE(fs::exists(folder + "/packdrop.ini"));

    // With XDG_DATA_HOME unset, the entry must land under HOME/.local/share.
    const auto keys = EntryKeys(Entry(Home() + "/.local/share"));
    EXPECT_EQ(keys.at("Type"), "Application");
    EXPECT_EQ(ReadStringValue(keys.at("Path")), folder);
    EXPECT_EQ(ReadExecProgram(keys.at("Exec")), folder + "/packdrop");
    EXPECT_EQ(keys.at("Icon"), "packdrop");

    // Each icon size is placed both in the folder and in the hicolor theme, and its pixel size is
    // checked by loading it with QImage.
    for (int size : {16, 32}) {
        const std::string sizeName = std::to_string(size);
        for (const std::string& icon :
             {folder + "/packdrop-" + sizeName + ".png",
              Home() + "/.local/share/icons/hicolor/" + sizeName + "x" + sizeName + "/apps/packdrop.png"})
            EXPECT_EQ(QImage(QString::fromStdString(icon)).size(), QSize(size, size)) << icon;
    }

    const std::string settings = "[MenuPath]\r\nCaption=./tools/upx\r\n";
    FileText::Write(folder + "/packdrop.ini", settings);
    ASSERT_EQ(RunCmake({"--install", BuildDir, "--prefix", folder}, Home(), "", Log()), 0) << FileText::Read(Log());
    // A second install must leave an existing packdrop.ini byte for byte.
    EXPECT_EQ(FileText::Read(folder + "/packdrop.ini"), settings);
}

// A program's output and exit code, by the name PATH finds it under.
CapturedRun RunTool(const std::vector<std::string>& Arguments, const ScratchFolder& Streams)
{
    // Running through /usr/bin/env lets PATH find the tool by its bare name.
    std::vector<std::string> args{"/usr/bin/env"};
    args.insert(args.end(), Arguments.begin(), Arguments.end());
    return RunCaptured(args, Streams.File("tool.out"), Streams.File("tool.err"));
}

TEST_F(Installation, PutsTheManualPagesFreeOfWarningsAndTheCompletionForTheInstalledPacker)
{
    const std::string folder = Scratch.File("opt/packdrop");
    ASSERT_EQ(RunCmake({"--install", BuildDir, "--prefix", folder}, Home(), "", Log()), 0) << FileText::Read(Log());

    for (const char* page : {"packdrop.1", "packdrop-packer.1"}) {
        SCOPED_TRACE(page);
        const std::string path = folder + "/share/man/man1/" + page;
        ASSERT_TRUE(fs::is_regular_file(path));
        // groff's -ww turns on all warnings and -z discards the formatted output, so any text at
        // all is a warning.
        const CapturedRun check = RunTool({"groff", "-man", "-ww", "-z", path}, Scratch);
        EXPECT_EQ(check.exitCode, 0);
        EXPECT_EQ(check.out + check.err, "") << "groff's warnings";
    }

    const std::string completion = folder + "/share/bash-completion/completions/packdrop-packer";
    // The completion script is passed as $0 and the installed packer path as $1. complete -p
    // prints the registration, which must name the _packdrop_packer function.
    const CapturedRun registered =
        RunTool({"bash", "-c", "source \"$0\" && complete -p \"$1\"", completion, folder + "/upx124w/upx"}, Scratch);
    EXPECT_EQ(registered.exitCode, 0) << registered.err;
    EXPECT_NE(registered.out.find("-F _packdrop_packer"), std::string::npos) << registered.out;
}

// Whatever the folder is called, the entry starts that program from that folder.
TEST_F(Installation, TheDesktopEntryNamesAnyFolderExactly)
{
    const std::string dataHome = Scratch.File("data");
    // Each name holds a blank, a shell separator, or a character that string escapes, Exec quoting
    // or its "%" codes treat specially.
    for (const char* name :
         {"plain", "with space", "a$HOME b", "quote\"d", "back`tick`", "50%", "back\\slash", "semi;colon", "R&D"}) {
        SCOPED_TRACE(name);
        const std::string folder = Scratch.File(name);
        ASSERT_EQ(RunCmake({"-DCMAKE_INSTALL_PREFIX=" + folder, "-DPACKDROP_DESKTOP_TEMPLATE=" + EntryTemplate,
                            "-DPACKDROP_ICON_DIR=" + BuildDir + "/icons", "-P", EntryScript},
                           Home(), dataHome, Log()),
                  0)
            << FileText::Read(Log());
        const auto keys = EntryKeys(Entry(dataHome));
        EXPECT_EQ(ReadStringValue(keys.at("Path")), folder);
        EXPECT_EQ(ReadExecProgram(keys.at("Exec")), folder + "/packdrop");
    }
    // With XDG_DATA_HOME set, nothing may go under HOME.
    EXPECT_FALSE(fs::exists(Home() + "/.local/share")) << "XDG_DATA_HOME was not honoured";
}

TEST_F(Installation, AFolderNameWithALineBreakGetsNoEntry)
{
    const std::string dataHome = Scratch.File("data");
    // The script must fail, and no entry file may exist afterwards.
    EXPECT_NE(RunCmake({"-DCMAKE_INSTALL_PREFIX=" + Scratch.File("two\nlines"),
                        "-DPACKDROP_DESKTOP_TEMPLATE=" + EntryTemplate, "-DPACKDROP_ICON_DIR=" + BuildDir + "/icons",
                        "-P", EntryScript},
                       Home(), dataHome, Log()),
              0);
    EXPECT_FALSE(fs::exists(Entry(dataHome)));
}

}  // namespace
