/*
 * Turns one command line into an argument list, finds the program file and starts it with
 * posix_spawn on three fresh pipes, leaving TChild to own the process id and the parent's three
 * pipe ends. Start runs the steps in order: SplitCommandLine, FindProgram, three MakePipe calls,
 * then a TSpawnSetup whose Spawn puts the child's ends on descriptors 0, 1 and 2. Callers then
 * poll with Waiting, Read and HasEnded.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/files.h"
#include "platform/module.h"

namespace Process {

namespace {

constexpr std::string_view Blanks = " \t";
constexpr int PipeSize = 8192;

bool IsBlank(char c)
{
    return Blanks.find(c) != std::string_view::npos;
}

// The program name and the position just after it.
std::pair<std::string, std::size_t> ProgramName(const std::string& Line, std::size_t Start)
{
    // Start must point at a non-blank, as SplitCommandLine ensures. Example: for "my prog" -x from
    // 0 the name is my prog and the position is 9, just past the closing quote; an unclosed quote
    // takes the rest of the line.
    if (Line[Start] == '"') {
        const std::size_t close = Line.find('"', Start + 1);
        if (close == std::string::npos)
            return {Line.substr(Start + 1), Line.size()};
        return {Line.substr(Start + 1, close - Start - 1), close + 1};
    }
    const std::size_t end = std::min(Line.find_first_of(Blanks, Start), Line.size());
    return {Line.substr(Start, end - Start), end};
}

bool IsExecutableFile(const std::string& Path)
{
    return Files::IsRegularFile(Path) && access(Path.c_str(), X_OK) == 0;
}

std::vector<std::string> SearchPath()
{
    const char* path = getenv("PATH");
    std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::vector<std::string> folders;
    // The bound includes size() so the entry after the last colon is read. Example: "/a::/b" gives
    // /a and /b. An unset PATH uses the list above, while a PATH set to "" yields no folders.
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        if (end > start)  // an empty entry is the current directory, which comes earlier anyway
            folders.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

struct TPipe {
    TFileDescriptor Read;
    TFileDescriptor Write;
};

// Fd moved above the standard streams, so that placing one end on 0, 1 or 2 in the child
// cannot overwrite another end (a parent started with a standard stream closed gets low ones).
TFileDescriptor AboveStandardStreams(int Fd)
{
    // A low Fd is still closed by owned on return, after fcntl has copied it; a failed copy gives
    // -1, which MakePipe rejects.
    TFileDescriptor owned(Fd);
    if (Fd > STDERR_FILENO)
        return owned;
    // Example: with descriptor 0 closed in the parent, pipe2 may give 0 to the output pipe's write
    // end, and the child's first dup2 onto 0 would replace it before it reached 1.
    return TFileDescriptor(fcntl(Fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

std::optional<TPipe> MakePipe()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return std::nullopt;
    TPipe made{AboveStandardStreams(ends[0]), AboveStandardStreams(ends[1])};
    if (made.Read.Get() < 0 || made.Write.Get() < 0)
        return std::nullopt;
    // The size only shapes how much a child may write ahead; a pipe that keeps its default
    // size still works, so a refusal is no reason not to start.
    (void)fcntl(made.Write.Get(), F_SETPIPE_SZ, PipeSize);
    return made;
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
class TSpawnSetup {
public:
    // dup2 clears close-on-exec on 0, 1 and 2, so the child keeps them although every pipe end is
    // O_CLOEXEC; closing from 3 on also drops inherited descriptors without the flag.
    TSpawnSetup(int Input, int Output, int Error)
    {
        posix_spawn_file_actions_init(&FActions);
        posix_spawn_file_actions_adddup2(&FActions, Input, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&FActions, Output, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&FActions, Error, STDERR_FILENO);
        posix_spawn_file_actions_addclosefrom_np(&FActions, STDERR_FILENO + 1);

        posix_spawnattr_init(&FAttributes);
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        // The child starts in a new session with nothing blocked, whatever the parent's mask.
        posix_spawnattr_setsigmask(&FAttributes, &none);
        posix_spawnattr_setsigdefault(&FAttributes, &all);  // nothing ignored here stays ignored there
        posix_spawnattr_setflags(&FAttributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~TSpawnSetup()
    {
        posix_spawnattr_destroy(&FAttributes);
        posix_spawn_file_actions_destroy(&FActions);
    }
    TSpawnSetup(const TSpawnSetup&) = delete;
    TSpawnSetup& operator=(const TSpawnSetup&) = delete;

    // The child's process id, or nothing when it could not be started (exec failure included).
    std::optional<pid_t> Spawn(const std::string& File, const std::vector<std::string>& Args) const
    {
        // The pointers point into Args, which must outlive posix_spawn; it takes char* const[] but
        // does not write through it. exec needs the closing null pointer.
        std::vector<char*> argv;
        for (const std::string& arg : Args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, File.c_str(), &FActions, &FAttributes, argv.data(), environ) != 0)
            return std::nullopt;
        return pid;
    }

private:
    posix_spawn_file_actions_t FActions;
    posix_spawnattr_t FAttributes;
};

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& CommandLine)
{
    const std::size_t start = CommandLine.find_first_not_of(Blanks);
    if (start == std::string::npos)
        return {};
    auto [program, position] = ProgramName(CommandLine, start);
    std::vector<std::string> args{std::move(program)};

    std::string arg;
    bool inArg = false;
    bool quoted = false;
    // Example: for a "b c"d the loop gives a, then b cd: the quotes are dropped, the blank between
    // them is kept and d joins the same argument. A lone "" gives an empty argument, since a quote
    // sets inArg.
    for (; position < CommandLine.size(); ++position) {
        const char c = CommandLine[position];
        if (c == '"') {
            quoted = !quoted;
            inArg = true;
        } else if (IsBlank(c) && !quoted) {
            if (inArg)
                args.push_back(std::exchange(arg, std::string()));
            inArg = false;
        } else {
            arg += c;
            inArg = true;
        }
    }
    if (inArg)
        args.push_back(arg);
    return args;
}

std::optional<std::string> FindProgram(const std::string& Program)
{
    if (Program.empty())
        return std::nullopt;
    const std::string ownFolder = Module::Folder();
    if (Program.find('/') != std::string::npos) {
        // Example: with the program in /opt/p/, bin/upx becomes /opt/p/bin/upx; with no folder
        // known ("") the name stays relative to the current directory.
        const std::string file = Program.front() == '/' ? Program : ownFolder + Program;
        return IsExecutableFile(file) ? std::optional(file) : std::nullopt;
    }
    // The first executable hit wins, so a copy beside the program shadows one on PATH.
    std::vector<std::string> folders;
    if (!ownFolder.empty())
        folders.push_back(ownFolder);
    folders.push_back("./");
    for (const std::string& folder : SearchPath())
        folders.push_back(folder + "/");
    for (const std::string& folder : folders)
        if (IsExecutableFile(folder + Program))
            return folder + Program;
    return std::nullopt;
}

TFileDescriptor& TFileDescriptor::operator=(TFileDescriptor&& Other) noexcept
{
    if (this != &Other) {
        Close();
        FFd = Other.Release();
    }
    return *this;
}

int TFileDescriptor::Release()
{
    return std::exchange(FFd, -1);
}

void TFileDescriptor::Close()
{
    if (FFd >= 0)
        close(Release());  // no retry on EINTR: on Linux the descriptor is gone either way
}

std::optional<TChild> TChild::Start(const std::string& CommandLine)
{
    const std::vector<std::string> args = SplitCommandLine(CommandLine);
    if (args.empty())
        return std::nullopt;
    const std::optional<std::string> file = FindProgram(args.front());
    if (!file)
        return std::nullopt;
    // If one pipe fails, those already made close as the optionals go. The parent must not keep
    // the write ends it hands over, or Read would never see a stream end.
    std::optional<TPipe> input = MakePipe();
    std::optional<TPipe> output = MakePipe();
    std::optional<TPipe> error = MakePipe();
    if (!input || !output || !error)
        return std::nullopt;

    const std::optional<pid_t> pid =
        TSpawnSetup(input->Read.Get(), output->Write.Get(), error->Write.Get()).Spawn(*file, args);
    if (!pid)
        return std::nullopt;
    // The child's ends close here, as the pipes go; the parent keeps the other three.
    return TChild(args.front(), *pid, std::move(input->Write), std::move(output->Read), std::move(error->Read));
}

TChild::TChild(std::string Program, pid_t Pid, TFileDescriptor Input, TFileDescriptor Output, TFileDescriptor Error)
    : FProgram(std::move(Program)), FPid(Pid), FInput(std::move(Input)), FOutput(std::move(Output)),
      FError(std::move(Error))
{
}

// Other counts as ended so its destructor does not wait for a process it no longer owns; its
// descriptors are already -1.
TChild::TChild(TChild&& Other) noexcept
    : FProgram(std::move(Other.FProgram)), FPid(Other.FPid), FEnded(std::exchange(Other.FEnded, true)),
      FEndingSignal(Other.FEndingSignal), FInput(std::move(Other.FInput)), FOutput(std::move(Other.FOutput)),
      FError(std::move(Other.FError))
{
}

TChild::~TChild()
{
    // With the read ends closed, a child writing output gets an error or SIGPIPE instead of
    // blocking, so ReapBlocking cannot wait on a full pipe.
    FInput.Close();
    FOutput.Close();
    FError.Close();
    if (!FEnded)
        ReapBlocking();
}

std::size_t TChild::Waiting(TStream Stream) const
{
    // Any ioctl failure also gives 0, so 0 does not prove the pipe empty.
    int waiting = 0;
    return ioctl(Pipe(Stream).Get(), FIONREAD, &waiting) == 0 && waiting > 0 ? static_cast<std::size_t>(waiting) : 0;
}

std::optional<std::size_t> TChild::Read(TStream Stream, char* Buffer, std::size_t Size) const
{
    ssize_t got;
    // The descriptors are blocking, so this waits while nothing is buffered and the child holds
    // the write end; Waiting lets a caller avoid that.
    while ((got = read(Pipe(Stream).Get(), Buffer, Size)) < 0 && errno == EINTR) {
    }
    if (got < 0)
        return std::nullopt;
    return static_cast<std::size_t>(got);
}

std::optional<std::size_t> TChild::Capacity(TStream Stream) const
{
    const int capacity = fcntl(Pipe(Stream).Get(), F_GETPIPE_SZ);
    if (capacity <= 0)
        return std::nullopt;
    return static_cast<std::size_t>(capacity);
}

bool TChild::HasEnded()
{
    if (FEnded)
        return true;
    int status = 0;
    // While the child runs waitpid returns 0, and an EINTR failure also leaves FEnded false for
    // the next call. Example: a child killed by SIGKILL leaves FEndingSignal at 9; any exit leaves
    // 0.
    const pid_t result = waitpid(FPid, &status, WNOHANG);
    if (result == FPid) {
        FEnded = true;
        FEndingSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    } else if (result < 0 && errno == ECHILD) {
        FEnded = true;  // reaped elsewhere (SIGCHLD ignored, say): it is gone, and asking again never ends
    }
    return FEnded;
}

void TChild::ReapBlocking()
{
    // The status is dropped; an error other than EINTR, ECHILD say, ends the loop, and the child
    // counts as ended either way.
    while (waitpid(FPid, nullptr, 0) < 0 && errno == EINTR) {
    }
    FEnded = true;
}

std::optional<std::string> SignalDescription(int Signal)
{
    const char* description = sigdescr_np(Signal);
    if (!description)
        return std::nullopt;
    return description;
}

}  // namespace Process
