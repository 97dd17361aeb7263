#pragma once

// Failure: a call that can fail says so in its result, std::optional for a value, with errno
// telling why where the system gave a reason.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Starting a program from one command line, the way the program's platform does it.
namespace Process {

// The arguments of a command line. A program name in double quotes ends at its closing quote
// and the next argument starts right there, so "prog"-d gives "-d"; an unquoted one ends at
// the first blank. After it, blanks (space, tab) separate arguments, double quotes group and
// are dropped, nothing is escaped. No arguments for a line of blanks.
std::vector<std::string> SplitCommandLine(const std::string& CommandLine);

// The file that running Program starts, always a regular file this user may execute (for
// root, any execute bit counts, as the system decides): an absolute name as it stands; a
// relative name holding a "/" taken from the program's own folder, so it means the same from
// any current directory; a bare name looked for in the program's own folder, then the current
// directory, then each folder of PATH. Nothing when there is no such file.
std::optional<std::string> FindProgram(const std::string& Program);

// An open descriptor, closed when its owner goes.
class TFileDescriptor {
public:
    TFileDescriptor() = default;
    explicit TFileDescriptor(int Fd) : FFd(Fd) {}
    TFileDescriptor(TFileDescriptor&& Other) noexcept : FFd(Other.Release()) {}
    TFileDescriptor& operator=(TFileDescriptor&& Other) noexcept;
    ~TFileDescriptor() { Close(); }

    int Get() const { return FFd; }
    int Release();
    void Close();

private:
    int FFd = -1;
};

// A child started from a command line in a session of its own, with its standard input on a
// pipe whose write end is kept open and never written, and its standard output and standard
// error on two pipes of 8192 bytes. Environment and current directory are the caller's; the
// child inherits no other descriptor.
class TChild {
public:
    // Nothing when the program cannot be started: not found, no pipes, exec failure.
    static std::optional<TChild> Start(const std::string& CommandLine);

    TChild(TChild&& Other) noexcept;
    TChild& operator=(TChild&&) = delete;
    // Closes the pipes, then waits for a child that has not been seen to end: without our
    // pipes it cannot block on them, and a packer ends by itself.
    ~TChild();

    // The child's two output pipes, as the parent reads them.
    enum class TStream { Output, Error };

    const std::string& Program() const { return FProgram; }

    // How many bytes wait in the stream's pipe; 0 when none or when the pipe cannot tell.
    std::size_t Waiting(TStream Stream) const;
    // One read of at most Size bytes into Buffer, retried when a signal cuts it short: how
    // many it gave (0 at the end of the stream), nothing when the read fails.
    std::optional<std::size_t> Read(TStream Stream, char* Buffer, std::size_t Size) const;
    // The most the stream's pipe holds, nothing when the system does not say.
    std::optional<std::size_t> Capacity(TStream Stream) const;

    // Tests without waiting whether the child has ended, and reaps it when it has.
    bool HasEnded();
    // The signal that ended the child, 0 when it exited (or has not been seen to end).
    int EndingSignal() const { return FEndingSignal; }

private:
    const TFileDescriptor& Pipe(TStream Stream) const { return Stream == TStream::Output ? FOutput : FError; }

    TChild(std::string Program, pid_t Pid, TFileDescriptor Input, TFileDescriptor Output, TFileDescriptor Error);
    void ReapBlocking();

    std::string FProgram;
    pid_t FPid;
    bool FEnded = false;
    int FEndingSignal = 0;
    TFileDescriptor FInput;
    TFileDescriptor FOutput;
    TFileDescriptor FError;
};

// The system's description of Signal ("Killed"), nothing for a number it does not know.
std::optional<std::string> SignalDescription(int Signal);

}  // namespace Process
