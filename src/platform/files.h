#pragma once

// Failure: a call that can fail says so in its result, std::optional for a value and false
// for an action, with errno telling why.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// File helpers of the program's platform on POSIX: sizes, exclusive temporary files,
// deletion and atomic replacement.
namespace Files {

// Size of the entry named Path; when nothing has that name and its name part holds "*" or
// "?", of the first entry (in name order) matching it as a pattern. Empty when nothing matches.
std::optional<std::int64_t> EntrySize(const std::string& Path);

// Creates Folder + "/" + the first three bytes of Prefix + 1 to 4 upper-case hex digits +
// ".TMP" exclusively (mode 0600) and returns its full name; nothing when the folder refuses.
std::optional<std::string> CreateTempFile(const std::string& Folder, const std::string& Prefix);

// What Path names, links followed; Missing also when it cannot be looked at.
enum class TEntryKind { Missing, Folder, RegularFile, Other };
TEntryKind KindOf(const std::string& Path);

// KindOf(Path) is RegularFile.
bool IsRegularFile(const std::string& Path);

// Removes the file; a name that does not exist is not an error.
bool DeleteFile(const std::string& Path);

// The file a chain of symbolic links ends at (Path itself when it is no link); the last link's
// target is returned even when nothing exists there yet; after too many hops, the last link.
std::string FollowLinks(const std::string& Path);

// Replaces the file at Path (after following links) with Contents through a temporary file in
// the same folder renamed over it, so a reader or a crash sees either the old or the new file.
// Keeps the old file's permission bits. False, with errno set, when it cannot.
bool ReplaceAtomically(const std::string& Path, std::string_view Contents);

// Rewrites the regular file at Path (after following links) in place, for when its folder
// refuses the temporary file a replacement needs: New is written over the old bytes without
// truncating first, then the file is cut to its length and flushed. When a write fails, Old
// (what the file held) is put back the same way. False, with errno set, when New could not
// be written.
bool RewriteInPlace(const std::string& Path, std::string_view Old, std::string_view New);

// The whole regular file; empty, with errno set, when it cannot be read (ENOENT: nothing there).
std::optional<std::string> ReadWhole(const std::string& Path);

}  // namespace Files
