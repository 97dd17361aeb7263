/*
 * Starts programs with posix_spawn, without a shell, and sends their standard streams to files or
 * /dev/null. Spawn builds the argument array and the file actions, and WaitFor turns a wait status
 * into an exit code. A failed start, a failed wait or a death by signal all become -1. RunCaptured
 * reads both files back only after the child has exited.
 */
#include "quiet_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

#include "file_text.h"

extern char** environ;

namespace {

// Starts Args with standard output and error opened on the given files (standard input too,
// when InPath is given); its process id, or -1.
pid_t Spawn(std::vector<std::string>& Args, const char* InPath, const char* OutPath, const char* ErrPath)
{
    // The pointers point into Args' own strings, which is why Args is taken by non-const reference
    // (data() then gives char*). Args must stay alive until posix_spawn returns.
    std::vector<char*> argv;
    for (std::string& arg : Args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (InPath)
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, InPath, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, OutPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, ErrPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // posix_spawn does no PATH search, so Args[0] must be a path to the program. Passing environ
    // hands the child this process's current environment, including variables a test has just set.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// The exit code of the started program Pid, or -1.
int WaitFor(pid_t Pid)
{
    int status = 0;
    // A negative Pid from a failed Spawn returns -1 before waitpid is called, because waitpid(-1)
    // would wait for any child.
    if (Pid < 0 || waitpid(Pid, &status, 0) != Pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int RunQuietly(std::vector<std::string> Args)
{
    return WaitFor(StartQuietly(std::move(Args)));
}

pid_t StartQuietly(std::vector<std::string> Args)
{
    return Spawn(Args, nullptr, "/dev/null", "/dev/null");
}

CapturedRun RunCaptured(std::vector<std::string> Args, const std::string& OutPath, const std::string& ErrPath)
{
    CapturedRun run;
    run.exitCode = WaitFor(Spawn(Args, "/dev/null", OutPath.c_str(), ErrPath.c_str()));
    run.out = FileText::Read(OutPath);
    run.err = FileText::Read(ErrPath);
    return run;
}
