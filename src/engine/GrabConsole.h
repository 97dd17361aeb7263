#pragma once

#include <string>

#include "platform/stringlist.h"

namespace GrabConsole {

// Runs one command line as a hidden child with its standard output and standard error on two
// pipes, polling every 50 ms and letting the application process its pending events on every
// turn, and appends one trimmed item per read to OutLines and ErrLines. Returns only when the
// child has ended. Returns how many items it added to ErrLines, so a caller can tell this
// run's errors from what the list held before. A program that cannot be started adds nothing.
int CaptureConsole(const std::string& CommandLine, TStringList& OutLines, TStringList& ErrLines);

}  // namespace GrabConsole
