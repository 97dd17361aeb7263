#pragma once

#include <functional>
#include <string>

#include "engine/MainJobs.h"
#include "platform/stringlist.h"

// The rules of a drop batch: which dropped files are handed to the packer, with which job,
// when the batch stops early and how far the gauge goes. The window shows the batch; the
// rules hold no widget.
namespace DropBatch {

// The two boxes a batch can be dropped on.
enum class TTarget { Compress, Decompress };

// The ways one file is handed to the packer.
enum class TJob { Compress, CompressBest, Decompress };

// Whether a dropped file is handed to the packer: its extension, in upper case, occurs inside
// MainCommands::PackableExtensions (so ".EX" and ".D" qualify too; no extension never does).
bool HasPackableExtension(const std::string& FileName);

// The job for a file dropped on Target: on the compress box the level decides, 10 being "best".
TJob JobFor(TTarget Target, int Level);

// What the batch asks of its caller.
struct TCallbacks {
    std::function<void(TJob Job, const std::string& File)> Pack;  // one file to the packer
    std::function<void()> Step;                                   // the gauge goes one file on
    std::function<bool()> StopRequested;                          // the Ctrl test
};

// Goes through Files in order. A file whose extension does not qualify is only counted
// (Step). One that qualifies is handed to Pack with the job its target and the level call
// for, unless its name or the packer path holds a double quote (then an error item in
// ErrLines names it instead); either way StopRequested is asked next, and true ends the batch
// there, without Step. Settings is read once for each qualifying file.
void PackFiles(const TStringList& Files, TTarget Target, const MainJobs::TSettingsSource& Settings,
               TStringList& ErrLines, const TCallbacks& Callbacks);

}  // namespace DropBatch
