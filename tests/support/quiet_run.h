#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Runs a program directly (no shell, no capture) with its standard output and standard error
// sent to /dev/null and waits for it: the baseline the benchmarks measure against. Returns its
// exit code, or -1 when it could not start or did not exit normally.
int RunQuietly(std::vector<std::string> Args);
// Starts a program as RunQuietly does but does not wait for it: its process id, which the
// caller waits for, or -1 when it could not start.
pid_t StartQuietly(std::vector<std::string> Args);

struct CapturedRun {
    int exitCode = -1;  // as RunQuietly's
    std::string out;
    std::string err;
};

// Runs a program directly with its standard input on /dev/null and its standard output and
// error written to the files OutPath and ErrPath, waits for it and reads both back. Files rather
// than pipes: a process the program leaves running (a server it started) cannot hold the run open.
CapturedRun RunCaptured(std::vector<std::string> Args, const std::string& OutPath, const std::string& ErrPath);
