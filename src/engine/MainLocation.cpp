#include "engine/MainLocation.h"

#include "engine/MainCommands.h"
#include "platform/filenames.h"
#include "platform/process.h"

namespace MainLocation {

namespace {

// Menu captions read a single "&" as a hotkey marker; doubling it keeps the character.
std::string DoubleAmpersands(const std::string& Text)
{
    std::string doubled;
    doubled.reserve(Text.size());
    for (char c : Text) {
        doubled += c;
        if (c == '&')
            doubled += '&';
    }
    return doubled;
}

}  // namespace

std::string PackerCaptionForFolder(const std::string& ModulePath, const std::string& Folder)
{
    // Joined as they are: a root folder "/" gives "//upx", which the relative rule folds.
    const std::string target = Folder + "/" + MainCommands::PackerFileName;
    return DoubleAmpersands("./" + FileNames::ExtractRelativePath(ModulePath, target));
}

bool PackerExists(const std::string& PackerPath)
{
    return Process::FindProgram(PackerPath).has_value();
}

std::optional<std::string> FolderRefusal(const std::string& Folder)
{
    if (Folder.find_first_of("\r\n") == std::string::npos)
        return std::nullopt;
    return "The packer's folder cannot be kept: its name holds a line break, which the settings file cannot "
           "hold. The packer path stays as it was.\r\n" +
           Folder;
}

}  // namespace MainLocation
