/*
 * Table-driven tests of the Strings helpers: Trim, the Shift-JIS lead-byte ranges, the system code
 * page and hotkey stripping. Each hotkey caption is checked under both Shift-JIS and UTF-8, so the
 * two rule sets can be compared row by row.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/strings.h"

namespace {

using Strings::CodePage;

TEST(Trim, RemovesEveryCodeUpToTheBlankAtBothEndsOnly)
{
    // The explicit length 6 in the fourth case keeps the leading NUL, where a plain literal would
    // end. That NUL, 0x1f and 0x01 are trimmed as codes up to the blank, while a CR LF between
    // words stays.
    const std::pair<std::string, std::string> cases[] = {
        {"  word\r\n", "word"}, {"", ""},
        {" \t\r\n ", ""},       {std::string("\0a b\x1f\x01", 6), "a b"},
        {"a\r\nb", "a\r\nb"},   {"\xa0x\xff", "\xa0x\xff"},  // bytes above 0x7f are characters, not blanks
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Strings::Trim(text), expected) << "text [" << text << "]";
}

TEST(IsLeadByte, ShiftJisRangesOnlyAndNoneOnUtf8)
{
    // The cases sit on each edge of the two lead-byte ranges, 0x81–0x9f and 0xe0–0xfc, so an
    // off-by-one at either end fails. Under UTF-8 no byte is a lead byte.
    const std::pair<unsigned char, bool> cases[] = {{0x41, false}, {0x80, false}, {0x81, true}, {0x9f, true},
                                                    {0xa0, false}, {0xdf, false}, {0xe0, true}, {0xfc, true},
                                                    {0xfd, false}, {0xff, false}};
    for (const auto& [byte, lead] : cases) {
        EXPECT_EQ(Strings::IsLeadByte(static_cast<char>(byte), CodePage::ShiftJis), lead) << int(byte);
        EXPECT_FALSE(Strings::IsLeadByte(static_cast<char>(byte), CodePage::Utf8)) << int(byte);
    }
}

TEST(SystemCodePage, IsUtf8SoTheDoubleByteRulesAreOff)
{
    EXPECT_EQ(Strings::SystemCodePage(), CodePage::Utf8);
    // Without a code page, StripHotkey follows the system's, so this matches the Utf8 column
    // below, where "(&U)" keeps its parentheses.
    EXPECT_EQ(Strings::StripHotkey("upx(&U)"), "upx(U)");
}

struct HotkeyCase {
    std::string Caption;
    std::string OnShiftJis;
    std::string OnUtf8;
};

// Traced on Shift-JIS, "(&U)&x&y" gives "&xy": the "(&U)" group is removed and the next two
// characters "&x" are copied unexamined. Only the last "&" is then dropped as a marker.
TEST(StripHotkey, RemovesMarkersByTheCodePagesRules)
{
    // clang-format off
    const HotkeyCase cases[] = {
        {"&./upx124w/upx", "./upx124w/upx", "./upx124w/upx"},
        {"R&&D", "R&D", "R&D"},
        {"&&&a", "&a", "&a"},
        {"abc&", "abc", "abc"},
        {"plain", "plain", "plain"},
        {"upx(&U)", "upx", "upx(U)"},
        {"upx(&U)...", "upx...", "upx(U)..."},
        {"\x83\x41(&U)", "\x83\x41", "\x83\x41(U)"},
        // The two characters after a removed "(&X)" are passed over.
        {"(&U)&x&y", "&xy", "(U)xy"},
        {"(&)", "()", "()"},
        // An "&" that is the second byte of a double-byte character is no marker.
        {"\x82&a", "\x82&a", "\x82" "a"},
        {"\x82&&b", "\x82&b", "\x82&b"},
        {"end\x82", "end\x82", "end\x82"},
    };
    // clang-format on
    for (const HotkeyCase& c : cases) {
        // With Shift-JIS, 0x82 falls in 0x81–0x9f and so is a lead byte, which makes the "&" after
        // it a trail byte that is kept. UTF-8 has no lead bytes, so that "&" is a marker there.
        EXPECT_EQ(Strings::StripHotkey(c.Caption, CodePage::ShiftJis), c.OnShiftJis) << c.Caption;
        EXPECT_EQ(Strings::StripHotkey(c.Caption, CodePage::Utf8), c.OnUtf8) << c.Caption;
    }
}

}  // namespace
