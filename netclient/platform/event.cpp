#include "event.h"

#include <chrono>

namespace vlnet {

void Event::Set() {
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        signalled_ = true;
    }
    if (manualReset_) {
        changed_.notify_all();
    } else {
        changed_.notify_one();
    }
}

void Event::Reset() {
    const std::lock_guard<std::mutex> guard(mutex_);
    signalled_ = false;
}

bool Event::Wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto ready = [this] { return signalled_; };
    if (timeoutMs == kWaitForever) {
        changed_.wait(lock, ready);
    } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        return false;
    }
    if (!manualReset_) {
        signalled_ = false;
    }
    return true;
}

bool Event::IsSet() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return signalled_;
}

} // namespace vlnet
