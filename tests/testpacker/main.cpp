// testpacker: stands in for the packer in tests and does what it is told.
//
// Words. Every selector and action is one word without blanks. Inside a word "\\" is a
// backslash, "\"" a double quote, "\s" a blank, "\t" "\n" "\r" tab, LF and CR, "\0" a zero
// byte and "\xHH" any byte.
//
// Who tells it. When the environment variable TESTPACKER_PLAN names a plan file, its arguments
// are plain data (the product forms them) and the plan says what to do. Otherwise every
// argument is one action, run in order.
//
// Plan file: one rule per line, "SELECTOR ACTION ACTION ...", words separated by blanks or
// tabs; empty lines and lines starting with "#" are ignored. Every rule whose selector matches
// runs, in the order of the file. Selectors:
//   any          every invocation
//   has:TEXT     some argument after the program name contains TEXT
//   arg:TEXT     some argument after the program name is TEXT (a switch: a file's folder
//                may hold "-V" by chance, so has: would match it there)
//   nth:N        the Nth invocation under this plan, counted from 1 (the count is kept in
//                the file PLAN.count beside the plan, under a lock)
//   default      an invocation that no has:, arg: or nth: rule matched
//
// Actions:
//   log=PATH         append one line to PATH: the arguments after the program name, each
//                    encoded (below) and in double quotes, separated by one blank
//   print-args       write that same line, followed by LF, to standard output
//   stdout=TEXT      write TEXT to standard output in one burst
//   stderr=TEXT      write TEXT to standard error in one burst
//   flood-stdout=N   write N bytes ("abc...z" over and over) to standard output
//   flood-stderr=N   the same to standard error
//   sleep=MS         sleep MS milliseconds
//   output=N         create (or replace) the file named after "-o" with N bytes of the pattern
//   rewrite=N        replace the contents of the last argument's file with N bytes
//   stdin=MS         wait up to MS ms for standard input, then write "stdin: eof",
//                    "stdin: data" or "stdin: open" (nothing arrived) to standard output
//   grandchild=PATH  start a grandchild that keeps all three standard streams open and sleeps
//                    for 60 s; its process id is in PATH (as decimal text) before the next action
//   survivor=PATH    start a grandchild that enlarges the pipe on standard output to 1 MiB,
//                    waits until this process has ended and then writes the pattern there
//                    without pause until a write fails; its process id is in PATH as for
//                    grandchild
//   fds              write "fds:" and the numbers of its open descriptors ("fds: 0 1 2")
//   session          write "session: own" when it leads a session of its own, else
//                    "session: inherited"
//   cwd              write "cwd: " and its current directory
//   pipe-size        write "pipe-size: " and the buffer sizes of its standard output and error
//   signal=SIG       die by signal SIG: a number or KILL, TERM, SEGV, ABRT, INT, HUP, QUIT, USR1
//   exit=N           exit at once with status N
// After the last action the exit status is 0. A malformed plan or action writes one line to
// standard error and exits with status 2.
//
// Encoding of logged arguments: printable ASCII other than blank and """ stays, "\" becomes
// "\\", every other byte (blank and """ included) becomes \xHH (lower-case hex).

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "plan_codec.h"

namespace {

using Args = std::vector<std::string>;

[[noreturn]] void Fail(const std::string& message)
{
    const std::string line = "testpacker: " + message + "\n";
    (void)!write(STDERR_FILENO, line.data(), line.size());
    std::_Exit(2);
}

void WriteAll(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t written = write(fd, data.data() + done, data.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            Fail(std::string("write failed: ") + std::strerror(errno));
        done += static_cast<std::size_t>(written);
    }
}

long Number(const std::string& text)
{
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0)
        Fail("not a number: " + text);
    return value;
}

std::string PatternOf(const std::string& countText)
{
    return PlanCodec::FloodPattern(static_cast<std::size_t>(Number(countText)));
}

void SleepMs(long ms)
{
    timespec span{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&span, &span) != 0 && errno == EINTR) {
    }
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        Fail("cannot write " + path + ": " + std::strerror(errno));
    WriteAll(fd, bytes);
    close(fd);
}

std::string OutputFileOf(const Args& args)
{
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-o")
            return args[i + 1];
    Fail("output=: no -o among the arguments");
}

void ReportStdin(long ms)
{
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&input, 1, static_cast<int>(ms));
    std::string state = "open";
    if (ready > 0) {
        char byte;
        state = read(STDIN_FILENO, &byte, 1) == 0 ? "eof" : "data";
    }
    WriteAll(STDOUT_FILENO, "stdin: " + state + "\n");
}

constexpr int SurvivorPipeSize = 1 << 20;

pid_t Fork()
{
    const pid_t pid = fork();
    if (pid < 0)
        Fail(std::string("fork failed: ") + std::strerror(errno));
    return pid;
}

// The whole number appears at once, so a reader never sees part of it.
void PublishPid(const std::string& pidFile, pid_t pid)
{
    const std::string partial = pidFile + ".part";
    std::ofstream(partial) << pid;
    if (std::rename(partial.c_str(), pidFile.c_str()) != 0)
        Fail("cannot write " + pidFile);
}

void StartGrandchild(const std::string& pidFile)
{
    const pid_t pid = Fork();
    if (pid == 0) {
        SleepMs(60000);
        std::_Exit(0);
    }
    PublishPid(pidFile, pid);
}

// Enlarges the pipe on standard output, so a reader that takes 8192 bytes at a time never finds
// it empty; waits until this process has ended, so nothing it writes is read while this one
// runs; then writes without pause until a write fails (or SIGPIPE ends it).
void LeaveSurvivor(const std::string& pidFile)
{
    const pid_t parent = getpid();
    const pid_t pid = Fork();
    if (pid == 0) {
        if (fcntl(STDOUT_FILENO, F_SETPIPE_SZ, SurvivorPipeSize) < 0)
            Fail(std::string("cannot enlarge the pipe: ") + std::strerror(errno));
        while (getppid() == parent)
            SleepMs(1);
        const std::string pattern = PlanCodec::FloodPattern(26 * 2048);  // whole alphabets: it runs on unbroken
        while (write(STDOUT_FILENO, pattern.data(), pattern.size()) > 0) {
        }
        std::_Exit(3);
    }
    PublishPid(pidFile, pid);
}

// " 0 1 2" and so on, without the descriptor that reads the list.
std::string OpenDescriptors()
{
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
        Fail("cannot list /proc/self/fd");
    std::vector<int> fds;
    while (const dirent* entry = readdir(folder))
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != dirfd(folder))
            fds.push_back(std::atoi(entry->d_name));
    closedir(folder);
    std::sort(fds.begin(), fds.end());
    std::string list;
    for (int fd : fds)
        list += " " + std::to_string(fd);
    return list;
}

int SignalNumber(const std::string& name)
{
    static const std::map<std::string, int> names = {{"KILL", SIGKILL}, {"TERM", SIGTERM}, {"SEGV", SIGSEGV},
                                                     {"ABRT", SIGABRT}, {"INT", SIGINT},   {"HUP", SIGHUP},
                                                     {"QUIT", SIGQUIT}, {"USR1", SIGUSR1}};
    const auto found = names.find(name);
    return found != names.end() ? found->second : static_cast<int>(Number(name));
}

[[noreturn]] void DieBySignal(int number)
{
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);  // a crash on purpose leaves no core file behind
    signal(number, SIG_DFL);
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_UNBLOCK, &all, nullptr);
    raise(number);
    Fail("signal " + std::to_string(number) + " did not end the process");
}

void RunAction(const std::string& word, const Args& args)
{
    const std::size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
    const std::optional<std::string> text = PlanCodec::Decode(value);
    if (!text)
        Fail("bad escape in " + word);

    if (name == "log") {
        const int fd = open(text->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0)
            Fail("cannot open log " + *text);
        WriteAll(fd, PlanCodec::LogLine(args) + "\n");  // one write, so parallel runs do not mix
        close(fd);
    } else if (name == "print-args") {
        WriteAll(STDOUT_FILENO, PlanCodec::LogLine(args) + "\n");
    } else if (name == "stdout" || name == "stderr") {
        WriteAll(name == "stdout" ? STDOUT_FILENO : STDERR_FILENO, *text);
    } else if (name == "flood-stdout" || name == "flood-stderr") {
        WriteAll(name == "flood-stdout" ? STDOUT_FILENO : STDERR_FILENO, PatternOf(*text));
    } else if (name == "sleep") {
        SleepMs(Number(*text));
    } else if (name == "output") {
        WriteFile(OutputFileOf(args), PatternOf(*text));
    } else if (name == "rewrite") {
        if (args.empty())
            Fail("rewrite=: no arguments");
        WriteFile(args.back(), PatternOf(*text));
    } else if (name == "stdin") {
        ReportStdin(Number(*text));
    } else if (name == "grandchild") {
        StartGrandchild(*text);
    } else if (name == "survivor") {
        LeaveSurvivor(*text);
    } else if (name == "fds") {
        WriteAll(STDOUT_FILENO, "fds:" + OpenDescriptors() + "\n");
    } else if (name == "session") {
        WriteAll(STDOUT_FILENO, std::string("session: ") + (getsid(0) == getpid() ? "own" : "inherited") + "\n");
    } else if (name == "cwd") {
        char folder[4096] = {};
        WriteAll(STDOUT_FILENO, std::string("cwd: ") + (getcwd(folder, sizeof folder) ? folder : "?") + "\n");
    } else if (name == "pipe-size") {
        WriteAll(STDOUT_FILENO, "pipe-size: " + std::to_string(fcntl(STDOUT_FILENO, F_GETPIPE_SZ)) + " " +
                                    std::to_string(fcntl(STDERR_FILENO, F_GETPIPE_SZ)) + "\n");
    } else if (name == "signal") {
        DieBySignal(SignalNumber(*text));
    } else if (name == "exit") {
        std::exit(static_cast<int>(Number(*text)));
    } else {
        Fail("unknown action: " + word);
    }
}

std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream stream(line);
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

// This invocation's number under the plan, 1 for the first.
long NextInvocation(const std::string& planPath)
{
    const std::string counterPath = planPath + ".count";
    const int fd = open(counterPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || flock(fd, LOCK_EX) != 0)
        Fail("cannot use counter " + counterPath);
    char buffer[32] = {};
    const ssize_t got = pread(fd, buffer, sizeof buffer - 1, 0);
    const long number = (got > 0 ? std::atol(buffer) : 0) + 1;
    const std::string text = std::to_string(number);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        Fail("cannot update counter " + counterPath);
    close(fd);
    return number;
}

bool SomeArgumentHolds(const Args& args, const std::string& text)
{
    return std::any_of(args.begin(), args.end(),
                       [&](const std::string& arg) { return arg.find(text) != std::string::npos; });
}

bool SomeArgumentIs(const Args& args, const std::string& text)
{
    return std::find(args.begin(), args.end(), text) != args.end();
}

// The decoded text of a selector "PREFIX:TEXT".
std::string SelectorText(const std::string& selector)
{
    const std::optional<std::string> text = PlanCodec::Decode(selector.substr(selector.find(':') + 1));
    if (!text)
        Fail("bad escape in " + selector);
    return *text;
}

enum class Match { No, Always, Specific, Default };

Match Matches(const std::string& selector, const Args& args, long invocation)
{
    if (selector == "any")
        return Match::Always;
    if (selector == "default")
        return Match::Default;
    if (selector.rfind("has:", 0) == 0)
        return SomeArgumentHolds(args, SelectorText(selector)) ? Match::Specific : Match::No;
    if (selector.rfind("arg:", 0) == 0)
        return SomeArgumentIs(args, SelectorText(selector)) ? Match::Specific : Match::No;
    if (selector.rfind("nth:", 0) == 0)
        return Number(selector.substr(4)) == invocation ? Match::Specific : Match::No;
    Fail("unknown selector: " + selector);
}

void RunPlan(const std::string& planPath, const Args& args)
{
    std::ifstream plan(planPath);
    if (!plan)
        Fail("cannot read plan " + planPath);
    std::vector<std::vector<std::string>> rules;
    for (std::string line; std::getline(plan, line);) {
        std::vector<std::string> words = Words(line);
        if (!words.empty() && words.front()[0] != '#')
            rules.push_back(std::move(words));
    }

    const long invocation = NextInvocation(planPath);
    std::vector<Match> matches;
    bool specific = false;
    for (const auto& rule : rules) {
        matches.push_back(Matches(rule.front(), args, invocation));
        specific = specific || matches.back() == Match::Specific;
    }
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const bool runs =
            matches[i] == Match::Always || matches[i] == Match::Specific || (matches[i] == Match::Default && !specific);
        for (std::size_t w = 1; runs && w < rules[i].size(); ++w)
            RunAction(rules[i][w], args);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const Args args(argv + 1, argv + argc);
    if (const char* plan = std::getenv("TESTPACKER_PLAN"); plan && *plan)
        RunPlan(plan, args);
    else
        for (const std::string& word : args)
            RunAction(word, args);
    return 0;
}
