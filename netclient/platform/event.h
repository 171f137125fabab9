// A Windows-style event: manual reset (stays signalled until Reset) or automatic reset
// (one successful Wait consumes the signal). Safe to use from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vlnet {

inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

class Event {
public:
    Event(bool manualReset, bool initiallySignalled)
        : manualReset_(manualReset), signalled_(initiallySignalled) {}
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;

    void Set();
    void Reset();
    // True when the event was signalled within timeoutMs (kWaitForever: no limit).
    bool Wait(uint32_t timeoutMs);
    bool IsSet() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    const bool manualReset_;
    bool signalled_; // guarded by mutex_
};

} // namespace vlnet
