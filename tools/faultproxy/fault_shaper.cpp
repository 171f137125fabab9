/*
 * Turns arriving packets into a queue of packets with due times. Push drops a packet, holds it
 * back or schedules it, and Pop hands out what is due. Held packets enter the queue once enough
 * others have passed or their deadline comes, which both Push and Pop check first. Times passed in
 * must not run backwards, since both deques are read from the front as earliest first.
 */
#include "fault_shaper.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace faultproxy {

FaultShaper::FaultShaper(const FaultSettings &settings)
    : settings_(settings), random_(settings.seed) {}

// The result is at least 0 and below 1, so with the strict comparisons in use a rate of 0 never
// strikes and a rate of 1 always does.
double FaultShaper::Uniform() {
    // 53 random bits as a fraction: the same on every platform, unlike the library's
    // distributions.
    return static_cast<double>(random_() >> 11) * 0x1.0p-53;
}

uint64_t FaultShaper::Below(uint64_t n) { return n <= 1 ? 0 : random_() % n; }

void FaultShaper::Push(uint64_t nowMs, const uint8_t *data, size_t length) {
    ++counts_.in;
    ReleaseExpired(nowMs);
    // Every decision draws its number whatever came before, so one setting does not shift the
    // random sequence of another.
    const double burstDraw = Uniform();
    const double lossDraw = Uniform();
    const double reorderDraw = Uniform();
    if (burstLeft_ > 0) {
        --burstLeft_;
        ++counts_.lost;
        return;
    }
    if (burstDraw < settings_.burst) {
        const int longest = std::max(settings_.burstLength, 2);
        // This packet is the burst's first loss. With burstLength 5, Below(4) gives 0 to 3, so 1
        // to 4 more follow.
        burstLeft_ = 1 + static_cast<int>(Below(static_cast<uint64_t>(longest - 1)));
        ++counts_.lost;
        return;
    }
    if (lossDraw < settings_.loss) {
        ++counts_.lost;
        return;
    }
    std::vector<uint8_t> bytes(data, data + length);
    if (reorderDraw < settings_.reorder && settings_.reorderDepth > 0) {
        ++counts_.reordered;
        held_.push_back({std::move(bytes),
                         1 + static_cast<int>(Below(static_cast<uint64_t>(settings_.reorderDepth))),
                         nowMs + kHoldLimitMs});
        return;
    }
    Schedule(nowMs, std::move(bytes));
    // The packet has passed those held back: each goes once enough have passed it.
    for (auto it = held_.begin(); it != held_.end();) {
        // Lost or newly held packets returned earlier, so they do not count as passing.
        if (--it->passesLeft <= 0) {
            Schedule(nowMs, std::move(it->bytes));
            it = held_.erase(it);
        } else {
            ++it;
        }
    }
}

void FaultShaper::Schedule(uint64_t nowMs, std::vector<uint8_t> bytes) {
    const uint64_t jitter = settings_.jitterMs > 0 ? Below(uint64_t{settings_.jitterMs} + 1) : 0;
    // Never earlier than the packet before: if one is due at 1080 and the next works out at 1060,
    // it also gets 1080.
    const uint64_t at = std::max(nowMs + settings_.delayMs + jitter, lastDue_);
    lastDue_ = at;
    if (Uniform() < settings_.duplicate) {
        ++counts_.duplicated;
        queue_.push_back({at, bytes});
    }
    queue_.push_back({at, std::move(bytes)});
}

void FaultShaper::ReleaseExpired(uint64_t nowMs) {
    while (!held_.empty() && held_.front().deadline <= nowMs) {
        Schedule(nowMs, std::move(held_.front().bytes));
        held_.pop_front();
    }
}

bool FaultShaper::Pop(uint64_t nowMs, std::vector<uint8_t> &out) {
    ReleaseExpired(nowMs);
    if (queue_.empty() || queue_.front().at > nowMs) {
        return false;
    }
    out = std::move(queue_.front().bytes);
    queue_.pop_front();
    ++counts_.out;
    return true;
}

uint64_t FaultShaper::NextDueMs() const {
    uint64_t next = std::numeric_limits<uint64_t>::max();
    if (!queue_.empty()) {
        next = queue_.front().at;
    }
    if (!held_.empty()) {
        next = std::min(next, held_.front().deadline);
    }
    return next;
}

} // namespace faultproxy
