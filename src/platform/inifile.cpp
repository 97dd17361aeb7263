/*
 * Reads and edits INI settings text and binds it to one file. IniText works on the whole text in
 * memory: Locate walks it line by line once, recording where the section and the key stand or
 * would go, and ReadValue and WriteValue build on that record, while ParseInteger turns a value
 * into an int. TIniFile reads the whole file on every call and keeps no state but its file name.
 * On a write it rejects line breaks and files without write bits, edits the text and hands it to
 * Files::ReplaceAtomically, falling back to Files::RewriteInPlace when the folder refuses.
 */
#include "platform/inifile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "platform/files.h"

namespace {

// One line of the text: its content is [Begin, End) without the line end, the next line
// starts at Next.
struct TLine {
    std::size_t Begin;
    std::size_t End;
    std::size_t Next;
};

// Handles LF and CRLF: for "a\r\nb", LineAt(0) gives Begin 0, End 1 and Next 3; a last line
// without "\n" ends at the text's end.
TLine LineAt(std::string_view Text, std::size_t Begin)
{
    const std::size_t feed = Text.find('\n', Begin);
    const std::size_t next = feed == std::string_view::npos ? Text.size() : feed + 1;
    std::size_t end = feed == std::string_view::npos ? Text.size() : feed;
    if (end > Begin && Text[end - 1] == '\r')
        --end;
    return {Begin, end, next};
}

bool IsBlank(char Character)
{
    return Character == ' ' || Character == '\t';
}

std::string_view Trim(std::string_view Text)
{
    while (!Text.empty() && IsBlank(Text.front()))
        Text.remove_prefix(1);
    while (!Text.empty() && IsBlank(Text.back()))
        Text.remove_suffix(1);
    return Text;
}

char LowerAscii(char Character)
{
    // Only A to Z are folded; every other byte, UTF-8 included, must match exactly.
    return Character >= 'A' && Character <= 'Z' ? static_cast<char>(Character - 'A' + 'a') : Character;
}

bool SameName(std::string_view First, std::string_view Second)
{
    if (First.size() != Second.size())
        return false;
    for (std::size_t i = 0; i < First.size(); ++i) {
        if (LowerAscii(First[i]) != LowerAscii(Second[i]))
            return false;
    }
    return true;
}

std::optional<std::string_view> SectionName(std::string_view Line)
{
    Line = Trim(Line);
    if (Line.empty() || Line.front() != '[')
        return std::nullopt;
    // rfind keeps a "]" inside the name: "[a]b]" names "a]b", and text after the last "]" is
    // ignored.
    const std::size_t close = Line.rfind(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return Trim(Line.substr(1, close - 1));
}

// Comments and blank lines at a section's end belong to what follows it.
bool IsEntryLine(std::string_view Line)
{
    const std::string_view trimmed = Trim(Line);
    return !trimmed.empty() && trimmed.front() != ';';
}

struct TEntry {
    std::string_view Key;
    std::string_view Value;
};

std::optional<TEntry> Entry(std::string_view Line)
{
    const std::size_t equals = Line.find('=');
    // Comments are no entries even when they hold "="; the key ends at the first "=", so "k = a=b"
    // gives key "k" and value "a=b".
    if (!IsEntryLine(Line) || equals == std::string_view::npos)
        return std::nullopt;
    return TEntry{Trim(Line.substr(0, equals)), Trim(Line.substr(equals + 1))};
}

// Where Key of Section stands in the text, or where it would go.
struct TPlace {
    bool SectionFound = false;
    std::size_t InsertAt = 0;  // just after the section's header or last entry line
    // Set only when the key is found; its Begin to End span is what WriteValue replaces.
    std::optional<TLine> KeyLine;
    std::string_view FileKey;  // the key as the file spells it
    // Trimmed but still in quotes.
    std::string_view Value;
};

TPlace Locate(std::string_view Text, std::string_view Section, std::string_view Key)
{
    TPlace place;
    bool inside = false;
    for (std::size_t at = 0; at < Text.size();) {
        const TLine line = LineAt(Text, at);
        at = line.Next;
        const std::string_view content = Text.substr(line.Begin, line.End - line.Begin);
        if (const std::optional<std::string_view> name = SectionName(content)) {
            // Any header after the wanted section ends the search, so a later section of the same
            // name is never entered.
            if (inside)
                break;
            inside = place.SectionFound = SameName(*name, Section);
            place.InsertAt = line.Next;
            continue;
        }
        if (!inside)
            continue;
        // Comments and blanks do not move InsertAt, so a new key lands after the last entry and
        // before trailing comments.
        if (IsEntryLine(content))
            place.InsertAt = line.Next;
        const std::optional<TEntry> entry = Entry(content);
        if (entry && SameName(entry->Key, Key)) {
            place.KeyLine = line;
            place.FileKey = entry->Key;
            place.Value = entry->Value;
            break;
        }
    }
    return place;
}

std::string_view WithoutQuotes(std::string_view Value)
{
    // Quotes come off only in matching pairs: "\"a\"" gives a, while "\"a" and a lone quote stay
    // as they are.
    if (Value.size() >= 2 && (Value.front() == '"' || Value.front() == '\'') && Value.back() == Value.front())
        return Value.substr(1, Value.size() - 2);
    return Value;
}

std::string LineEnding(std::string_view Text)
{
    const std::size_t feed = Text.find('\n');
    // Only the first line decides; a text with no line feed gets "\n".
    return feed != std::string_view::npos && feed > 0 && Text[feed - 1] == '\r' ? "\r\n" : "\n";
}

int HexDigit(char Character)
{
    if (Character >= '0' && Character <= '9')
        return Character - '0';
    const char lower = LowerAscii(Character);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

std::optional<int> ParseHex(std::string_view Digits)
{
    // More than eight digits would not fit in 32 bits.
    if (Digits.empty() || Digits.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (char digit : Digits) {
        const int nibble = HexDigit(digit);
        if (nibble < 0)
            return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(nibble);
    }
    // The cast wraps, so "FFFFFFFF" reads as -1.
    return static_cast<std::int32_t>(value);
}

std::optional<int> ParseDecimal(std::string_view Text)
{
    const bool negative = !Text.empty() && Text.front() == '-';
    if (!Text.empty() && (Text.front() == '-' || Text.front() == '+'))
        Text.remove_prefix(1);
    if (Text.empty())
        return std::nullopt;
    // The negative side allows one more: "-2147483648" is accepted, "2147483648" is not; checking
    // after each digit keeps value far from int64 overflow.
    const std::int64_t limit = std::int64_t{std::numeric_limits<int>::max()} + (negative ? 1 : 0);
    std::int64_t value = 0;
    for (char digit : Text) {
        if (digit < '0' || digit > '9')
            return std::nullopt;
        value = value * 10 + (digit - '0');
        if (value > limit)
            return std::nullopt;
    }
    return static_cast<int>(negative ? -value : value);
}

// A line break would end the line early and start lines of its own: keys, even sections.
bool SplitsALine(std::string_view Text)
{
    return Text.find_first_of("\r\n") != std::string_view::npos;
}

bool HasNoWriteBit(const std::string& FileName)
{
    struct stat info {};
    // A missing file fails stat and may still be created; 0222 tests the owner, group and other
    // write bits together.
    return stat(FileName.c_str(), &info) == 0 && (info.st_mode & 0222) == 0;
}

}  // namespace

namespace IniText {

std::optional<std::string> ReadValue(std::string_view Text, std::string_view Section, std::string_view Key)
{
    const TPlace place = Locate(Text, Section, Key);
    if (!place.KeyLine)
        return std::nullopt;
    return std::string(WithoutQuotes(place.Value));
}

std::string WriteValue(std::string_view Text, std::string_view Section, std::string_view Key, std::string_view Value)
{
    const TPlace place = Locate(Text, Section, Key);
    std::string result(Text);
    if (place.KeyLine) {
        const TLine line = *place.KeyLine;
        // Only the line's content is replaced, and the file's spelling of the key is kept: writing
        // "name" over "Name = x" gives "Name=v", with the line end untouched.
        result.replace(line.Begin, line.End - line.Begin, std::string(place.FileKey) + "=" + std::string(Value));
        return result;
    }
    const std::string ending = LineEnding(Text);
    std::string added = place.SectionFound ? "" : "[" + std::string(Section) + "]" + ending;
    added += std::string(Key) + "=" + std::string(Value) + ending;
    // A missing section is appended, header first, at the text's end.
    const std::size_t at = place.SectionFound ? place.InsertAt : Text.size();
    if (at > 0 && Text[at - 1] != '\n')  // the text's last line has no line end yet
        added.insert(0, Text[at - 1] == '\r' ? "\n" : ending);
    result.insert(at, added);
    return result;
}

std::optional<int> ParseInteger(std::string_view Value)
{
    std::string text(Value);
    // "0x1F" becomes "$1F"; "0x" alone is left as it is and fails as a decimal.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.replace(0, 2, "$");
    std::string_view rest = text;
    // Only spaces are skipped, not tabs; trailing text makes either parser fail.
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    if (!rest.empty() && (rest.front() == '$' || rest.front() == 'x' || rest.front() == 'X'))
        return ParseHex(rest.substr(1));
    return ParseDecimal(rest);
}

}  // namespace IniText

EIniFileException::EIniFileException(const std::string& FileName) : std::runtime_error(FileName + " に書き込めません")
{
}

TIniFile::TIniFile(std::string FileName) : FFileName(std::move(FileName)) {}

std::string TIniFile::ReadString(std::string_view Section, std::string_view Key, const std::string& Default) const
{
    const std::optional<std::string> text = Files::ReadWhole(FFileName);
    // An unreadable file and a missing key both end in Default.
    std::optional<std::string> value = text ? IniText::ReadValue(*text, Section, Key) : std::nullopt;
    if (!value)
        return Default;
    if (value->size() > MaxStringLength)
        value->resize(MaxStringLength);
    return *value;
}

int TIniFile::ReadInteger(std::string_view Section, std::string_view Key, int Default) const
{
    // The empty default makes a missing key fail to parse and give Default; a present but
    // unparsable value gives Default too.
    return IniText::ParseInteger(ReadString(Section, Key, "")).value_or(Default);
}

bool TIniFile::ReadBool(std::string_view Section, std::string_view Key, bool Default) const
{
    // A value of "2" reads true; "yes" falls back to Default.
    return ReadInteger(Section, Key, Default ? 1 : 0) != 0;
}

bool TIniFile::ValueExists(std::string_view Section, std::string_view Key) const
{
    const std::optional<std::string> text = Files::ReadWhole(FFileName);
    // An empty value still counts: ReadValue gives an empty string, not nothing.
    return text && IniText::ReadValue(*text, Section, Key).has_value();
}

void TIniFile::WriteString(std::string_view Section, std::string_view Key, std::string_view Value)
{
    // Checked before any read, so a rejected call never touches the file.
    if (SplitsALine(Section) || SplitsALine(Key) || SplitsALine(Value) || HasNoWriteBit(FFileName))
        throw EIniFileException(FFileName);
    const std::optional<std::string> text = Files::ReadWhole(FFileName);
    if (!text && errno != ENOENT)
        throw EIniFileException(FFileName);  // replacing what we cannot read would lose it
    // A missing file starts from empty text, so the first write creates it together with the
    // section header.
    const std::string updated = IniText::WriteValue(text.value_or(""), Section, Key, Value);
    if (Files::ReplaceAtomically(FFileName, updated))
        return;
    // A folder that refuses new files: the platform's writer would still update the file.
    const bool folderRefuses = errno == EACCES || errno == EPERM;
    // Rewrites in place only after a permission error and only when the file was read, since its
    // text is what is put back on failure; anything else throws.
    if (!(folderRefuses && text && Files::RewriteInPlace(FFileName, *text, updated)))
        throw EIniFileException(FFileName);
}

void TIniFile::WriteInteger(std::string_view Section, std::string_view Key, int Value)
{
    WriteString(Section, Key, std::to_string(Value));
}

void TIniFile::WriteBool(std::string_view Section, std::string_view Key, bool Value)
{
    WriteString(Section, Key, Value ? "1" : "0");
}
