/*
 * Reads time through two replaceable function pointers, one for millisecond ticks and one for
 * wall-clock seconds. Both are atomics that start at the real clocks, so a setter may swap one
 * while other threads read it. SleepMs waits in real time whichever source is set.
 */
#include "ticks.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace vlnet {
namespace {

uint32_t SteadyTicks() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Keeps the low 32 bits, so 4294967296 ms reads as 0 and ticks have to be compared by their
    // difference.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::atomic<TickSource> tickSource{&SteadyTicks};

std::time_t SystemTime() { return std::time(nullptr); }

std::atomic<WallClock> wallClock{&SystemTime};

} // namespace

uint32_t GetTickCountMs() { return tickSource.load(std::memory_order_acquire)(); }

void SetTickSource(TickSource source) {
    tickSource.store(source != nullptr ? source : &SteadyTicks, std::memory_order_release);
}

std::time_t WallClockNow() { return wallClock.load(std::memory_order_acquire)(); }

void SetWallClock(WallClock clock) {
    wallClock.store(clock != nullptr ? clock : &SystemTime, std::memory_order_release);
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace vlnet
