// The reorder store and the ordering rules in front of the depacketisers: packets ahead of the
// expected one wait and come out in order, the counter wraps, late packets and duplicates are
// dropped, resend requests follow the eleventh packet after a gap, and a full store gives up the
// gap.
#include "net/reorder_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using vlnet::ReorderBuffer;
using vlnet::ReorderSequencer;

// Each packet's bytes carry its own number, so a mix-up of slots shows.
std::vector<uint8_t> PacketFor(uint16_t seq, size_t length = 40) {
    std::vector<uint8_t> packet(length, static_cast<uint8_t>(seq * 7));
    packet[0] = static_cast<uint8_t>(seq >> 8);
    packet[1] = static_cast<uint8_t>(seq);
    return packet;
}

struct Collect : vlnet::OrderedPacketSink {
    std::vector<uint16_t> delivered;
    std::vector<uint16_t> requested;

    void OnPacket(uint16_t seq, const uint8_t *data, size_t length) override {
        EXPECT_EQ(std::vector<uint8_t>(data, data + length), PacketFor(seq, length));
        delivered.push_back(seq);
    }
    void OnResendRequest(uint16_t seq) override { requested.push_back(seq); }
};

void PushAll(ReorderSequencer &sequencer, Collect &sink, const std::vector<uint16_t> &numbers) {
    for (const uint16_t seq : numbers) {
        const std::vector<uint8_t> packet = PacketFor(seq);
        sequencer.Push(seq, packet.data(), packet.size(), 0, sink);
    }
}

TEST(ReorderBuffer, StoresTakesAndIgnoresDuplicates) {
    ReorderBuffer buffer;
    const std::vector<uint8_t> first = PacketFor(5, 1280);
    const std::vector<uint8_t> other = PacketFor(6, 10);
    EXPECT_EQ(buffer.Store(5, first.data(), first.size(), 1), 0);
    EXPECT_EQ(buffer.Store(5, other.data(), other.size(), 2), 0);
    EXPECT_EQ(buffer.Count(), 1U);

    const std::vector<uint8_t> tooLong(1281);
    EXPECT_EQ(buffer.Store(9, tooLong.data(), tooLong.size(), 3), -1);
    EXPECT_FALSE(buffer.Holds(9));

    size_t length = 0;
    EXPECT_EQ(buffer.Take(6, &length), nullptr);
    const uint8_t *data = buffer.Take(5, &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(data, data + length), first);
    EXPECT_EQ(buffer.Count(), 0U);
    EXPECT_EQ(buffer.Take(5, &length), nullptr);
}

TEST(ReorderBuffer, FullStoreRefusesAndClearFreesEverySlot) {
    ReorderBuffer buffer;
    for (uint16_t seq = 0; seq < ReorderBuffer::kSlotCount; ++seq) {
        const std::vector<uint8_t> packet = PacketFor(seq);
        ASSERT_EQ(buffer.Store(seq, packet.data(), packet.size(), 0), 0);
    }
    const std::vector<uint8_t> extra = PacketFor(5000);
    EXPECT_EQ(buffer.Store(5000, extra.data(), extra.size(), 0), -2);
    EXPECT_EQ(buffer.Count(), ReorderBuffer::kSlotCount);

    buffer.Clear();
    EXPECT_EQ(buffer.Count(), 0U);
    EXPECT_FALSE(buffer.Holds(3));
    for (uint16_t seq = 2000; seq < 2000 + ReorderBuffer::kSlotCount; ++seq) {
        const std::vector<uint8_t> packet = PacketFor(seq);
        ASSERT_EQ(buffer.Store(seq, packet.data(), packet.size(), 0), 0);
    }
    size_t length = 0;
    const uint8_t *data = buffer.Take(2500, &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(data, data + length), PacketFor(2500));
}

TEST(ReorderSequencer, DeliversInSequenceOrder) {
    struct Case {
        const char *name;
        std::vector<uint16_t> arrivals;
        std::vector<uint16_t> delivered;
    };
    const std::vector<Case> cases = {
        {"one swapped pair", {10, 12, 11}, {10, 11, 12}},
        {"counter wraps", {65534, 65535, 0, 1}, {65534, 65535, 0, 1}},
        {"swapped across the wrap", {65535, 1, 0, 2}, {65535, 0, 1, 2}},
        {"duplicates of processed packets", {10, 11, 11, 10, 12}, {10, 11, 12}},
        {"duplicate of a held packet", {10, 13, 12, 13, 11}, {10, 11, 12, 13}},
        {"late packet from before the wrap", {65535, 0, 1, 65534, 2}, {65535, 0, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReorderSequencer sequencer;
        Collect sink;
        PushAll(sequencer, sink, c.arrivals);
        EXPECT_EQ(sink.delivered, c.delivered);
        EXPECT_TRUE(sink.requested.empty());
        EXPECT_EQ(sequencer.Held(), 0U);
    }
}

TEST(ReorderSequencer, AsksForMissingNumbersAtTheEleventhPacketAhead) {
    ReorderSequencer sequencer;
    Collect sink;
    // 11 and 12 are lost; 13 to 22 are ten packets ahead.
    PushAll(sequencer, sink, {10, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22});
    EXPECT_TRUE(sink.requested.empty());

    // The eleventh: ten held, so the five numbers 11 to 15 are looked at; 11 and 12 are missing.
    PushAll(sequencer, sink, {23});
    EXPECT_EQ(sink.requested, (std::vector<uint16_t>{11, 12}));

    // The count starts again: ten more ahead ask for nothing, the eleventh asks again over ten
    // numbers (21 held).
    sink.requested.clear();
    PushAll(sequencer, sink, {24, 25, 26, 27, 28, 29, 30, 31, 32, 33});
    EXPECT_TRUE(sink.requested.empty());
    PushAll(sequencer, sink, {34});
    EXPECT_EQ(sink.requested, (std::vector<uint16_t>{11, 12}));

    PushAll(sequencer, sink, {12, 11});
    EXPECT_EQ(sink.delivered.size(), 25U);
    EXPECT_EQ(sink.delivered.back(), 34);
    EXPECT_EQ(sequencer.Held(), 0U);
}

TEST(ReorderSequencer, FullStoreGivesUpTheGap) {
    ReorderSequencer sequencer;
    Collect sink;
    // 11 never comes; when 1024 are held the run carries on from 12.
    std::vector<uint16_t> arrivals = {10};
    for (uint32_t seq = 12; seq < 12 + ReorderBuffer::kSlotCount; ++seq) {
        arrivals.push_back(static_cast<uint16_t>(seq));
    }
    PushAll(sequencer, sink, arrivals);
    ASSERT_EQ(sink.delivered.size(), 1 + ReorderBuffer::kSlotCount);
    EXPECT_EQ(sink.delivered[1], 12);
    EXPECT_EQ(sink.delivered.back(), 12 + ReorderBuffer::kSlotCount - 1);
    EXPECT_EQ(sequencer.Held(), 0U);

    // Nothing held within 500 after the gap: the store is emptied and the next packet starts a
    // new run.
    ReorderSequencer far;
    Collect farSink;
    arrivals = {10};
    for (uint32_t seq = 1000; seq < 1000 + ReorderBuffer::kSlotCount; ++seq) {
        arrivals.push_back(static_cast<uint16_t>(seq));
    }
    PushAll(far, farSink, arrivals);
    EXPECT_EQ(farSink.delivered, (std::vector<uint16_t>{10}));
    EXPECT_EQ(far.Held(), 0U);
    PushAll(far, farSink, {40000, 40001});
    EXPECT_EQ(farSink.delivered, (std::vector<uint16_t>{10, 40000, 40001}));
}

TEST(ReorderSequencer, GapIsGivenUpOnceItHasWaited250MsAndItsResendRequestHad100Ms) {
    struct Arrival {
        uint16_t seq;
        uint32_t tick;
    };
    const auto push = [](ReorderSequencer &sequencer, Collect &sink,
                         const std::vector<Arrival> &arrivals) {
        for (const Arrival &a : arrivals) {
            const std::vector<uint8_t> packet = PacketFor(a.seq);
            sequencer.Push(a.seq, packet.data(), packet.size(), a.tick, sink);
        }
    };
    const auto range = [](uint16_t from, uint16_t to, uint32_t tick) {
        std::vector<Arrival> arrivals;
        for (uint16_t seq = from; seq <= to; ++seq) {
            arrivals.push_back({seq, tick});
        }
        return arrivals;
    };
    const auto numbers = [](uint16_t from, uint16_t to) {
        std::vector<uint16_t> out;
        for (uint16_t seq = from; seq <= to; ++seq) {
            out.push_back(seq);
        }
        return out;
    };

    // A fast stream; the tick counter wraps during the wait, as it does every 49 days.
    const uint32_t t0 = 0xFFFFFF00U;
    ReorderSequencer fast;
    Collect sink;
    push(fast, sink, {{10, t0}});
    push(fast, sink, range(12, 22, t0 + 1)); // the eleventh ahead asks for 11
    EXPECT_EQ(sink.requested, (std::vector<uint16_t>{11}));
    push(fast, sink, {{26, t0 + 200}, {23, t0 + 250}});
    EXPECT_EQ(sink.delivered, (std::vector<uint16_t>{10}));
    // 12 has waited 250 ms and the request 250: 11 is given up.
    push(fast, sink, {{24, t0 + 251}});
    std::vector<uint16_t> expected = {10};
    const auto more = numbers(12, 24);
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(sink.delivered, expected);
    EXPECT_EQ(fast.Held(), 1U);
    // The gap before 26 waits from 26's own arrival, and for its own request.
    push(fast, sink, range(27, 37, t0 + 300));
    push(fast, sink, {{38, t0 + 449}});
    EXPECT_EQ(sink.delivered.back(), 24);
    push(fast, sink, {{39, t0 + 450}});
    EXPECT_EQ(sink.delivered.back(), 39);
    EXPECT_EQ(fast.Held(), 0U);

    // A slow stream: no gap is given up before its resend request has gone out, and had 100 ms
    // to be answered.
    ReorderSequencer slow;
    Collect slowSink;
    push(slow, slowSink, {{10, 0}});
    for (uint16_t seq = 12; seq <= 21; ++seq) {
        push(slow, slowSink, {{seq, static_cast<uint32_t>(seq) * 40}});
    }
    push(slow, slowSink, {{22, 900}}); // the request goes now, 420 ms after 12 came
    EXPECT_EQ(slowSink.requested, (std::vector<uint16_t>{11}));
    push(slow, slowSink, {{23, 999}});
    EXPECT_EQ(slowSink.delivered, (std::vector<uint16_t>{10}));
    push(slow, slowSink, {{24, 1000}});
    EXPECT_EQ(slowSink.delivered.size(), 14U);

    // A gap filled in time: the next gap's wait starts anew.
    ReorderSequencer filled;
    Collect filledSink;
    push(filled, filledSink, {{1, 0}});
    push(filled, filledSink, range(3, 13, 10));
    push(filled, filledSink, {{2, 200}});
    push(filled, filledSink, range(15, 25, 240));
    push(filled, filledSink, {{26, 480}, {14, 485}});
    EXPECT_EQ(filledSink.delivered, numbers(1, 26));
}

} // namespace
