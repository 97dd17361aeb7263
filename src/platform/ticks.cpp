/*
 * Gives the steady clock's milliseconds cut to 32 bits, or a value a test has pinned.
 */
#include "platform/ticks.h"

#include <chrono>

namespace {

std::optional<std::uint32_t>& PinnedTick()
{
    static std::optional<std::uint32_t> tick;
    return tick;
}

}  // namespace

namespace Ticks {

std::uint32_t GetTickCount()
{
    if (PinnedTick())
        return *PinnedTick();
    const auto sinceBoot = std::chrono::steady_clock::now().time_since_epoch();
    // The unsigned cast keeps the low 32 bits, which is where the wrap comes from.
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceBoot).count());
}

void SetTickCountForTesting(std::optional<std::uint32_t> Tick)
{
    PinnedTick() = Tick;
}

}  // namespace Ticks
