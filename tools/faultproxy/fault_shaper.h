// The faults a network puts on a stream of datagrams, decided per packet from a seeded generator:
// loss, bursts of loss, reordering, duplication, delay and jitter. Pure code: packets and the
// time go in, packets and the times they fall due come out; the proxy's thread does the I/O. The
// same seed and the same sequence of packets give the same decisions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

namespace faultproxy {

struct FaultSettings {
    double loss = 0;          // each packet lost with this probability
    double burst = 0;         // each packet starts a burst of losses with this probability
    int burstLength = 5;      // a burst loses 2 to burstLength packets
    double reorder = 0;       // each packet is held back with this probability ...
    int reorderDepth = 5;     // ... behind 1 to reorderDepth later packets
    double duplicate = 0;     // each packet sent twice with this probability
    uint32_t delayMs = 0;     // every packet late by this much ...
    uint32_t jitterMs = 0;    // ... plus 0 to jitterMs, the order kept
    uint64_t seed = 1;
};

struct FaultCounts {
    uint64_t in = 0;
    uint64_t out = 0; // duplicates included
    uint64_t lost = 0;
    uint64_t duplicated = 0;
    uint64_t reordered = 0;
};

class FaultShaper {
public:
    // A held-back packet goes out at the latest this long after it came, also when no later
    // packet comes to pass it.
    static constexpr uint64_t kHoldLimitMs = 200;

    explicit FaultShaper(const FaultSettings &settings);

    void Push(uint64_t nowMs, const uint8_t *data, size_t length);
    // The next packet whose time has come, moved into `out`; false when none is due.
    bool Pop(uint64_t nowMs, std::vector<uint8_t> &out);
    // When the next packet falls due, or a held-back one must go; UINT64_MAX when none waits.
    uint64_t NextDueMs() const;
    const FaultCounts &Counts() const { return counts_; }

private:
    struct Held {
        std::vector<uint8_t> bytes;
        int passesLeft; // later packets still to go out before it
        uint64_t deadline;
    };
    struct Due {
        uint64_t at;
        std::vector<uint8_t> bytes;
    };

    double Uniform();
    uint64_t Below(uint64_t n); // 0 to n - 1
    void Schedule(uint64_t nowMs, std::vector<uint8_t> bytes);
    void ReleaseExpired(uint64_t nowMs);

    FaultSettings settings_;
    std::mt19937_64 random_;
    int burstLeft_ = 0;
    std::deque<Held> held_;
    std::deque<Due> queue_; // in order of their times
    uint64_t lastDue_ = 0;
    FaultCounts counts_;
};

} // namespace faultproxy
