/*
 * Decides, for each dropped file, whether it goes to the packer and with which job. PackFiles
 * walks the list, asks Settings afresh for each qualifying file and checks quoting. It then leaves
 * packing, gauge steps and the stop test to the caller's callbacks.
 */
#include "engine/DropBatch.h"

#include <algorithm>
#include <cctype>

#include "engine/MainCommands.h"
#include "platform/filenames.h"

namespace DropBatch {

bool HasPackableExtension(const std::string& FileName)
{
    std::string extension = FileNames::ExtractFileExt(FileName);
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
        // Only ASCII letters are upper-cased. Bytes from 0x80 up are kept as they are, so
        // multibyte UTF-8 in an extension is left unchanged.
        return c < 0x80 ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
    });
    return !extension.empty() && MainCommands::PackableExtensions.find(extension) != std::string_view::npos;
}

TJob JobFor(TTarget Target, int Level)
{
    if (Target == TTarget::Decompress)
        return TJob::Decompress;
    return Level == MainCommands::BestLevel ? TJob::CompressBest : TJob::Compress;
}

void PackFiles(const TStringList& Files, TTarget Target, const MainJobs::TSettingsSource& Settings,
               TStringList& ErrLines, const TCallbacks& Callbacks)
{
    for (const std::string& file : Files.Items()) {
        if (HasPackableExtension(file)) {
            const MainCommands::TPackerSettings settings = Settings();
            if (MainJobs::Quotable(settings, file, ErrLines))
                Callbacks.Pack(JobFor(Target, settings.Level), file);
            // This is asked even when the quoting check refused the file, so Ctrl still ends the
            // batch; the file where it stops gets no Step.
            if (Callbacks.StopRequested())
                return;
        }
        Callbacks.Step();
    }
}

}  // namespace DropBatch
