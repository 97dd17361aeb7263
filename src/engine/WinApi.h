#pragma once

#include <cstdint>
#include <string>

#include "platform/keystate.h"

// File and keyboard helpers of the program, on the platform layer.
class WinApi {
public:
    WinApi() = delete;

    static constexpr std::uint16_t VK_CONTROL = KeyState::VK_CONTROL;

    // Size of the first entry matching Path (the literal name first), low 32 bits, signed; 0
    // when nothing matches.
    static int FileSizeOf(const std::string& Path);
    // Creates an empty, new file in Folder named from the first three characters of Prefix, up
    // to four upper-case hex digits and ".TMP", and returns its full name; "" when the folder
    // refuses.
    static std::string MakeTempName(const std::string& Folder, const std::string& Prefix);
    // True when the key is down now or has been seen down since the previous query.
    static bool IsKeyDown(std::uint16_t VirtualKey);
    // Records that the key was seen down (a drop made with Ctrl held gives the window no key
    // event of its own).
    static void NoteKeyDown(std::uint16_t VirtualKey);
};
