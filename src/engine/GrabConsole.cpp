#include "engine/GrabConsole.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/process.h"
#include "platform/strings.h"

namespace GrabConsole {

namespace {

using TStream = Process::TChild::TStream;

constexpr std::size_t ReadSize = 8192;
constexpr std::chrono::milliseconds Turn(50);

// What one read gave: how many bytes, and the text up to the first zero byte among them.
struct TChunk {
    std::size_t Bytes;
    std::string Text;
};

// One read of at most Size (up to ReadSize) bytes; nothing when the read fails.
std::optional<TChunk> ReadChunk(const Process::TChild& Child, TStream Stream, std::size_t Size)
{
    char buffer[ReadSize];
    const std::optional<std::size_t> got = Child.Read(Stream, buffer, std::min(Size, sizeof buffer));
    if (!got)
        return std::nullopt;
    const void* zero = std::memchr(buffer, '\0', *got);
    return TChunk{*got, std::string(buffer, zero ? static_cast<const char*>(zero) - buffer : *got)};
}

// Reads once, at most Size bytes, when something is waiting and adds the trimmed text as one
// item; how many bytes it read, 0 when it added no item.
std::size_t TakeChunk(const Process::TChild& Child, TStream Stream, TStringList& Lines, std::size_t Size = ReadSize)
{
    if (Child.Waiting(Stream) == 0)
        return 0;
    const std::optional<TChunk> chunk = ReadChunk(Child, Stream, Size);
    if (!chunk || chunk->Bytes == 0)
        return 0;
    Lines.Add(Strings::Trim(chunk->Text));
    return chunk->Bytes;
}

// What is left after the child has ended: no more than the pipe holds, which is all the child
// can have written since the last read. A process that outlives it (a wrapper's background
// job) may keep the pipe open and go on writing; that is not waited for.
int Drain(const Process::TChild& Child, TStream Stream, TStringList& Lines)
{
    std::size_t left = Child.Capacity(Stream).value_or(ReadSize);
    int added = 0;
    while (left > 0) {
        const std::size_t taken = TakeChunk(Child, Stream, Lines, left);
        if (taken == 0)
            break;
        left -= taken;
        ++added;
    }
    return added;
}

std::string SignalItem(const Process::TChild& Child)
{
    return Child.Program() + " was ended by signal " + std::to_string(Child.EndingSignal()) + " (" +
           Process::SignalDescription(Child.EndingSignal()).value_or("unknown signal") + ")";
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
        TakeChunk(*child, TStream::Output, OutLines);
        errors += TakeChunk(*child, TStream::Error, ErrLines) > 0 ? 1 : 0;
    } while (!child->HasEnded());

    Drain(*child, TStream::Output, OutLines);
    errors += Drain(*child, TStream::Error, ErrLines);
    if (child->EndingSignal() != 0) {
        ErrLines.Add(SignalItem(*child));
        ++errors;
    }
    return errors;
}

}  // namespace GrabConsole
