#pragma once

// Failure: nothing here fails.

#include <cstdint>
#include <optional>

namespace Ticks {

// The millisecond tick count: a monotonic clock, taken as unsigned 32 bits, so it wraps
// about every 49.7 days and differences must be taken modulo 2^32.
std::uint32_t GetTickCount();

// Pins the tick count at Tick so a test can stand anywhere on the clock, the wrap included;
// std::nullopt lets the real clock run again.
void SetTickCountForTesting(std::optional<std::uint32_t> Tick);

}  // namespace Ticks
