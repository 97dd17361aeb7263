#pragma once

// Failure: nothing here fails; without an application object no key is seen down but the
// ones noted.

#include <cstdint>

// Which keys are down now or were seen down since they were last asked about. A drag from a
// file manager gives our windows no key events, so the drop receiver reports Ctrl itself.
namespace KeyState {

constexpr std::uint16_t VK_CONTROL = 0x11;

// Starts watching the application's key presses (done by itself when the application object
// is created; calling it again does nothing).
void Watch();

// Records that the key was seen down.
void NoteDown(std::uint16_t VirtualKey);

// True when the key is down now or was seen down since the previous query; the query forgets
// what was seen.
bool TakeDown(std::uint16_t VirtualKey);

}  // namespace KeyState
