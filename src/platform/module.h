#pragma once

#include <string>

// The program's own file: everything derived from it (the settings file, the application
// title, the caption prefix, the program's folder) asks here, so a test can give it another
// path without touching the real binary.
namespace Module {

// Full path of the running program (/proc/self/exe), or the path set by SetPathForTesting.
std::string Path();

// Replaces the module path for the rest of the process; an empty path restores the real one.
void SetPathForTesting(const std::string& path);

}  // namespace Module
