#include "platform/strings.h"

namespace Strings {

CodePage SystemCodePage()
{
    return CodePage::Utf8;  // a Linux desktop's code page; nothing here runs on another one
}

namespace {

bool IsDoubleByte(CodePage Page)
{
    return Page == CodePage::ShiftJis;
}

}  // namespace

bool IsLeadByte(char Byte, CodePage Page)
{
    const auto code = static_cast<unsigned char>(Byte);
    return IsDoubleByte(Page) && ((code >= 0x81 && code <= 0x9F) || (code >= 0xE0 && code <= 0xFC));
}

namespace {

bool IsTrimmed(char c)
{
    return static_cast<unsigned char>(c) <= ' ';
}

// "(&X)" with its "&" at Position: the form the East Asian menus append to a caption.
bool IsBracketedHotkey(const std::string& Text, std::size_t Position, CodePage Page)
{
    return IsDoubleByte(Page) && Position > 0 && Position + 2 < Text.size() && Text[Position - 1] == '(' &&
           Text[Position + 2] == ')';
}

}  // namespace

std::string Trim(const std::string& Text)
{
    std::size_t first = 0;
    std::size_t last = Text.size();
    while (first < last && IsTrimmed(Text[first]))
        ++first;
    while (last > first && IsTrimmed(Text[last - 1]))
        --last;
    return Text.substr(first, last - first);
}

// Deleting shifts the rest left; whatever moves into the scanned position is passed over, so
// "&&" keeps one "&" and the two characters after a removed "(&X)" are not examined.
std::string StripHotkey(const std::string& Caption, CodePage Page)
{
    std::string text = Caption;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsLeadByte(text[i], Page))
            ++i;
        else if (text[i] == '&' && IsBracketedHotkey(text, i, Page))
            text.erase(i - 1, 4);
        else if (text[i] == '&')
            text.erase(i, 1);
    }
    return text;
}

}  // namespace Strings
