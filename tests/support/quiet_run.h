#pragma once

#include <string>
#include <vector>

// Runs a program directly (no shell, no capture) with its standard output and standard error
// sent to /dev/null and waits for it: the baseline the benchmarks measure against. Returns its
// exit code, or -1 when it could not start or did not exit normally.
int RunQuietly(std::vector<std::string> Args);
