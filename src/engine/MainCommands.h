#pragma once

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/MainOptions.h"

// The packer's command lines, formed from one value of the settings.
namespace MainCommands {

// The packer itself: the file name looked for in a chosen folder, the path the program starts
// with, and the texts that name it.
constexpr const char* PackerFileName = "upx";
constexpr const char* DefaultPackerPath = "./upx124w/upx";
constexpr const char* SaysCaption = "upx says...";
constexpr const char* LicenseCaption = "upx license...";
constexpr const char* VersionCaption = "upx version...";
constexpr const char* BrowseTitle = "where is upx?";

// The files handed to the packer: an extension, in upper case, that occurs inside this list.
constexpr std::string_view PackableExtensions = ".EXE,.DLL";

// Best-ratio trials write to temporary files named from this prefix.
constexpr const char* TrialPrefix = ".exe";

// The values from which packer command lines are formed. Their home is the main window's
// controls; everything here is a pure function of one value of them.
struct TPackerSettings {
    std::string PackerPath = DefaultPackerPath;                    // MenuPath's caption, hotkey markers removed
    int Level = 5;                                                 // 0 to 10; 10 is "best"
    MainOptions::TOptions Options = MainOptions::DesignOptions();  // the OPTION items' check marks
};

constexpr int BestLevel = 10;

extern const std::array<std::string_view, 10> LevelSwitches;
extern const std::array<std::string_view, 11> LevelCaptions;

extern const std::string_view CompressFormat;
extern const std::string_view DecompressFormat;
extern const std::string_view UsageFormat;
extern const std::string_view LicenseFormat;
extern const std::string_view VersionFormat;
extern const std::array<std::string_view, 2> BestTrialFormats;
extern const std::array<std::string_view, 2> BestFinalFormats;

// Fills each "%s" of Format with the next argument, as it stands. The counts must agree; a
// format that does not fit its arguments is a fault of the caller (std::invalid_argument).
std::string FormatCommand(std::string_view Format, std::initializer_list<std::string_view> Args);

// The packer path as read from MenuPath's caption: the caption without its hotkey markers.
std::string PackerPath(const std::string& MenuPathCaption);

std::string LevelSwitch(const TPackerSettings& Settings);
// The switches of the checked OPTION items, in the table's order; "" when none is checked.
std::string OptionSwitches(const TPackerSettings& Settings);

// "" unless the level is 0 to 9: ordinary compression forms nothing at level 10, where "best"
// is CompressBest's job, nor at a level outside the slider's range.
std::string CompressCommand(const TPackerSettings& Settings, const std::string& File);
std::string DecompressCommand(const TPackerSettings& Settings, const std::string& File);
std::string UsageCommand(const TPackerSettings& Settings);
std::string LicenseCommand(const TPackerSettings& Settings);
std::string VersionCommand(const TPackerSettings& Settings);
// Method 0 is --nrv2b, 1 is --nrv2d.
std::string BestTrialCommand(const TPackerSettings& Settings, int Method, const std::string& OutputFile,
                             const std::string& File);
std::string BestFinalCommand(const TPackerSettings& Settings, int Method, const std::string& File);

}  // namespace MainCommands
