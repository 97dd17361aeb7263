#pragma once

// Failure: nothing here fails; these rearrange names (ExpandFileName gives Name back when
// the current directory cannot be read).

#include <string>

// File-name routines of the program's platform, on POSIX names: "/" is the only delimiter and
// there are no drives, so "\" and ":" are ordinary characters.
namespace FileNames {

// From the last "." of the name part on, "." included; "" when the name part has no ".".
std::string ExtractFileExt(const std::string& Name);
// Up to and including the last "/"; "" when there is none.
std::string ExtractFilePath(const std::string& Name);
// After the last "/".
std::string ExtractFileName(const std::string& Name);
// The extension replaced by Ext (appended when the name has none).
std::string ChangeFileExt(const std::string& Name, const std::string& Ext);
// Name made absolute against the current directory, with "." and ".." folded.
std::string ExpandFileName(const std::string& Name);
// The relative path from the folder of BaseName to TargetName, by the platform's component rule.
std::string ExtractRelativePath(const std::string& BaseName, const std::string& TargetName);

}  // namespace FileNames
