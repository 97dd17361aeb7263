#pragma once

// Failure: nothing here fails.

#include <string>

// String routines of the program's platform, on 8-bit strings in the system code page.
namespace Strings {

// The code page that decides the double-byte rules. The system code page here is UTF-8, which
// has none; the East Asian double-byte rules are kept for a Shift-JIS system and for tests.
enum class CodePage { Utf8, ShiftJis };

CodePage SystemCodePage();

// True when Byte starts a two-byte character in CodePage.
bool IsLeadByte(char Byte, CodePage Page);

// Text without leading and trailing characters whose code is at most that of the blank.
std::string Trim(const std::string& Text);

// A menu caption without its hotkey markers: "&" before a character, "&&" for one "&", and on
// a double-byte code page the "(&X)" suffix.
std::string StripHotkey(const std::string& Caption, CodePage Page = SystemCodePage());

}  // namespace Strings
