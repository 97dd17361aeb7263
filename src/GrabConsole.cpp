#include "GrabConsole.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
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

// What one read gave: how many bytes, and the text up to the first zero byte among them.
struct TChunk {
    std::size_t Bytes;
    std::string Text;
};

// One read of at most Size (up to ReadSize) bytes; nothing when the read fails.
std::optional<TChunk> ReadChunk(int Fd, std::size_t Size)
{
    char buffer[ReadSize];
    ssize_t got;
    while ((got = read(Fd, buffer, std::min(Size, sizeof buffer))) < 0 && errno == EINTR) {
    }
    if (got < 0)
        return std::nullopt;
    const std::size_t size = static_cast<std::size_t>(got);
    const void* zero = std::memchr(buffer, '\0', size);
    return TChunk{size, std::string(buffer, zero ? static_cast<const char*>(zero) - buffer : size)};
}

// Reads once, at most Size bytes, when something is waiting and adds the trimmed text as one
// item; how many bytes it read, 0 when it added no item.
std::size_t TakeChunk(int Fd, TStringList& Lines, std::size_t Size = ReadSize)
{
    if (BytesWaiting(Fd) <= 0)
        return 0;
    const std::optional<TChunk> chunk = ReadChunk(Fd, Size);
    if (!chunk || chunk->Bytes == 0)
        return 0;
    Lines.Add(Strings::Trim(chunk->Text));
    return chunk->Bytes;
}

// What is left after the child has ended: no more than the pipe holds, which is all the child
// can have written since the last read. A process that outlives it (a wrapper's background
// job) may keep the pipe open and go on writing; that is not waited for.
int Drain(int Fd, TStringList& Lines)
{
    const int capacity = fcntl(Fd, F_GETPIPE_SZ);
    std::size_t left = capacity > 0 ? static_cast<std::size_t>(capacity) : ReadSize;
    int added = 0;
    while (left > 0) {
        const std::size_t taken = TakeChunk(Fd, Lines, left);
        if (taken == 0)
            break;
        left -= taken;
        ++added;
    }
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
        errors += TakeChunk(child->ErrorFd(), ErrLines) > 0 ? 1 : 0;
    } while (!child->HasEnded());

    Drain(child->OutputFd(), OutLines);
    errors += Drain(child->ErrorFd(), ErrLines);
    if (child->EndingSignal() != 0) {
        ErrLines.Add(SignalItem(*child));
        ++errors;
    }
    return errors;
}
