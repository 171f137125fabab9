// The proprietary UDP stream's datagram checks and sequencing, without a socket: which datagrams
// start a stream, the order they come out in, what is dropped and with which text.
#include "net/udp_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vlnet::UdpDatagramHeader;
using vlnet::UdpStreamSequencer;

constexpr uint8_t kKey = vlnet::kUdpKeyFrame;
constexpr uint8_t kOther = 2;

std::vector<uint8_t> Datagram(uint32_t streamId, uint32_t number, uint8_t frameType,
                              size_t payload = 20) {
    UdpDatagramHeader header;
    header.streamId = streamId;
    header.number = number;
    header.frameType = frameType;
    header.videoCodec = 96;
    header.width = 352;
    header.height = 288;
    header.frameRate = 25;
    header.bitRate = 1 << 20;
    header.payloadLength = static_cast<uint32_t>(payload);
    std::vector<uint8_t> bytes(vlnet::kUdpHeaderSize + payload, static_cast<uint8_t>(number));
    vlnet::WriteUdpHeader(header, bytes.data());
    return bytes;
}

// Writes what the sequencer decided as text: "start 1:4" (stream 1 began at 4), "4" (datagram 4
// passed on), or the drop text.
class Trace final : public vlnet::UdpStreamSink {
public:
    bool OnStreamStart(const UdpDatagramHeader &header) override {
        events.push_back("start " + std::to_string(header.streamId) + ":" +
                         std::to_string(header.number));
        return accept;
    }
    void OnDatagram(const UdpDatagramHeader &header, const uint8_t *payload,
                    size_t length) override {
        // The payload handed on is the datagram's own, whether it waited or not.
        EXPECT_EQ(length, header.payloadLength);
        EXPECT_EQ(payload[0], static_cast<uint8_t>(header.number));
        events.push_back(std::to_string(header.number));
    }
    void OnDropped(const char *why) override { events.emplace_back(why); }

    std::vector<std::string> events;
    bool accept = true;
};

class Sequencer : public ::testing::Test {
protected:
    void Push(uint32_t streamId, uint32_t number, uint8_t frameType = kOther) {
        const auto bytes = Datagram(streamId, number, frameType);
        sequencer.Push(bytes.data(), bytes.size(), trace);
    }
    std::vector<std::string> Take() { return std::exchange(trace.events, {}); }

    UdpStreamSequencer sequencer;
    Trace trace;
};

using Events = std::vector<std::string>;

TEST_F(Sequencer, NothingPassesBeforeTheFirstKeyDatagram) {
    Push(1, 1);
    Push(1, 2);
    EXPECT_EQ(Take(), Events{});
    Push(1, 3, kKey);
    Push(1, 4);
    EXPECT_EQ(Take(), (Events{"start 1:3", "3", "4"}));
}

TEST_F(Sequencer, LaterDatagramsWaitForTheGapAndLateOnesAreDropped) {
    Push(1, 4, kKey);
    Push(1, 5);
    Push(1, 7);
    EXPECT_EQ(Take(), (Events{"start 1:4", "4", "5"}));
    EXPECT_EQ(sequencer.Held(), 1u);
    Push(1, 6);
    EXPECT_EQ(Take(), (Events{"6", "7"}));
    EXPECT_EQ(sequencer.Held(), 0u);
    // Repeated and late datagrams, and one twice while held.
    Push(1, 7);
    Push(1, 3);
    Push(1, 10);
    Push(1, 10);
    Push(1, 9);
    Push(1, 8);
    EXPECT_EQ(Take(), (Events{"8", "9", "10"}));
}

TEST_F(Sequencer, NumbersGoOnAcrossTheirWrap) {
    Push(1, 0xFFFFFFFEU, kKey);
    Push(1, 0);
    Push(1, 0xFFFFFFFFU);
    Push(1, 1);
    EXPECT_EQ(Take(), (Events{"start 1:4294967294", "4294967294", "4294967295", "0", "1"}));
}

TEST_F(Sequencer, ANewStreamIdentifierStartsOnlyAtAKeyDatagram) {
    Push(1, 1, kKey);
    Push(1, 2);
    Push(1, 4); // held: the new stream drops it
    Take();
    Push(2, 3);
    EXPECT_EQ(Take(), Events{});
    Push(2, 5, kKey);
    Push(2, 6);
    EXPECT_EQ(Take(), (Events{"start 2:5", "5", "6"}));
    EXPECT_EQ(sequencer.Held(), 0u);
    Push(1, 7); // the old stream's datagrams are not the stream's any more
    EXPECT_EQ(Take(), Events{});
}

TEST_F(Sequencer, AStartTheSinkRefusesIsDroppedAndTheNextKeyIsTried) {
    trace.accept = false;
    Push(1, 1, kKey);
    Push(1, 2);
    EXPECT_EQ(Take(), Events{"start 1:1"});
    trace.accept = true;
    Push(1, 3, kKey);
    EXPECT_EQ(Take(), (Events{"start 1:3", "3"}));
}

// When half of the reorder slots are taken the gap is given up: nothing more passes until a
// key datagram starts the stream again.
TEST_F(Sequencer, HalfFullBufferWaitsForTheNextKey) {
    Push(1, 1, kKey);
    Take();
    for (uint32_t n = 3; n < 3 + UdpStreamSequencer::kGiveUpHeld; ++n) {
        Push(1, n);
    }
    EXPECT_EQ(Take(), Events{});
    EXPECT_EQ(sequencer.GivenUp(), 1u);
    Push(1, 2); // the gap is filled too late
    Push(1, 200);
    EXPECT_EQ(Take(), Events{});
    Push(1, 201, kKey);
    Push(1, 202);
    EXPECT_EQ(Take(), (Events{"start 1:201", "201", "202"}));
    EXPECT_EQ(sequencer.Held(), 0u);
}

TEST_F(Sequencer, ResetWaitsForAKeyAgain) {
    Push(1, 1, kKey);
    sequencer.Reset();
    Push(1, 2);
    EXPECT_EQ(Take(), (Events{"start 1:1", "1"})); // 2 waits for a key like any first datagram
    Push(1, 3, kKey);
    EXPECT_EQ(Take(), (Events{"start 1:3", "3"}));
}

// Malformed datagrams: each failed check says so, and none of them starts or feeds a stream.
TEST_F(Sequencer, ShortAndMislabelledDatagramsAreDroppedWithTheirTexts) {
    const char *tooSmall = "udp ret length too small\n";
    const char *badLength = "udp data length err\n";
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        Events texts;
    };
    auto header68 = Datagram(1, 1, kKey, 0); // a key header without a payload
    auto header68WithLength = header68;
    header68WithLength[27] = 4; // claims 4 payload bytes
    auto longer = Datagram(1, 1, kKey, 20);
    longer[27] = 21;
    auto shorter = Datagram(1, 1, kKey, 20);
    shorter[27] = 19;
    const Case cases[] = {
        {"empty", {}, {tooSmall}},
        {"twenty bytes", std::vector<uint8_t>(20, 0), {tooSmall}},
        {"header only", header68, {tooSmall}},
        {"header only with a length", header68WithLength, {tooSmall, badLength}},
        {"length one too many", longer, {badLength}},
        {"length one too few", shorter, {badLength}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sequencer.Push(c.bytes.data(), c.bytes.size(), trace);
        EXPECT_EQ(Take(), c.texts);
    }
    // None of them started the stream.
    Push(1, 5, kKey);
    EXPECT_EQ(Take(), (Events{"start 1:5", "5"}));
}

TEST(UdpHeader, FieldsAreBigEndianAtTheirOffsets) {
    UdpDatagramHeader written;
    written.streamId = 0x01020304;
    written.number = 0x0A0B0C0D;
    written.packetType = 1;
    written.videoCodec = 26;
    written.frameType = 7;
    written.position = 3;
    written.serverBanner = 1;
    written.audioCodec = 6;
    written.payloadLength = 2;
    written.width = 704;
    written.height = 576;
    written.frameRate = 25;
    written.bitRate = 0x00100000;
    std::vector<uint8_t> bytes(70, 0xEE);
    vlnet::WriteUdpHeader(written, bytes.data());
    EXPECT_EQ(bytes[4], 0x01);
    EXPECT_EQ(bytes[7], 0x04);
    EXPECT_EQ(bytes[12], 0x0A);
    EXPECT_EQ(bytes[15], 0x0D);
    EXPECT_EQ(bytes[16], 1);
    EXPECT_EQ(bytes[17], 26);
    EXPECT_EQ(bytes[18], 7);
    EXPECT_EQ(bytes[19], 3);
    EXPECT_EQ(bytes[21], 1);
    EXPECT_EQ(bytes[22], 6);
    EXPECT_EQ(bytes[27], 2);
    EXPECT_EQ(bytes[30], 0x02); // 704 = 0x2C0
    EXPECT_EQ(bytes[31], 0xC0);
    EXPECT_EQ(bytes[41], 0x10);
    UdpDatagramHeader read;
    ASSERT_EQ(vlnet::ParseUdpHeader(bytes.data(), bytes.size(), read), vlnet::UdpCheck::Ok);
    EXPECT_EQ(read.streamId, written.streamId);
    EXPECT_EQ(read.number, written.number);
    EXPECT_EQ(read.width, 704u);
    EXPECT_EQ(read.height, 576u);
    EXPECT_EQ(read.frameRate, 25u);
    EXPECT_EQ(read.bitRate, written.bitRate);
    EXPECT_EQ(read.audioCodec, 6);
    EXPECT_EQ(vlnet::ParseUdpHeader(bytes.data(), 69, read), vlnet::UdpCheck::BadLength);
    EXPECT_EQ(vlnet::ParseUdpHeader(bytes.data(), 68, read), vlnet::UdpCheck::TooShort);
}

} // namespace
