#include "GrabConsole.h"

#include <QCoreApplication>

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/process.h"
#include "platform/strings.h"

namespace {

constexpr std::size_t ReadSize = 8192;
constexpr std::chrono::milliseconds Turn(50);

int BytesWaiting(int Fd)
{
    int waiting = 0;
    return ioctl(Fd, FIONREAD, &waiting) == 0 ? waiting : 0;
}

// One read of at most ReadSize bytes, as text up to its first zero byte; nothing when the read
// fails.
std::optional<std::string> ReadChunk(int Fd)
{
    char buffer[ReadSize];
    ssize_t got;
    while ((got = read(Fd, buffer, sizeof buffer)) < 0 && errno == EINTR) {
    }
    if (got < 0)
        return std::nullopt;
    const std::size_t size = static_cast<std::size_t>(got);
    const void* zero = std::memchr(buffer, '\0', size);
    return std::string(buffer, zero ? static_cast<const char*>(zero) - buffer : size);
}

// Reads once when something is waiting and adds the trimmed text as one item; true when it
// added an item.
bool TakeChunk(int Fd, TStringList& Lines)
{
    if (BytesWaiting(Fd) <= 0)
        return false;
    const std::optional<std::string> chunk = ReadChunk(Fd);
    if (!chunk)
        return false;
    Lines.Add(Strings::Trim(*chunk));
    return true;
}

// What is left after the child has ended. A grandchild may still hold the pipe open, so this
// stops when nothing is waiting instead of reading up to the end of the file.
int Drain(int Fd, TStringList& Lines)
{
    int added = 0;
    while (TakeChunk(Fd, Lines))
        ++added;
    return added;
}

std::string SignalItem(const Process::TChild& Child)
{
    const char* description = sigdescr_np(Child.EndingSignal());
    return Child.Program() + " was ended by signal " + std::to_string(Child.EndingSignal()) + " (" +
           (description ? description : "unknown signal") + ")";
}

}  // namespace

int CaptureConsole(const std::string& CommandLine, TStringList& OutLines, TStringList& ErrLines)
{
    std::optional<Process::TChild> child = Process::TChild::Start(CommandLine);
    if (!child)
        return 0;

    int errors = 0;
    do {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(Turn);
        TakeChunk(child->OutputFd(), OutLines);
        errors += TakeChunk(child->ErrorFd(), ErrLines) ? 1 : 0;
    } while (!child->HasEnded());

    Drain(child->OutputFd(), OutLines);
    errors += Drain(child->ErrorFd(), ErrLines);
    if (child->EndingSignal() != 0) {
        ErrLines.Add(SignalItem(*child));
        ++errors;
    }
    return errors;
}
