// Millisecond ticks and sleeping.
// Any thread may call these. The tick source can be replaced so that tests drive time by hand.
#pragma once

#include <cstdint>
#include <ctime>

namespace vlnet {

using TickSource = uint32_t (*)();

// Milliseconds of a monotonic clock as 32 bits; wraps after about 49 days like the Windows tick.
uint32_t GetTickCountMs();

// Replaces the clock behind GetTickCountMs; nullptr restores the real one.
void SetTickSource(TickSource source);

void SleepMs(uint32_t ms);

using WallClock = std::time_t (*)();

// Seconds since the epoch, for the time of day in log lines; replaceable like the tick source.
std::time_t WallClockNow();
void SetWallClock(WallClock clock);

// Elapsed time between two tick values, tolerant of wrap-around in either direction.
inline uint32_t TickDistance(uint32_t now, uint32_t start) {
    const auto diff = static_cast<int32_t>(now - start);
    return diff < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(diff)) : static_cast<uint32_t>(diff);
}

} // namespace vlnet
