#pragma once

#include <optional>
#include <string>

// Where the packer is: the check that it is there, and the caption for a folder the user picks.
namespace MainLocation {

// The caption MenuPath gets when the user picks Folder as the packer's folder: "./" and the
// path of Folder + "/upx" relative to the program's module path, with every "&" doubled so the
// packer path reads back as chosen.
std::string PackerCaptionForFolder(const std::string& ModulePath, const std::string& Folder);

// Whether the packer path names the file a run would start: a regular file this user may
// execute, a relative path taken from the program's own folder.
bool PackerExists(const std::string& PackerPath);

// A folder whose path holds a line break cannot be kept in the settings file, where it would
// split its line: the message that refuses it, or nothing when the folder can be taken.
std::optional<std::string> FolderRefusal(const std::string& Folder);

}  // namespace MainLocation
