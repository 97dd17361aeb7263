#pragma once

// Failure: IniText's readings give std::optional; TIniFile's reads fall back to the default,
// and its writes raise EIniFileException, the program's one settings-write error.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// The settings file's format, with the rules of the platform's private-profile functions:
// "[Section]" lines, "Key=Value" lines, names matched without regard to ASCII letter case,
// blanks around keys and values ignored on reading, a value in matching single or double
// quotes read without them. Lines starting with ";" are comments. Only the first section of a
// name counts, and in it the first key of a name.
namespace IniText {

// The value of Key in Section; empty when the section or the key is missing.
std::optional<std::string> ReadValue(std::string_view Text, std::string_view Section, std::string_view Key);

// Text with Key in Section set to Value: the key's line replaced, or the key appended after
// the section's last line that is neither blank nor a comment, or the section appended at the
// end. Every other byte
// stays as it was; new lines end like the text's first line.
std::string WriteValue(std::string_view Text, std::string_view Section, std::string_view Key, std::string_view Value);

// The platform's integer reading: "0x"/"0X" before more text stands for "$"; then optional
// leading blanks and either a signed decimal in the 32-bit range or up to eight hex digits
// after "$", "x" or "X" (above 0x7FFFFFFF reading negative). Empty for anything else.
std::optional<int> ParseInteger(std::string_view Value);

}  // namespace IniText

// A write to the settings file that did not happen; the file keeps its old contents.
class EIniFileException : public std::runtime_error {
public:
    explicit EIniFileException(const std::string& FileName);
};

// One INI file, read and written one value at a time. Every write replaces the file
// atomically (through a temporary file renamed over it, following a symbolic link to the real
// file, keeping its permission bits); only when the folder refuses the temporary file is a
// writable file rewritten in place. The file is created by the first write. A file without
// any write permission bit is read-only, whoever runs the program.
class TIniFile {
public:
    static constexpr std::size_t MaxStringLength = 2047;

    explicit TIniFile(std::string FileName);

    const std::string& FileName() const { return FFileName; }

    // Default when the file, the section or the key is missing; at most MaxStringLength bytes
    // of a value found.
    std::string ReadString(std::string_view Section, std::string_view Key, const std::string& Default) const;
    int ReadInteger(std::string_view Section, std::string_view Key, int Default) const;
    // Read as an integer (default 1 or 0); any non-zero value is true.
    bool ReadBool(std::string_view Section, std::string_view Key, bool Default) const;
    // Whether Section holds Key (with any value, an empty one too).
    bool ValueExists(std::string_view Section, std::string_view Key) const;

    // Raise EIniFileException when the value cannot be written, and for a section, key or
    // value holding a line break, which would split its line.
    void WriteString(std::string_view Section, std::string_view Key, std::string_view Value);
    void WriteInteger(std::string_view Section, std::string_view Key, int Value);
    void WriteBool(std::string_view Section, std::string_view Key, bool Value);

private:
    std::string FFileName;
};
