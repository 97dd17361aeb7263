// The settings file's reader and writer on any bytes. Besides crashes, hangs and sanitizer
// reports it catches a write that does not read back, and one that disturbs another value.
//
// Input: five bytes choosing a section, a key, a second section, a second key and a value from
// the tables below, then the file's text.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/inifile.h"

namespace {

constexpr std::string_view Sections[] = {"MainForm", "mainform", "MenuPath", "TrkLevel", "A", "a", ""};
constexpr std::string_view Keys[] = {"Left", "LEFT", "Top", "Caption", "Position", "Checked", "B", ""};
// Values that read back as written: no blanks at their ends, no enclosing quotes, no line ends.
constexpr std::string_view Values[] = {"366", "", "./upx124w/upx", "-5", "0x20", "a=b", "'x"};

template <std::size_t N>
std::string_view Pick(const std::string_view (&Table)[N], std::uint8_t Choice)
{
    return Table[Choice % N];
}

// The tables hold ASCII letters only, and the C locale lowers just those.
bool SameName(std::string_view First, std::string_view Second)
{
    return std::equal(First.begin(), First.end(), Second.begin(), Second.end(), [](char One, char Other) {
        return std::tolower(static_cast<unsigned char>(One)) == std::tolower(static_cast<unsigned char>(Other));
    });
}

using FuzzCheck::Require;

void CheckInteger(std::string_view Text)
{
    if (const std::optional<int> value = IniText::ParseInteger(Text))
        Require(IniText::ParseInteger(std::to_string(*value)) == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size < 5)
        return 0;
    const std::string_view section = Pick(Sections, Data[0]);
    const std::string_view key = Pick(Keys, Data[1]);
    const std::string_view otherSection = Pick(Sections, Data[2]);
    const std::string_view otherKey = Pick(Keys, Data[3]);
    const std::string_view value = Pick(Values, Data[4]);
    const std::string_view text(reinterpret_cast<const char*>(Data + 5), Size - 5);

    const std::optional<std::string> before = IniText::ReadValue(text, section, key);
    if (before)
        CheckInteger(*before);
    const std::optional<std::string> otherBefore = IniText::ReadValue(text, section, otherKey);
    const std::optional<std::string> elsewhereBefore = IniText::ReadValue(text, otherSection, key);

    const std::string written = IniText::WriteValue(text, section, key, value);
    Require(IniText::ReadValue(written, section, key) == std::string(value));
    if (!SameName(otherKey, key))
        Require(IniText::ReadValue(written, section, otherKey) == otherBefore);
    if (!SameName(otherSection, section))
        Require(IniText::ReadValue(written, otherSection, key) == elsewhereBefore);
    return 0;
}
