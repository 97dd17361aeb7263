#pragma once

// Failure: Path() is "" only when /proc/self/exe cannot be read; nothing else here fails.

#include <string>

// The program's own file: everything derived from it (the settings file, the application
// title, the caption prefix, the program's folder) asks here, so a test can give it another
// path without touching the real binary.
namespace Module {

// Full path of the running program with symbolic links resolved (/proc/self/exe), or the path
// set by SetPathForTesting, resolved the same way.
std::string Path();

// The program's file name: Path() after its last "/".
std::string FileName();

// The folder the program really lives in, up to and including its last "/": a relative
// packer path is taken from here, wherever the program was started from.
std::string Folder();

// Replaces the module path for the rest of the process; an empty path restores the real one.
void SetPathForTesting(const std::string& path);

}  // namespace Module
