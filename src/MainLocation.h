#pragma once

#include <string>

// The caption MenuPath gets when the user picks Folder as the packer's folder: "./" and the
// path of Folder + "/upx" relative to the program's module path, with every "&" doubled so the
// packer path reads back as chosen.
std::string PackerCaptionForFolder(const std::string& ModulePath, const std::string& Folder);
