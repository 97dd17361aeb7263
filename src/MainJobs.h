#pragma once

#include <functional>
#include <string>

#include "MainCommands.h"
#include "platform/stringlist.h"

// Packer runs for one file, on the settings current at the moment each command is formed.
// Every run goes through CaptureConsole into the two output lists. A file name or packer path
// that cannot be put between double quotes without changing the command's arguments is not
// run: an error item names it instead.

using TSettingsSource = std::function<TPackerSettings()>;

// Adds an error item naming Value and returns false when Value holds a double quote.
bool CheckQuotable(const std::string& What, const std::string& Value, TStringList& ErrLines);

// Ordinary compression; at level 10 it forms and runs nothing.
void CompressFile(const TPackerSettings& Settings, const std::string& File, TStringList& OutLines,
                  TStringList& ErrLines);
void DecompressFile(const TPackerSettings& Settings, const std::string& File, TStringList& OutLines,
                    TStringList& ErrLines);
// Level "best": two trials into temporary files in the file's folder, then the smaller method
// in place. Settings is asked afresh for each of the three runs.
void CompressBest(const TSettingsSource& Settings, const std::string& File, TStringList& OutLines,
                  TStringList& ErrLines);
