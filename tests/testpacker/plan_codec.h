#pragma once

// The text codec shared by the test packer and the tests that steer it: plan words and log
// lines use the same escapes, so any byte (blank, quote, line break, zero, non-UTF-8) can be
// written into a plan and read back from a log unambiguously.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace PlanCodec {

inline int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Printable ASCII other than blank, """ and "\" stays; "\" becomes "\\"; every other byte,
// """ included, becomes \xHH. The result holds no blank and no double quote, so it passes
// through a command line and a quoted log field as it stands.
inline std::string Encode(std::string_view raw)
{
    static const char digits[] = "0123456789abcdef";
    std::string encoded;
    for (char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            encoded += "\\\\";
        } else if (byte > 0x20 && byte < 0x7f && c != '"') {
            encoded += c;
        } else {
            encoded += "\\x";
            encoded += digits[byte >> 4];
            encoded += digits[byte & 0x0f];
        }
    }
    return encoded;
}

// Reverses Encode and also takes the short forms \s (blank), \t, \n, \r and \0 that are handy
// in hand-written plans. Nothing when an escape is malformed.
inline std::optional<std::string> Decode(std::string_view encoded)
{
    std::string raw;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '\\') {
            raw += encoded[i];
            continue;
        }
        if (++i == encoded.size())
            return std::nullopt;
        switch (encoded[i]) {
        case '\\': raw += '\\'; break;
        case '"': raw += '"'; break;
        case 's': raw += ' '; break;
        case 't': raw += '\t'; break;
        case 'n': raw += '\n'; break;
        case 'r': raw += '\r'; break;
        case '0': raw += '\0'; break;
        case 'x': {
            if (i + 2 >= encoded.size())
                return std::nullopt;
            const int high = HexDigit(encoded[i + 1]);
            const int low = HexDigit(encoded[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            raw += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default: return std::nullopt;
        }
    }
    return raw;
}

// The bytes the flood, output and rewrite actions write: "abc...z" over and over.
inline std::string FloodPattern(std::size_t Count)
{
    std::string bytes(Count, 'a');
    for (std::size_t i = 0; i < Count; ++i)
        bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

// One log line: every argument encoded and in double quotes, separated by one blank.
inline std::string LogLine(const std::vector<std::string>& args)
{
    std::string line;
    for (const std::string& arg : args) {
        if (!line.empty())
            line += ' ';
        line += '"' + Encode(arg) + '"';
    }
    return line;
}

// The arguments of one log line; nothing when the line is not in that form.
inline std::optional<std::vector<std::string>> ParseLogLine(std::string_view line)
{
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < line.size()) {
        if (!args.empty()) {
            if (line[i] != ' ')
                return std::nullopt;
            ++i;
        }
        if (i >= line.size() || line[i] != '"')
            return std::nullopt;
        const std::size_t end = line.find('"', ++i);
        if (end == std::string_view::npos)
            return std::nullopt;
        std::optional<std::string> arg = Decode(line.substr(i, end - i));
        if (!arg)
            return std::nullopt;
        args.push_back(*arg);
        i = end + 1;
    }
    return args;
}

}  // namespace PlanCodec
