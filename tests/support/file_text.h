#pragma once

#include <string>
#include <vector>

// Small file helpers for tests that look at what the program left on disk.
namespace FileText {

// The whole file as bytes; "" when it cannot be read.
std::string Read(const std::string& Path);
// Replaces the file with Text as it stands; throws std::runtime_error when it cannot.
void Write(const std::string& Path, const std::string& Text);
// The names in Folder, sorted, without "." and "..".
std::vector<std::string> Entries(const std::string& Folder);
// Everything below Folder as paths relative to it, sorted; a link is listed, not followed.
std::vector<std::string> Tree(const std::string& Folder);
// Whether Name is one of the packer's temporary files: "." + file name + "." + six
// characters + ".tmp".
bool IsPackerTemporary(const std::string& Name);

}  // namespace FileText
