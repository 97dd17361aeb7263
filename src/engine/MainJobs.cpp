/*
 * Runs the packer on one file through RunPacker, which refuses a command whose packer path or file
 * name holds a double quote and otherwise captures the console output into the caller's two lists.
 * CompressFile and DecompressFile each form one command from the settings they are given.
 * CompressBest asks its settings source afresh before each of its three runs. It packs the file
 * twice, once with each method, into temporary files in the file's folder, compares their sizes,
 * then packs the file in place with the smaller method. The trial files belong to a TTrialFiles
 * object, whose destructor deletes them on every return path.
 */
#include "engine/MainJobs.h"

#include <array>

#include "engine/GrabConsole.h"
#include "engine/WinApi.h"
#include "platform/filenames.h"
#include "platform/files.h"

namespace MainJobs {

using MainCommands::TPackerSettings;

namespace {

// The two trial outputs of one file: names made new in the file's folder, freed for the
// packer to write to, and removed whatever happens. Nothing else is ever deleted.
class TTrialFiles {
public:
    // The second name is asked for only when the first was made, so Made() is false after either
    // failure, and the destructor still deletes the one file that was created.
    explicit TTrialFiles(const std::string& Folder)
    {
        FNames[0] = WinApi::MakeTempName(Folder, MainCommands::TrialPrefix);
        if (!FNames[0].empty())
            FNames[1] = WinApi::MakeTempName(Folder, MainCommands::TrialPrefix);
    }
    // Runs on every return of CompressBest, so trial output the packer wrote is deleted even after
    // an error or a refusal.
    ~TTrialFiles() { Remove(); }
    TTrialFiles(const TTrialFiles&) = delete;
    TTrialFiles& operator=(const TTrialFiles&) = delete;

    bool Made() const { return !FNames[0].empty() && !FNames[1].empty(); }
    // at() throws std::out_of_range for any Method other than 0 or 1.
    const std::string& Name(int Method) const { return FNames.at(static_cast<std::size_t>(Method)); }

    // Deletes the files but keeps their names: MakeTempName created the empty files only to claim
    // names no one else has, and the packer then creates its output at exactly those names.
    void Free() const
    {
        for (const std::string& name : FNames)
            Files::DeleteFile(name);
    }

    // Once removed, the names are forgotten: someone else may take them from then on.
    void Remove()
    {
        Free();
        FNames = {};
    }

private:
    std::array<std::string, 2> FNames;
};

// An empty folder means File was named without a folder part, so the message names the current
// folder: File "a.exe" gives "./: no temporary file can be made in this folder; a.exe is not
// compressed".
std::string NoTempFileText(const std::string& Folder, const std::string& File)
{
    return (Folder.empty() ? std::string("./") : Folder) + ": no temporary file can be made in this folder; " + File +
           " is not compressed";
}

}  // namespace

bool CheckQuotable(const std::string& What, const std::string& Value, TStringList& ErrLines)
{
    if (Value.find('"') == std::string::npos)
        return true;
    ErrLines.Add(Value + ": " + What + " holds a double quote; not passed to the packer");
    return false;
}

bool Quotable(const TPackerSettings& Settings, const std::string& File, TStringList& ErrLines)
{
    // && stops at the first offending value, so a refusal always adds exactly one error item.
    return CheckQuotable("packer path", Settings.PackerPath, ErrLines) && CheckQuotable("name", File, ErrLines);
}

int RunPacker(const TPackerSettings& Settings, const std::string& File, const std::string& CommandLine,
              TStringList& OutLines, TStringList& ErrLines)
{
    if (!Quotable(Settings, File, ErrLines))
        return 1;
    return GrabConsole::CaptureConsole(CommandLine, OutLines, ErrLines);
}

void CompressFile(const TPackerSettings& Settings, const std::string& File, TStringList& OutLines,
                  TStringList& ErrLines)
{
    const std::string command = MainCommands::CompressCommand(Settings, File);
    // An empty command means the level is 10 or out of range; nothing runs and nothing is
    // reported.
    if (!command.empty())
        RunPacker(Settings, File, command, OutLines, ErrLines);
}

void DecompressFile(const TPackerSettings& Settings, const std::string& File, TStringList& OutLines,
                    TStringList& ErrLines)
{
    RunPacker(Settings, File, MainCommands::DecompressCommand(Settings, File), OutLines, ErrLines);
}

void CompressBest(const TSettingsSource& Settings, const std::string& File, TStringList& OutLines,
                  TStringList& ErrLines)
{
    const TPackerSettings first = Settings();
    // Checked before any temporary file is made, so a refused name leaves nothing behind in the
    // folder; later snapshots are checked again by RunPacker.
    if (!Quotable(first, File, ErrLines))
        return;
    const std::string folder = FileNames::ExtractFilePath(File);
    TTrialFiles trials(folder);
    if (!trials.Made()) {
        ErrLines.Add(NoTempFileText(folder, File));
        return;
    }
    trials.Free();
    // errors adds up the error items of both trials, so an error in either one, or a refusal of
    // the second snapshot, skips the final run.
    int errors =
        RunPacker(first, File, MainCommands::BestTrialCommand(first, 0, trials.Name(0), File), OutLines, ErrLines);
    const TPackerSettings second = Settings();
    errors +=
        RunPacker(second, File, MainCommands::BestTrialCommand(second, 1, trials.Name(1), File), OutLines, ErrLines);
    if (errors > 0)
        return;
    // A tie goes to method 0: sizes 40000 and 40000 give 0, while 41000 and 40000 give 1; a trial
    // that wrote no file reads as size 0.
    const int method = WinApi::FileSizeOf(trials.Name(0)) > WinApi::FileSizeOf(trials.Name(1)) ? 1 : 0;
    // The trials are deleted before the final run, so the folder holds only the packed file
    // afterwards, and the destructor has no names left.
    trials.Remove();
    const TPackerSettings last = Settings();
    RunPacker(last, File, MainCommands::BestFinalCommand(last, method, File), OutLines, ErrLines);
}

}  // namespace MainJobs
