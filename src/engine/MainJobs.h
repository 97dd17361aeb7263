#pragma once

#include <functional>
#include <string>

#include "engine/MainCommands.h"
#include "platform/stringlist.h"

// Packer runs for one file, on the settings current at the moment each command is formed.
// Every run goes through RunPacker into the two output lists.
namespace MainJobs {

using TSettingsSource = std::function<MainCommands::TPackerSettings()>;

// Adds an error item naming Value and returns false when Value holds a double quote.
bool CheckQuotable(const std::string& What, const std::string& Value, TStringList& ErrLines);

// What a command line puts between double quotes must hold none itself, or the command's
// arguments would change: the packer path, then File (a run on no file passes ""). The first
// that holds one gets an error item, and the answer is false.
bool Quotable(const MainCommands::TPackerSettings& Settings, const std::string& File, TStringList& ErrLines);

// The gate of every packer run, the informational commands' included: runs CommandLine through
// CaptureConsole when the values it quotes are Quotable, otherwise nothing. Returns how many
// error items it added; a refusal counts as one.
int RunPacker(const MainCommands::TPackerSettings& Settings, const std::string& File, const std::string& CommandLine,
              TStringList& OutLines, TStringList& ErrLines);

// Ordinary compression; at level 10 it forms and runs nothing.
void CompressFile(const MainCommands::TPackerSettings& Settings, const std::string& File, TStringList& OutLines,
                  TStringList& ErrLines);
void DecompressFile(const MainCommands::TPackerSettings& Settings, const std::string& File, TStringList& OutLines,
                    TStringList& ErrLines);
// Level "best": two trials into temporary files in the file's folder, then the smaller method
// in place. Settings is asked afresh for each of the three runs.
void CompressBest(const TSettingsSource& Settings, const std::string& File, TStringList& OutLines,
                  TStringList& ErrLines);

}  // namespace MainJobs
