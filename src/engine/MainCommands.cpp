/*
 * Forms the packer's command lines as text from fixed format strings and the current
 * TPackerSettings. Each builder passes the packer path and its arguments to FormatCommand, which
 * fills the "%s" placeholders in order and throws when their counts differ. Levels 0 to 9 map to
 * switches through LevelSwitches. Any other level, such as the tenth caption "best", has no switch
 * and gives no ordinary compress command.
 */
#include "engine/MainCommands.h"

#include <stdexcept>

#include "platform/strings.h"

namespace MainCommands {

// Index 0 adds no switch, which leaves the packer on its own default level.
const std::array<std::string_view, 10> LevelSwitches = {"", "-1", "-2", "-3", "-4", "-5", "-6", "-7", "-8", "-9"};
const std::array<std::string_view, 11> LevelCaptions = {"default",      "1 more quick", "2 more quick", "3 more quick",
                                                        "4 middle",     "5 middle",     "6 middle",     "7 more small",
                                                        "8 more small", "9 more small", "best"};

// The two middle slots may be empty: level 0 with no options leaves three spaces between
// --no-color and the quoted file.
const std::string_view CompressFormat = R"("%s" --no-color %s %s "%s")";
const std::string_view DecompressFormat = R"("%s"-d --no-color "%s")";
const std::string_view UsageFormat = R"("%s")";
const std::string_view LicenseFormat = R"("%s" -L)";
const std::string_view VersionFormat = R"("%s" -V)";
// Trials write to the file named after -o and leave the source as it is. Index 0 is nrv2b and 1 is
// nrv2d, the same as in BestFinalFormats, so the winning trial's index reruns that method in
// place.
const std::array<std::string_view, 2> BestTrialFormats = {R"("%s" --best --crp-ms=999999 --nrv2b -o "%s" "%s")",
                                                          R"("%s" --best --crp-ms=999999 --nrv2d -o "%s" "%s")"};
const std::array<std::string_view, 2> BestFinalFormats = {R"("%s" --best --crp-ms=999999 --nrv2b %s "%s")",
                                                          R"("%s" --best --crp-ms=999999 --nrv2d %s "%s")"};

// The arguments are inserted as they are and never scanned again, so a "%s" inside a file name
// stays text.
std::string FormatCommand(std::string_view Format, std::initializer_list<std::string_view> Args)
{
    constexpr std::string_view placeholder = "%s";
    std::string command;
    const std::string_view* arg = Args.begin();
    std::size_t start = 0;
    // Example: VersionFormat with {"/opt/upx"} finds "%s" at 1, so it appends the opening quote
    // and the path and sets start to 3. No further placeholder turns up, and the tail "\" -V"
    // completes the command "/opt/upx" -V, with the path in quotes.
    for (std::size_t found; (found = Format.find(placeholder, start)) != std::string_view::npos;
         start = found + placeholder.size()) {
        // Tested before *arg++ is used, so a short argument list throws rather than reading past
        // its end.
        if (arg == Args.end())
            throw std::invalid_argument("command format has more placeholders than arguments");
        command.append(Format.substr(start, found - start)).append(*arg++);
    }
    // Unused arguments are an error too, so a format and its caller cannot drift apart unnoticed.
    if (arg != Args.end())
        throw std::invalid_argument("command format has fewer placeholders than arguments");
    return command.append(Format.substr(start));
}

std::string PackerPath(const std::string& MenuPathCaption)
{
    return Strings::StripHotkey(MenuPathCaption);
}

namespace {

bool IsOrdinaryLevel(int Level)
{
    // Allows 0 to 9, the indices LevelSwitches covers; negatives and 10 upward fall outside.
    return Level >= 0 && Level < static_cast<int>(LevelSwitches.size());
}

}  // namespace

std::string LevelSwitch(const TPackerSettings& Settings)
{
    return IsOrdinaryLevel(Settings.Level) ? std::string(LevelSwitches[static_cast<std::size_t>(Settings.Level)])
                                           : std::string();
}

std::string OptionSwitches(const TPackerSettings& Settings)
{
    std::string switches;
    // Settings.Options is read at the same index as MainOptions::OptionItems. Switches are joined
    // without any separator added here.
    for (std::size_t i = 0; i < MainOptions::OptionItems.size(); ++i) {
        if (Settings.Options[i])
            switches += MainOptions::OptionItems[i].Switch;
    }
    return switches;
}

std::string CompressCommand(const TPackerSettings& Settings, const std::string& File)
{
    // Level 10 and any other level outside 0 to 9 give an empty string in place of a command.
    if (!IsOrdinaryLevel(Settings.Level))
        return std::string();
    return FormatCommand(CompressFormat, {Settings.PackerPath, LevelSwitch(Settings), OptionSwitches(Settings), File});
}

std::string DecompressCommand(const TPackerSettings& Settings, const std::string& File)
{
    return FormatCommand(DecompressFormat, {Settings.PackerPath, File});
}

std::string UsageCommand(const TPackerSettings& Settings)
{
    return FormatCommand(UsageFormat, {Settings.PackerPath});
}

std::string LicenseCommand(const TPackerSettings& Settings)
{
    return FormatCommand(LicenseFormat, {Settings.PackerPath});
}

std::string VersionCommand(const TPackerSettings& Settings)
{
    return FormatCommand(VersionFormat, {Settings.PackerPath});
}

std::string BestTrialCommand(const TPackerSettings& Settings, int Method, const std::string& OutputFile,
                             const std::string& File)
{
    // at() throws std::out_of_range for a Method other than 0 or 1; a negative Method turns into a
    // huge index and throws as well.
    return FormatCommand(BestTrialFormats.at(static_cast<std::size_t>(Method)),
                         {Settings.PackerPath, OutputFile, File});
}

std::string BestFinalCommand(const TPackerSettings& Settings, int Method, const std::string& File)
{
    return FormatCommand(BestFinalFormats.at(static_cast<std::size_t>(Method)),
                         {Settings.PackerPath, OptionSwitches(Settings), File});
}

}  // namespace MainCommands
