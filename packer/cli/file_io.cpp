#include "cli/file_io.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "base/limits.h"
#include "base/refusal_table.h"

namespace packer {
namespace {

const std::string kTempSuffix = ".tmp";
constexpr std::size_t kTempRandomLength = 6;
constexpr std::size_t kMaxTempBaseLength = 200;  // keeps the temporary name under NAME_MAX

std::string Quoted(const std::string& name)
{
    return "'" + name + "'";
}

[[noreturn]] void ThrowErrno(const std::string& what)
{
    throw PackerError(what + ": " + std::strerror(errno), Failure::InputOutput);
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string FileNameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Paths of the temporary files now on disk, for the signal handler; plain memory only.
constexpr int kTempSlots = 2;
char g_tempPaths[kTempSlots][PATH_MAX];
volatile std::sig_atomic_t g_tempInUse[kTempSlots];

int RegisterTemp(const std::string& path)
{
    for (int slot = 0; slot < kTempSlots; ++slot)
        if (!g_tempInUse[slot] && path.size() < PATH_MAX) {
            std::memcpy(g_tempPaths[slot], path.c_str(), path.size() + 1);
            g_tempInUse[slot] = 1;
            return slot;
        }
    return -1;
}

void UnregisterTemp(int slot)
{
    if (slot >= 0)
        g_tempInUse[slot] = 0;
}

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Holds back the signals that remove the temporary files while it lives, so a file is never
// on disk without being registered for removal.
class CleanupSignalsHeld {
public:
    CleanupSignalsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        for (int signalNumber : kCleanupSignals)
            sigaddset(&held, signalNumber);
        pthread_sigmask(SIG_BLOCK, &held, &previous_);
    }
    ~CleanupSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    CleanupSignalsHeld(const CleanupSignalsHeld&) = delete;
    CleanupSignalsHeld& operator=(const CleanupSignalsHeld&) = delete;

private:
    sigset_t previous_;
};

extern "C" void RemoveTempsAndDie(int signalNumber)
{
    for (int slot = 0; slot < kTempSlots; ++slot)
        if (g_tempInUse[slot])
            unlink(g_tempPaths[slot]);
    std::signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void Notify(const Checkpoint& checkpoint, WriteStage stage)
{
    if (checkpoint)
        checkpoint(stage);
}

void WriteAll(int fd, ByteView bytes, const std::string& folder)
{
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            ThrowErrno("cannot write the new file in " + Quoted(folder));
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
}

// A temporary file beside its target; removed unless it was renamed into place.
class TempFile {
public:
    TempFile(const std::string& folder, const std::string& targetName) : folder_(folder)
    {
        std::string pattern = folder + "/." + targetName.substr(0, kMaxTempBaseLength) + "." +
                              std::string(kTempRandomLength, 'X') + kTempSuffix;
        const CleanupSignalsHeld held;
        fd_ = mkostemps(pattern.data(), static_cast<int>(kTempSuffix.size()), O_CLOEXEC);
        if (fd_ < 0)
            ThrowErrno("cannot create a temporary file in " + Quoted(folder));
        path_ = pattern;
        slot_ = RegisterTemp(path_);
    }

    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    ~TempFile()
    {
        if (fd_ >= 0)
            close(fd_);
        if (!renamed_)
            unlink(path_.c_str());
        UnregisterTemp(slot_);
    }

    void Write(ByteView bytes, const Checkpoint& checkpoint)
    {
        const std::size_t half = bytes.size() / 2;
        WriteAll(fd_, bytes.first(half), folder_);
        Notify(checkpoint, WriteStage::HalfWritten);
        WriteAll(fd_, bytes.subspan(half), folder_);
    }

    // After SetOwner: a change of owner clears the set-user-ID and set-group-ID bits.
    void SetMode(mode_t mode)
    {
        if (fchmod(fd_, mode) != 0)
            ThrowErrno("cannot set the permissions of the new file in " + Quoted(folder_));
    }

    // Keeps the owner where this process may give files away (root); others keep their own.
    void SetOwner(const struct stat& like)
    {
        if (fchown(fd_, like.st_uid, like.st_gid) != 0 && errno != EPERM)
            ThrowErrno("cannot set the owner of the new file in " + Quoted(folder_));
    }

    void SetTimes(const struct stat& like)
    {
        const struct timespec times[2] = {like.st_atim, like.st_mtim};
        if (futimens(fd_, times) != 0)
            ThrowErrno("cannot set the time stamps of the backup in " + Quoted(folder_));
    }

    void Flush()
    {
        if (fsync(fd_) != 0)
            ThrowErrno("cannot flush the new file in " + Quoted(folder_) + " to disk");
        const int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0)
            ThrowErrno("cannot close the new file in " + Quoted(folder_));
    }

    void RenameTo(const std::string& target)
    {
        if (rename(path_.c_str(), target.c_str()) != 0)
            ThrowErrno("cannot replace " + Quoted(target));
        renamed_ = true;
        UnregisterTemp(slot_);
        slot_ = -1;
    }

private:
    std::string folder_;
    std::string path_;
    int fd_ = -1;
    int slot_ = -1;
    bool renamed_ = false;
};

// The bytes, then the original's owner and permission bits (set-user-ID, set-group-ID and
// sticky included), in that order.
void FillLike(TempFile& file, ByteView bytes, const struct stat& original, const Checkpoint& checkpoint)
{
    file.Write(bytes, checkpoint);
    file.SetOwner(original);
    file.SetMode(original.st_mode & 07777);
}

// Makes the renames themselves durable; the files are already complete, so this is best effort.
void FlushFolder(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

Bytes ReadAll(int fd)
{
    Bytes bytes;
    std::uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            ThrowErrno("cannot read");
        if (got == 0)
            return bytes;
        bytes.insert(bytes.end(), buffer, buffer + got);
        if (bytes.size() > kMaxOriginalSize)
            Refuse(Refusal::InputTooLarge);
    }
}

std::string KindOf(const struct stat& status)
{
    if (S_ISDIR(status.st_mode))
        return "a folder";
    if (S_ISLNK(status.st_mode))
        return "a symbolic link";
    if (S_ISFIFO(status.st_mode))
        return "a FIFO";
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return "a device";
    if (S_ISSOCK(status.st_mode))
        return "a socket";
    return "of an unknown kind";
}

// subject is what the message names before "is", "" for the file of the line itself.
void CheckRegularFile(const struct stat& status, const std::string& subject)
{
    if (!S_ISREG(status.st_mode))
        throw PackerError(subject + "is " + KindOf(status) + ", not a regular file", Failure::InputOutput);
}

bool SameFile(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Whether this user may write the file; root may write any (its write bits are looked at apart).
bool MayWrite(const std::string& path)
{
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0)
        return true;
    if (errno == EACCES || errno == EPERM || errno == EROFS)
        return false;
    ThrowErrno("cannot examine " + Quoted(path));
}

void CheckWritable(const std::string& path, const struct stat& status, ReadOnlyTarget readOnly,
                   const std::string& subject)
{
    if (readOnly == ReadOnlyTarget::Replaced)
        return;
    // The rename would go through for root and for anyone who may write the folder, whatever
    // the file's own bits; they are honoured here instead, and a file without any write bit
    // is protected from root too, as on the packer's own platform.
    if ((status.st_mode & 0222) == 0 || !MayWrite(path))
        throw PackerError(subject + "read-only file (-f replaces it all the same)", Failure::InputOutput);
}

// How messages about the -o file begin.
std::string OutputSubject(const std::string& outputName)
{
    return "the -o name " + Quoted(outputName) + " ";
}

// lstat of path; no value when nothing has that name.
std::optional<struct stat> StatusAt(const std::string& path)
{
    struct stat status {};
    if (lstat(path.c_str(), &status) == 0)
        return status;
    if (errno != ENOENT)
        ThrowErrno("cannot examine " + Quoted(path));
    return std::nullopt;
}

// The rename replaces whatever the name holds by then: only the file that was found there may
// be replaced, not one another process has put in its place since.
void ExpectStillThere(const std::string& path, const std::optional<struct stat>& found, const std::string& subject)
{
    const std::optional<struct stat> now = StatusAt(path);
    const bool same = found ? now && S_ISREG(now->st_mode) && SameFile(*now, *found) : !now;
    if (!same)
        throw PackerError(subject + "was changed by another program while the new file was written; left as it is",
                          Failure::InputOutput);
}

std::string ResolvedPath(const std::string& name)
{
    char* resolved = realpath(name.c_str(), nullptr);
    if (!resolved)
        ThrowErrno("cannot resolve its path");
    std::string path(resolved);
    std::free(resolved);
    return path;
}

}  // namespace

InputFile ReadInputFile(const std::string& name)
{
    InputFile input;
    input.name = name;
    // O_NONBLOCK: a FIFO under this name must not hang the open; it is refused below.
    const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        ThrowErrno("cannot open");
    try {
        if (fstat(fd, &input.status) != 0)
            ThrowErrno("cannot examine");
        CheckRegularFile(input.status, "");
        input.bytes = ReadAll(fd);
    } catch (...) {
        close(fd);
        throw;
    }
    close(fd);
    input.realPath = ResolvedPath(name);
    return input;
}

void ReplaceInPlace(const InputFile& input, ByteView result, const InPlace& how, const Checkpoint& checkpoint)
{
    CheckWritable(input.realPath, input.status, how.readOnly, "");
    const std::string folder = FolderOf(input.realPath);
    const std::string fileName = FileNameOf(input.realPath);

    TempFile packed(folder, fileName);
    Notify(checkpoint, WriteStage::TempCreated);
    FillLike(packed, result, input.status, checkpoint);
    packed.Flush();
    Notify(checkpoint, WriteStage::TempFlushed);

    ExpectStillThere(input.realPath, input.status, "");
    if (how.keepBackup) {
        const std::string backupPath = BackupName(input.realPath);
        TempFile backup(folder, FileNameOf(backupPath));
        FillLike(backup, input.bytes, input.status, {});
        backup.SetTimes(input.status);
        backup.Flush();
        Notify(checkpoint, WriteStage::BackupFlushed);
        backup.RenameTo(backupPath);
        Notify(checkpoint, WriteStage::BackupRenamed);
        ExpectStillThere(input.realPath, input.status, "");
    }

    packed.RenameTo(input.realPath);
    Notify(checkpoint, WriteStage::Renamed);
    FlushFolder(folder);
}

OutputTarget CheckOutputName(const std::string& outputName, const InputFile& input, ReadOnlyTarget readOnly)
{
    if (outputName.empty())
        throw PackerError("the -o file name is empty", Failure::InputOutput);
    const std::string subject = OutputSubject(outputName);
    const std::optional<struct stat> existing = StatusAt(outputName);
    if (existing) {
        CheckRegularFile(*existing, subject);
        if (SameFile(*existing, input.status))
            throw PackerError("the -o file is the input file itself (leave out -o to work in place)",
                              Failure::InputOutput);
        CheckWritable(outputName, *existing, readOnly, subject + "is a ");
    }
    return {outputName, existing};
}

void WriteOutputFile(const OutputTarget& target, const InputFile& input, ByteView result, const Checkpoint& checkpoint)
{
    const std::string folder = FolderOf(target.name);
    TempFile output(folder, FileNameOf(target.name));
    Notify(checkpoint, WriteStage::TempCreated);
    FillLike(output, result, input.status, checkpoint);
    output.Flush();
    Notify(checkpoint, WriteStage::TempFlushed);
    ExpectStillThere(target.name, target.existing, OutputSubject(target.name));
    output.RenameTo(target.name);
    Notify(checkpoint, WriteStage::Renamed);
    FlushFolder(folder);
}

std::string BackupName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > nameStart && dot + 1 < path.size();
    std::string backup = path;
    if (hasExtension)
        backup.back() = '~';
    else
        backup += '~';
    if (backup == path)
        backup += '~';
    return backup;
}

void RemoveTemporaryFilesOnSignals()
{
    for (int signalNumber : kCleanupSignals)
        std::signal(signalNumber, RemoveTempsAndDie);
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace packer
