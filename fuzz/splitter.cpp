// The command-line splitter on any bytes, and on every command line the program forms.
// Besides crashes, hangs and sanitizer reports it catches a split that lets a double quote
// through, and a name or packer path (without a double quote) that does not come back as
// exactly one argument, or that adds, removes or changes a switch.
//
// Input: one byte choosing the settings and the command, then NUL-separated pieces: the packer
// path, the file name and the -o name of a trial. The whole input is also split as it stands.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/MainCommands.h"
#include "fuzz_check.h"
#include "platform/process.h"

namespace {

using namespace MainCommands;
using Args = std::vector<std::string>;

using FuzzCheck::Require;

// The argument each OPTION item gives when checked, in the table's order.
const Args OptionArguments = {"-k", "--compress-exports=0", "--compress-icons=0", "--lzma"};

std::vector<std::string> Pieces(std::string_view Text)
{
    const std::vector<std::string_view> pieces = FuzzCheck::SplitAt(Text, '\0');
    return {pieces.begin(), pieces.end()};
}

bool HoldsQuote(const std::string& Text)
{
    return Text.find('"') != std::string::npos;
}

// Quotes group and are dropped: only an unquoted program name can keep one.
void CheckAnyLine(const std::string& Line)
{
    const Args args = Process::SplitCommandLine(Line);
    Require(args.empty() == (Line.find_first_not_of(" \t") == std::string::npos));
    for (std::size_t i = 1; i < args.size(); ++i)
        Require(!HoldsQuote(args[i]));
    if (!args.empty() && Line[Line.find_first_not_of(" \t")] == '"')
        Require(!HoldsQuote(args[0]));
}

// Every piece between its own quotes, joined by blanks or tabs, comes back as it stands.
void CheckQuotedList(const std::vector<std::string>& List, std::uint8_t Separators)
{
    std::string line;
    for (std::size_t i = 0; i < List.size(); ++i) {
        if (i > 0)
            line += (Separators >> (i % 8)) & 1 ? "\t" : " ";
        line += '"' + List[i] + '"';
    }
    Require(Process::SplitCommandLine(line) == List);
}

Args OptionArgs(const TPackerSettings& Settings)
{
    Args options;
    for (std::size_t i = 0; i < Settings.Options.size(); ++i) {
        if (Settings.Options[i])
            options.push_back(OptionArguments.at(i));
    }
    return options;
}

Args Joined(std::initializer_list<Args> Parts)
{
    Args all;
    for (const Args& part : Parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const char* MethodSwitch(int Method)
{
    return Method == 0 ? "--nrv2b" : "--nrv2d";
}

// The command Choice picks, formed by the program, against the arguments it must give.
void CheckProgramCommand(std::uint8_t Choice, const std::string& Packer, const std::string& File,
                         const std::string& Output)
{
    TPackerSettings settings;
    settings.PackerPath = Packer;
    settings.Level = Choice % 10;
    for (std::size_t i = 0; i < settings.Options.size(); ++i)
        settings.Options[i] = (Choice >> (4 + i) & 1) != 0;  // bits 4 to 6
    const int method = (Choice >> 7) & 1;
    const std::string level = LevelSwitch(settings);
    const Args levelArgs = level.empty() ? Args{} : Args{level};
    const Args best{"--best", "--crp-ms=999999", MethodSwitch(method)};

    const std::pair<std::string, Args> commands[] = {
        {CompressCommand(settings, File), Joined({{Packer, "--no-color"}, levelArgs, OptionArgs(settings), {File}})},
        {DecompressCommand(settings, File), {Packer, "-d", "--no-color", File}},
        {BestTrialCommand(settings, method, Output, File), Joined({{Packer}, best, {"-o", Output, File}})},
        {BestFinalCommand(settings, method, File), Joined({{Packer}, best, OptionArgs(settings), {File}})},
        {UsageCommand(settings), {Packer}},
        {LicenseCommand(settings), {Packer, "-L"}},
        {VersionCommand(settings), {Packer, "-V"}},
    };
    for (const auto& [command, expected] : commands)
        Require(Process::SplitCommandLine(command) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const std::string whole(reinterpret_cast<const char*>(Data), Size);
    CheckAnyLine(whole);
    if (Size < 1)
        return 0;
    const std::vector<std::string> pieces = Pieces(std::string_view(whole).substr(1));
    bool anyQuote = false;
    for (const std::string& piece : pieces)
        anyQuote = anyQuote || HoldsQuote(piece);
    if (anyQuote)  // the program refuses such names and paths before forming a command
        return 0;
    CheckQuotedList(pieces, Data[0]);
    CheckProgramCommand(Data[0], pieces[0], pieces.size() > 1 ? pieces[1] : "", pieces.size() > 2 ? pieces[2] : "");
    return 0;
}
