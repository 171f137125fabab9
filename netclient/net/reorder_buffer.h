// The sequence-number reorder store of the RTP video receiver and of the proprietary UDP stream,
// and the RTP ordering rules built on it. Pure code: the receiver's thread (the only caller) hands in
// each datagram's sequence number and bytes; nothing here locks, allocates per packet or blocks.
#pragma once

#include "platform/page_buffer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vlnet {

// Holds packets that arrived ahead of the expected one, by their 16-bit number. All memory is
// allocated at construction: `slotCount` slots of `slotSize` bytes.
class ReorderBuffer {
public:
    static constexpr size_t kSlotSize = 1280; // the RTP receiver's
    static constexpr size_t kSlotCount = 1024;

    explicit ReorderBuffer(size_t slotSize = kSlotSize, size_t slotCount = kSlotCount);

    // 0 stored (or already held: the duplicate is ignored), -1 longer than a slot (the caller
    // writes the debug line), -2 no free slot.
    int Store(uint16_t seq, const uint8_t *data, size_t length, uint32_t arrivalTick);
    // Removes the packet and returns its bytes, valid until the next Store or Clear; null when
    // the number is not held.
    const uint8_t *Take(uint16_t seq, size_t *length);
    bool Holds(uint16_t seq) const;
    // The arrival tick of the packet that has waited longest (ages counted back from `now`, so
    // the tick counter may wrap); `now` when nothing is held.
    uint32_t OldestArrival(uint32_t now) const;
    void Clear();
    size_t Count() const { return count_; }
    size_t Capacity() const { return slots_.size(); }

private:
    static constexpr uint16_t kNoSlot = 0xffff;
    struct Slot {
        uint32_t arrivalTick = 0;
        uint16_t seq = 0; // while in use
        bool inUse = false;
        size_t length = 0;
        uint8_t *data = nullptr;
    };

    size_t slotSize_;
    PageBuffer<uint8_t> pool_;
    std::vector<Slot> slots_;
    PageBuffer<uint16_t> slotOf_;    // by sequence number
    std::vector<uint16_t> freeList_; // slot numbers not in use
    size_t count_ = 0;
};

// Receives packets in sequence order, and the numbers the device is asked to send again.
class OrderedPacketSink {
public:
    virtual ~OrderedPacketSink() = default;
    // `data` is valid only during the call.
    virtual void OnPacket(uint16_t seq, const uint8_t *data, size_t length) = 0;
    virtual void OnResendRequest(uint16_t seq) = 0;
    // A gap was given up for lost: `count` sequence numbers will not come.
    virtual void OnGivenUp(uint32_t /*count*/) {}
};

// Restores sequence order in front of a depacketiser. Packets up to 4096 bytes in order pass
// straight through; packets ahead wait in the buffer (so at most kSlotSize bytes each). A gap is
// given up when the store is full, or when the packet held longest has waited kGiveUpMs and the
// resend request for the gap has had kResendGraceMs to be answered: standard servers never
// answer, and the maker's devices answer within milliseconds, so their gaps still fill.
class ReorderSequencer {
public:
    static constexpr int kMissLimit = 10;
    static constexpr int kGiveUpSearch = 500;
    static constexpr uint32_t kGiveUpMs = 250;
    static constexpr uint32_t kResendGraceMs = 100;

    // Starts a new run: the next packet is taken as in order.
    void Reset();
    void Push(uint16_t seq, const uint8_t *data, size_t length, uint32_t arrivalTick,
              OrderedPacketSink &sink);
    size_t Held() const { return buffer_.Count(); }

private:
    void Deliver(uint16_t seq, const uint8_t *data, size_t length, OrderedPacketSink &sink);
    void GiveUpGap(OrderedPacketSink &sink);

    ReorderBuffer buffer_;
    uint32_t oldestHeld_ = 0; // arrival of the packet held longest, while any is held
    bool requested_ = false;  // resend requests went out for the present gap ...
    uint32_t requestedAt_ = 0; // ... the last of them at this tick
    uint16_t lastSeq_ = 0;
    bool firstPacket_ = true;
    int missCount_ = 0;
};

} // namespace vlnet
