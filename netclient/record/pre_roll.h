// The stream's last seconds, kept in memory so that an event recording can begin before its
// event: whole records (video frames and voice frames, as the recorder writes them) from the
// newest index point at least the span old, so that the recording starts at a key frame that
// covers the span. Pure: the recorder feeds it and guards it.
#pragma once

#include "record_format.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace vlnet::record {

class PreRoll {
public:
    // More than this is a stream far larger than a camera's: whole key-frame intervals go first.
    static constexpr size_t kMaxBytes = 32U << 20U;

    struct Held {
        RecordFrameHeader header; // as it will be written (its payload length filled in)
        bool indexPoint = false;
        uint32_t arrival = 0; // tick
        std::vector<uint8_t> bytes;
    };

    explicit PreRoll(size_t maxBytes = kMaxBytes) : maxBytes_(maxBytes) {}

    // 0 turns it off and drops what is held.
    void SetSpanMs(uint32_t ms);
    uint32_t SpanMs() const { return spanMs_; }

    // A record as the recorder writes it; `bytes` is its prefix and payload joined. Nothing is
    // kept before the first index point.
    void Add(const RecordFrameHeader &header, bool indexPoint, uint32_t now,
             std::span<const uint8_t> prefix, std::span<const uint8_t> payload);
    // From an index point on, oldest first; empty while no index point is held.
    const std::deque<Held> &Records() const { return held_; }
    size_t Bytes() const { return bytes_; }

private:
    void DropToNextIndexPoint();
    void Trim(uint32_t now);

    size_t maxBytes_;
    uint32_t spanMs_ = 0;
    std::deque<Held> held_;
    std::deque<uint32_t> indexArrivals_; // of the held index points, oldest first
    size_t bytes_ = 0;
};

} // namespace vlnet::record
