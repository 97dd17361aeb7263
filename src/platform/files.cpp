/*
 * Carries out the platform's file operations with POSIX calls. Sizes come from stat or, for a
 * wildcard name, from the first match in the sorted folder listing. Temporary files get numbers
 * counted from a start that moves on with every call. ReplaceAtomically follows links, creates a
 * sibling temporary file, fills it, copies the old attributes, fsyncs and renames it over the
 * target, and removes the temporary file on any failure. RewriteInPlace overwrites the open file
 * instead and puts the old bytes back when that fails. Helpers save and restore errno around
 * cleanup calls, so callers see the cause of the first failure.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/filenames.h"

namespace {

// Temporary numbers run from 1 to 0xFFFF, so a name holds at most four hex digits and a call makes
// at most 0xFFFF tries.
constexpr unsigned MaxTempNumber = 0xFFFF;
// Bounds the walk along a link chain, so a loop of links still ends.
constexpr int MaxLinkHops = 40;

std::optional<std::int64_t> StatSize(const std::string& Path)
{
    struct stat info {};
    if (stat(Path.c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<std::int64_t>(info.st_size);
}

// Byte order makes the "first match" independent of readdir's order; an empty folder part means
// the current directory, and an unreadable folder gives no names.
std::vector<std::string> SortedEntries(const std::string& Folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(Folder.empty() ? "." : Folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Only "*" and "?" are wildcards: "[" and "\" stand for themselves.
std::string WildcardPattern(const std::string& Name)
{
    std::string pattern;
    for (char character : Name)
        pattern += character == '[' ? std::string("[[]") : std::string(1, character);
    return pattern;
}

std::optional<std::int64_t> FirstMatchSize(const std::string& Path)
{
    // The folder keeps its trailing "/", so folder + name is the entry's path: "logs/a*.txt"
    // searches "logs/" for names matching "a*.txt".
    const std::string folder = FileNames::ExtractFilePath(Path);
    const std::string pattern = WildcardPattern(FileNames::ExtractFileName(Path));
    for (const std::string& name : SortedEntries(folder)) {
        if (fnmatch(pattern.c_str(), name.c_str(), FNM_NOESCAPE) == 0)
            return StatSize(folder + name);
    }
    return std::nullopt;
}

// A start that differs between processes and between calls, so names are rarely taken.
unsigned NextTempStart()
{
    // Seeded once from the clock mixed with the process id; fetch_add gives each call its own
    // start, also across threads.
    static std::atomic<unsigned> next{
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() ^ getpid())};
    return next.fetch_add(1);
}

std::string HexNumber(unsigned Number)
{
    // Eight bytes hold the at most four digits of a number up to 0xFFFF plus the terminator.
    char digits[8];
    std::snprintf(digits, sizeof digits, "%X", Number);
    return digits;
}

// Opens Base + hex number + Suffix, created exclusively with Mode; -1 when the folder refuses.
int CreateExclusive(const std::string& Base, const std::string& Suffix, mode_t Mode, std::string& Name)
{
    const unsigned start = NextTempStart();
    for (unsigned attempt = 0; attempt < MaxTempNumber; ++attempt) {
        // Wraps into 1 to 0xFFFF: with start 0xFFFF, attempt 0 gives 0xFFFF % 0xFFFF + 1 = 1,
        // attempt 1 gives 2.
        Name = Base + HexNumber((start + attempt) % MaxTempNumber + 1) + Suffix;
        const int fd = open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Mode);
        // Any error other than EEXIST, such as a refused or missing folder, ends the search at
        // once with open's errno; EEXIST moves on to the next number.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

bool WriteAll(int Fd, std::string_view Data)
{
    while (!Data.empty()) {
        // A short write continues with the remaining bytes; EINTR retries, while zero or any other
        // error gives up.
        const ssize_t written = write(Fd, Data.data(), Data.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        Data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The replacement takes over the old file's owner, where we may, and its permission bits
// (after the owner: a change of owner clears the set-id bits).
bool TakeOverAttributes(int Fd, const struct stat& Old)
{
    // Skipped when the owner is already ours; otherwise an unprivileged fchown fails and is
    // ignored.
    if (Old.st_uid != geteuid() || Old.st_gid != getegid())
        (void)!fchown(Fd, Old.st_uid, Old.st_gid);  // only root may; the contents matter more
    // 07777 keeps the set-id and sticky bits along with the permissions and drops the file-type
    // bits of st_mode.
    return fchmod(Fd, Old.st_mode & 07777) == 0;
}

bool FillTemp(int Fd, std::string_view Contents, const struct stat* Old)
{
    // Data first, then attributes, then fsync, so the file that will be renamed is on disk with
    // its final mode; Old is null for a new file, which keeps its creation mode.
    return WriteAll(Fd, Contents) && (!Old || TakeOverAttributes(Fd, *Old)) && fsync(Fd) == 0;
}

// A FIFO or device named like the file must not block us or be read as settings.
std::optional<std::string> ReadRegularFile(int Fd)
{
    struct stat info {};
    if (fstat(Fd, &info) != 0)
        return std::nullopt;
    if (!S_ISREG(info.st_mode)) {
        errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return std::nullopt;
    }
    std::string data;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(Fd, buffer, sizeof buffer);
        if (got == 0)
            return data;
        if (got < 0 && errno != EINTR)
            return std::nullopt;
        if (got > 0)
            data.append(buffer, static_cast<std::size_t>(got));
    }
}

// A FIFO or device named like the file must not be written as settings.
bool IsOpenRegularFile(int Fd)
{
    struct stat info {};
    if (fstat(Fd, &info) != 0)
        return false;
    if (!S_ISREG(info.st_mode))
        errno = EINVAL;
    return S_ISREG(info.st_mode);
}

// Closes Fd and gives back Result, false when the close fails; errno tells the first failure.
bool CloseWith(int Fd, bool Result)
{
    // If the close fails while Result is still true, close's errno is reported; otherwise the
    // errno from before the close is restored.
    const int error = errno;
    if (close(Fd) != 0 && Result)
        return false;
    errno = error;
    return Result;
}

// Contents from the first byte on, the rest cut off, flushed.
bool OverwriteFromStart(int Fd, std::string_view Contents)
{
    // Writing before truncating means the file is never empty midway: a longer New overwrites it,
    // and a shorter one is cut to size afterwards.
    return lseek(Fd, 0, SEEK_SET) == 0 && WriteAll(Fd, Contents) &&
           ftruncate(Fd, static_cast<off_t>(Contents.size())) == 0 && fsync(Fd) == 0;
}

bool Fail(const std::string& Temp)
{
    // The temporary file is removed without losing the errno of the step that failed.
    const int error = errno;
    unlink(Temp.c_str());
    errno = error;
    return false;
}

}  // namespace

namespace Files {

std::optional<std::int64_t> EntrySize(const std::string& Path)
{
    // An entry that really exists wins, even one whose name holds "*"; patterns are tried only
    // when stat fails.
    if (std::optional<std::int64_t> size = StatSize(Path))
        return size;
    if (FileNames::ExtractFileName(Path).find_first_of("*?") == std::string::npos)
        return std::nullopt;
    return FirstMatchSize(Path);
}

std::optional<std::string> CreateTempFile(const std::string& Folder, const std::string& Prefix)
{
    // Adds "/" only when it is needed; an empty Folder keeps the name relative to the current
    // directory, and a Prefix shorter than three bytes is used whole.
    const std::string base = Folder.empty() || Folder.back() == '/' ? Folder : Folder + "/";
    std::string name;
    const int fd = CreateExclusive(base + Prefix.substr(0, 3), ".TMP", 0600, name);
    if (fd < 0)
        return std::nullopt;
    // Only the name is wanted; the empty file stays on disk for the caller.
    close(fd);
    return name;
}

TEntryKind KindOf(const std::string& Path)
{
    struct stat info {};
    // stat follows links, so a dangling link reads as Missing.
    if (stat(Path.c_str(), &info) != 0)
        return TEntryKind::Missing;
    if (S_ISDIR(info.st_mode))
        return TEntryKind::Folder;
    return S_ISREG(info.st_mode) ? TEntryKind::RegularFile : TEntryKind::Other;
}

bool IsRegularFile(const std::string& Path)
{
    return KindOf(Path) == TEntryKind::RegularFile;
}

bool DeleteFile(const std::string& Path)
{
    // ENOENT counts as success, so deleting twice is not an error.
    return unlink(Path.c_str()) == 0 || errno == ENOENT;
}

std::string FollowLinks(const std::string& Path)
{
    std::string current = Path;
    for (int hop = 0; hop < MaxLinkHops; ++hop) {
        struct stat info {};
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        // A link's st_size is its target's length; the extra byte shows a target that grew since
        // lstat, and a size of 0 falls back to 4096.
        std::vector<char> target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4096) + 1);
        const ssize_t length = readlink(current.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
            return current;
        const std::string text(target.data(), static_cast<std::size_t>(length));
        // A relative target resolves against the link's own folder: "conf/app.ini" pointing to
        // "real/app.ini" gives "conf/real/app.ini".
        current = text.front() == '/' ? text : FileNames::ExtractFilePath(current) + text;
    }
    return current;
}

bool ReplaceAtomically(const std::string& Path, std::string_view Contents)
{
    const std::string real = FollowLinks(Path);
    struct stat old {};
    // lstat on the followed name: after MaxLinkHops it can still be a link, reported as ELOOP;
    // folders give EISDIR, other non-regular entries EINVAL.
    const bool exists = lstat(real.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        errno = S_ISDIR(old.st_mode) ? EISDIR : (S_ISLNK(old.st_mode) ? ELOOP : EINVAL);
        return false;
    }
    // Never more open than the old file while the new contents are written.
    std::string temp;
    // Named real + "." + hex + ".tmp" in the same folder, so the rename stays on one file system;
    // masking with 0777 leaves the set-id bits to TakeOverAttributes.
    const int fd = CreateExclusive(real + ".", ".tmp", exists ? old.st_mode & 0777 : 0666, temp);
    if (fd < 0)
        return false;
    const bool filled = FillTemp(fd, Contents, exists ? &old : nullptr);
    // A failed close can mean a lost write, so it counts as a failure; the temporary file goes and
    // the old file stays untouched.
    if (close(fd) != 0 || !filled)
        return Fail(temp);
    if (rename(temp.c_str(), real.c_str()) != 0)
        return Fail(temp);
    return true;
}

bool RewriteInPlace(const std::string& Path, std::string_view Old, std::string_view New)
{
    // O_NONBLOCK keeps open from hanging on a FIFO, which IsOpenRegularFile then rejects; without
    // O_TRUNC the old bytes stay until they are overwritten.
    const int fd = open(FollowLinks(Path).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (!IsOpenRegularFile(fd))
        return CloseWith(fd, false);
    if (OverwriteFromStart(fd, New))
        return CloseWith(fd, true);
    // The failed write's errno survives the restore attempt.
    const int error = errno;
    OverwriteFromStart(fd, Old);  // what it held, put back; the failure is reported all the same
    errno = error;
    return CloseWith(fd, false);
}

std::optional<std::string> ReadWhole(const std::string& Path)
{
    const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> data = ReadRegularFile(fd);
    // close may change errno; the read's cause is kept for callers that test for ENOENT.
    const int error = errno;
    close(fd);
    errno = error;
    return data;
}

}  // namespace Files
