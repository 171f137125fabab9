#include "pre_roll.h"

#include "platform/ticks.h"

namespace vlnet::record {

void PreRoll::SetSpanMs(uint32_t ms) {
    spanMs_ = ms;
    if (ms == 0) {
        held_.clear();
        indexArrivals_.clear();
        bytes_ = 0;
    }
}

void PreRoll::Add(const RecordFrameHeader &header, bool indexPoint, uint32_t now,
                  std::span<const uint8_t> prefix, std::span<const uint8_t> payload) {
    if (spanMs_ == 0 || (held_.empty() && !indexPoint)) {
        return;
    }
    Held record{header, indexPoint, now, {}};
    record.bytes.reserve(prefix.size() + payload.size());
    record.bytes.insert(record.bytes.end(), prefix.begin(), prefix.end());
    record.bytes.insert(record.bytes.end(), payload.begin(), payload.end());
    bytes_ += record.bytes.size();
    if (indexPoint) {
        indexArrivals_.push_back(now);
    }
    held_.push_back(std::move(record));
    Trim(now);
}

// Drops the front index point's records: the held records then begin at the next one, or
// nothing is held when there is none.
void PreRoll::DropToNextIndexPoint() {
    indexArrivals_.pop_front();
    do {
        bytes_ -= held_.front().bytes.size();
        held_.pop_front();
    } while (!held_.empty() && !held_.front().indexPoint);
}

void PreRoll::Trim(uint32_t now) {
    // The front index point is the newest at least the span old: a later one that is too takes
    // its place.
    while (indexArrivals_.size() >= 2 && TickDistance(now, indexArrivals_[1]) >= spanMs_) {
        DropToNextIndexPoint();
    }
    while (!held_.empty() && bytes_ > maxBytes_) {
        DropToNextIndexPoint();
    }
}

} // namespace vlnet::record
