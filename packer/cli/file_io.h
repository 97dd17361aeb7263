#pragma once

#include <functional>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "base/bytes.h"

// Reading the input and writing the result so that a failure or a kill never leaves a
// damaged file: every result goes through a temporary file in the target's folder
// ("." + file name + "." + six characters + ".tmp"), flushed to disk, then renamed over
// the target.
namespace packer {

struct InputFile {
    std::string name;      // as given on the command line
    std::string realPath;  // symbolic links resolved: the file replaced in place
    Bytes bytes;
    struct stat status {};
};

InputFile ReadInputFile(const std::string& name);

// Moments inside a write, for tests that stop the program there.
enum class WriteStage { TempCreated, HalfWritten, TempFlushed, BackupFlushed, BackupRenamed, Renamed };
using Checkpoint = std::function<void(WriteStage)>;

// A target is read-only when it has no write permission bit (for root too) or this user may
// not write it. It is refused before anything is written unless -f says to replace it all
// the same; what is not a regular file is refused either way.
enum class ReadOnlyTarget { Refused, Replaced };

struct InPlace {
    bool keepBackup = false;
    ReadOnlyTarget readOnly = ReadOnlyTarget::Refused;
};

// Replaces the input by result, keeping its owner (where this process may set it) and
// permission bits; with keepBackup the original bytes first replace BackupName(input.realPath).
// Nothing is renamed once the name no longer holds the file that was read.
void ReplaceInPlace(const InputFile& input, ByteView result, const InPlace& how, const Checkpoint& checkpoint = {});

// The -o name as it was found before packing: nothing yet, or this regular file.
struct OutputTarget {
    std::string name;
    std::optional<struct stat> existing;
};

// Refuses an -o name that cannot or must not be replaced (empty, not a regular file, the input
// itself, read-only); cheap, so it runs before packing.
OutputTarget CheckOutputName(const std::string& outputName, const InputFile& input, ReadOnlyTarget readOnly);

// Writes result to the target's name with the input's owner and permission bits, as in place.
// Nothing is renamed once the name holds anything but what CheckOutputName found there.
void WriteOutputFile(const OutputTarget& target, const InputFile& input, ByteView result,
                     const Checkpoint& checkpoint = {});

// a.exe -> a.ex~; a name without an extension gets "~" appended; never the name itself.
std::string BackupName(const std::string& path);

// Makes SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the temporary files first, and turns a
// file-size limit into a write error instead of a kill.
void RemoveTemporaryFilesOnSignals();

}  // namespace packer
