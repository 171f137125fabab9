/*
 * Puts packets back into sequence order: those that arrive in turn go straight to the sink, and
 * those ahead of a gap are copied into a fixed pool of slots until the gap closes or is given up.
 * The sequencer decides when to ask for a resend and when to stop waiting, by packet counts and
 * arrival ticks; there is no timer, so this happens only inside Push(). Sequence numbers are 16
 * bits and wrap, so they are compared by cast differences.
 */
#include "net/reorder_buffer.h"

#include <algorithm>
#include <cstring>

namespace vlnet {

// The slots point into one block allocated here, and the map has an entry for each 16-bit sequence
// number, so lookups need no search.
ReorderBuffer::ReorderBuffer(size_t slotSize, size_t slotCount)
    : slotSize_(slotSize), pool_(slotSize * slotCount), slots_(slotCount),
      slotOf_(65536, kNoSlot) {
    freeList_.reserve(slotCount);
    for (size_t i = 0; i < slotCount; ++i) {
        slots_[i].data = pool_.data() + i * slotSize;
    }
    Clear();
}

int ReorderBuffer::Store(uint16_t seq, const uint8_t *data, size_t length, uint32_t arrivalTick) {
    if (length > slotSize_) {
        return -1;
    }
    // A duplicate counts as success, even with no slot free, and the first copy is kept.
    if (slotOf_[seq] != kNoSlot) {
        return 0;
    }
    if (freeList_.empty()) {
        return -2;
    }
    const uint16_t index = freeList_.back();
    freeList_.pop_back();
    Slot &slot = slots_[index];
    if (length > 0) {
        std::memcpy(slot.data, data, length);
    }
    slot.length = length;
    slot.arrivalTick = arrivalTick;
    slot.seq = seq;
    slot.inUse = true;
    slotOf_[seq] = index;
    ++count_;
    return 0;
}

const uint8_t *ReorderBuffer::Take(uint16_t seq, size_t *length) {
    const uint16_t index = slotOf_[seq];
    if (index == kNoSlot) {
        return nullptr;
    }
    slotOf_[seq] = kNoSlot;
    Slot &slot = slots_[index];
    slot.inUse = false;
    // The slot is free again before the caller has read it. The returned bytes last only until the
    // next Store(), which would take this very slot first.
    freeList_.push_back(index);
    --count_;
    *length = slot.length;
    return slot.data;
}

bool ReorderBuffer::Holds(uint16_t seq) const {
    return slotOf_[seq] != kNoSlot;
}

uint32_t ReorderBuffer::OldestArrival(uint32_t now) const {
    uint32_t oldest = now;
    for (const Slot &slot : slots_) {
        // Ages are compared, not ticks, so a wrap of the tick counter does no harm: at now = 5, a
        // packet from 0xFFFFFFFB is 10 old.
        if (slot.inUse && now - slot.arrivalTick > now - oldest) {
            oldest = slot.arrivalTick;
        }
    }
    return oldest;
}

void ReorderBuffer::Clear() {
    // Only the numbers of the slots in use are marked: a run restarts often, and the map is
    // large.
    for (Slot &slot : slots_) {
        if (slot.inUse) {
            slotOf_[slot.seq] = kNoSlot;
            slot.inUse = false;
        }
    }
    freeList_.clear();
    // Lowest slot on top, so the first free slot is taken first.
    for (size_t i = slots_.size(); i > 0; --i) {
        freeList_.push_back(static_cast<uint16_t>(i - 1));
    }
    count_ = 0;
}

void ReorderSequencer::Reset() {
    buffer_.Clear();
    // lastSeq_ needs no reset, because the next Push() sets it from its own packet.
    firstPacket_ = true;
    missCount_ = 0;
    requested_ = false;
}

void ReorderSequencer::Push(uint16_t seq, const uint8_t *data, size_t length, uint32_t arrivalTick,
                            OrderedPacketSink &sink) {
    if (firstPacket_) {
        firstPacket_ = false;
        lastSeq_ = static_cast<uint16_t>(seq - 1);
    }
    const auto expected = static_cast<uint16_t>(lastSeq_ + 1);
    if (seq == expected) {
        const size_t held = buffer_.Count();
        Deliver(seq, data, length, sink);
        // A changed count means the packet closed a gap and released held ones; any still held lie
        // behind another gap.
        if (buffer_.Count() != held && buffer_.Count() > 0) {
            oldestHeld_ = buffer_.OldestArrival(arrivalTick); // a later gap waits from its own start
        }
        return;
    }
    // Serial-number comparison, so a late packet from before a wrap of the counter is still
    // seen as late.
    if (static_cast<uint16_t>(lastSeq_ - seq) < 32767) {
        return;
    }
    if (++missCount_ > kMissLimit) {
        // The search covers half as many numbers as there are packets held: with 100 expected and
        // 10 held, those of 100 to 104 not in the buffer are requested.
        const size_t n = buffer_.Count() / 2;
        for (size_t i = 0; i < n; ++i) {
            const auto wanted = static_cast<uint16_t>(expected + i);
            if (!buffer_.Holds(wanted)) {
                sink.OnResendRequest(wanted);
            }
        }
        missCount_ = 0;
        requested_ = true;
        requestedAt_ = arrivalTick;
    }
    if (buffer_.Count() == 0) {
        oldestHeld_ = arrivalTick;
    }
    buffer_.Store(seq, data, length, arrivalTick);
    // Time alone does not end the wait: a resend must have been requested and given its grace
    // period. A full buffer ends it at once, which frees at least one slot.
    const bool waitedEnough = requested_ && arrivalTick - oldestHeld_ >= kGiveUpMs &&
                              arrivalTick - requestedAt_ >= kResendGraceMs;
    if (buffer_.Count() < ReorderBuffer::kSlotCount && !waitedEnough) {
        return;
    }
    GiveUpGap(sink);
    if (buffer_.Count() > 0) {
        oldestHeld_ = buffer_.OldestArrival(arrivalTick);
    }
}

void ReorderSequencer::GiveUpGap(OrderedPacketSink &sink) {
    // The gap will not be filled: carry on from the first packet held after it.
    missCount_ = 0;
    // Starts at 2 because lastSeq_ + 1 is the missing packet itself. With lastSeq_ 10 and 13 the
    // first one held, i is 3 and 2 packets are reported as given up.
    for (int i = 2; i < 2 + kGiveUpSearch; ++i) {
        const auto next = static_cast<uint16_t>(lastSeq_ + i);
        size_t heldLength = 0;
        const uint8_t *held = buffer_.Take(next, &heldLength);
        if (held != nullptr) {
            sink.OnGivenUp(static_cast<uint32_t>(i - 1));
            Deliver(next, held, heldLength, sink);
            return;
        }
    }
    // Nothing was held within the search range, so the held packets are dropped and the next one
    // to arrive starts a new run.
    Reset();
}

void ReorderSequencer::Deliver(uint16_t seq, const uint8_t *data, size_t length,
                               OrderedPacketSink &sink) {
    lastSeq_ = seq;
    requested_ = false; // a later gap is a new one
    // `data` may lie in a slot already freed by Take(), so the sink must use or copy it during the
    // call and must not push another packet from there.
    sink.OnPacket(seq, data, length);
    for (;;) {
        const auto next = static_cast<uint16_t>(lastSeq_ + 1);
        size_t heldLength = 0;
        const uint8_t *held = buffer_.Take(next, &heldLength);
        if (held == nullptr) {
            break;
        }
        lastSeq_ = next;
        sink.OnPacket(next, held, heldLength);
    }
}

} // namespace vlnet
