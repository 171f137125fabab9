// The talk channel's bytes: the request and the reply rule, the uplink packet and the downlink
// framing with its resynchronisation, without a socket.
#include "net/mctp.h"
#include "talk/talk_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// Builds a frame as these tests expect it on the wire: two tag bytes, then the payload length in
// units of two bytes, low byte first. For 160 bytes the length word is 80, sent as 0x50 0x00. The
// halving drops a remainder, so the payload must be even or the header understates it.
std::vector<uint8_t> VoiceFrame(size_t payload, uint8_t fill) {
    std::vector<uint8_t> frame{0x00, 0x01, static_cast<uint8_t>(payload / 2),
                               static_cast<uint8_t>(payload / 2 >> 8)};
    frame.resize(4 + payload, fill);
    return frame;
}

// The number put in the request and the codec number of the voice data are separate values: 16
// goes with 6, though 2 goes with 2. Swapping them would pass for the first device only.
TEST(TalkRequest, CodecFollowsTheBannerAndNamesItInTheRequest) {
    EXPECT_EQ(vlnet::TalkCodecFor(true).requestValue, 2);
    EXPECT_EQ(vlnet::TalkCodecFor(true).voiceCodec, 2);
    EXPECT_EQ(vlnet::TalkCodecFor(false).requestValue, 16);
    EXPECT_EQ(vlnet::TalkCodecFor(false).voiceCodec, 6);
    EXPECT_EQ(vlnet::TalkMessage(3, 16), "CMD:TALK MCTP/1.0 CS\n@3@16@\nEND\n");
}

// The table fixes where the parser is lenient and where it is strict: a third number is ignored,
// but a missing leading @ makes the whole reply invalid.
TEST(TalkReply, OnlyTwoLinesWithTheTalkWordAndTwoNumbersAreAReply) {
    struct Case {
        const char *reply;
        std::optional<std::pair<int, int>> ab;
    };
    const Case cases[] = {
        {"CMD:TALK MCTP/1.0 CS\n@0@1@\n", std::pair{0, 1}},
        {"CMD:TALK MCTP/1.0 CS\n@1@1@\n", std::pair{1, 1}},
        {"CMD:TALK MCTP/1.0 CS\n@1@0@\n", std::pair{1, 0}}, // parsed; b = 0 refuses
        {"CMD:TALK MCTP/1.0 CS\n@1@1@9@\n", std::pair{1, 1}},
        {"CMD:TALK MCTP/1.0 CS\n@0@1@\nEND\n", std::nullopt}, // three lines
        {"CMD:ALIVE MCTP/1.0 CS\n@0@1@\n", std::nullopt},
        {"CMD:TALK MCTP/1.0 CS\n0@1@\n", std::nullopt},
        {"CMD:TALK MCTP/1.0 CS\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        const auto reply = vlnet::ParseTalkReply(c.reply);
        // This has to be an ASSERT: if a reply were parsed where none is expected, the checks
        // below would dereference an empty c.ab.
        ASSERT_EQ(reply.has_value(), c.ab.has_value());
        if (reply) {
            EXPECT_EQ(reply->a, c.ab->first);
            EXPECT_EQ(reply->b, c.ab->second);
        }
    }
}

// Voice right behind the reply in the same receive is voice, not a third line; text behind it
// still makes the reply three lines long.
TEST(TalkReply, VoiceThatCameWithTheReplyIsSplitOff) {
    const std::string reply = "CMD:TALK MCTP/1.0 CS\n@1@1@\n";
    const auto frame = VoiceFrame(160, 0x2A);
    std::vector<uint8_t> otherTag = VoiceFrame(8, 0x11);
    otherTag[0] = 0x07; // only its second byte is the tag
    struct Case {
        const char *name;
        std::string received;
        std::string reply;
        size_t voice;
    };
    // Built from iterators because the voice begins with a zero byte, at which a C string would
    // end.
    const auto with = [&](const std::vector<uint8_t> &bytes) {
        return reply + std::string(bytes.begin(), bytes.end());
    };
    // In the last case substr starts at the reply's final newline, so the frame follows one line
    // instead of two and nothing is split off. The length 0xFF 0xFF is -1 as a signed word, so
    // those bytes stay in the reply as well.
    const Case cases[] = {
        {"reply alone", reply, reply, 0},
        {"a voice frame behind it", with(frame), reply, frame.size()},
        {"half a header behind it", with({0x00}), reply, 1},
        {"a frame tagged by its second byte", with(otherTag), reply, otherTag.size()},
        {"an END line behind it", reply + "END\n", reply + "END\n", 0},
        {"a negative length behind it", with({0x00, 0x01, 0xFF, 0xFF}), with({0x00, 0x01, 0xFF, 0xFF}), 0},
        {"one line and voice", "CMD:TALK MCTP/1.0 CS" + with(frame).substr(reply.size() - 1),
         "CMD:TALK MCTP/1.0 CS" + with(frame).substr(reply.size() - 1), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto parts = vlnet::SplitTalkReply(c.received);
        EXPECT_EQ(parts.reply, c.reply);
        EXPECT_EQ(parts.voice.size(), c.voice);
        if (c.voice > 0) {
            // The voice must point into the received buffer itself, just past the reply, so it is
            // valid only as long as that buffer is.
            EXPECT_EQ(parts.voice.data(),
                      reinterpret_cast<const uint8_t *>(c.received.data()) + reply.size());
        }
    }
    EXPECT_TRUE(vlnet::ParseTalkReply(std::string(vlnet::SplitTalkReply(with(frame)).reply).c_str()));
    EXPECT_FALSE(vlnet::ParseTalkReply(std::string(vlnet::SplitTalkReply(reply + "END\n").reply).c_str()));
}

// A packet is 8 header bytes, the 4-byte frame header and the payload: 8 + 4 + 160 = 172, and 8 +
// 4 + 80 = 92.
TEST(UplinkPacket, LengthWordTickAndFrameForBothCodecs) {
    struct Case {
        size_t payload; // coded bytes of 20 ms
        size_t packet;
    };
    for (const Case c : {Case{160, 172}, Case{80, 92}}) { // G.711 µ-law, G.726-32
        SCOPED_TRACE(c.payload);
        const auto frame = VoiceFrame(c.payload, 0x5A);
        uint8_t out[vlnet::kUplinkHeaderSize + 1023];
        // Filled with ones so that a header byte the builder fails to write cannot pass the checks
        // for zero below.
        std::memset(out, 0xFF, sizeof out);
        ASSERT_EQ(vlnet::BuildUplinkPacket(frame, 0x11223344U, out), c.packet);
        const size_t length = c.payload + 4;
        EXPECT_EQ(out[0], static_cast<uint8_t>(length));
        EXPECT_EQ(out[1], static_cast<uint8_t>(length >> 8)); // bits 8 and 9; 10 to 15 are 0
        EXPECT_EQ(out[2], 0);
        EXPECT_EQ(out[3], 0);
        // The tick is sent low byte first: 0x11223344 begins with 0x44 and ends with 0x11.
        EXPECT_EQ(out[4], 0x44);
        EXPECT_EQ(out[7], 0x11);
        EXPECT_EQ(std::vector<uint8_t>(out + 8, out + c.packet), frame);
    }
}

TEST(UplinkPacket, WhatIsNoVoiceFrameOfTenBitsIsNotSent) {
    uint8_t out[vlnet::kUplinkHeaderSize + 1023];
    auto wrongTag = VoiceFrame(160, 0);
    wrongTag[1] = 0x02;
    EXPECT_EQ(vlnet::BuildUplinkPacket(wrongTag, 0, out), 0u);
    EXPECT_EQ(vlnet::BuildUplinkPacket(VoiceFrame(1020, 0), 0, out), 0u); // L = 1024
    // 1018 + 4 = 1022 still fits in ten bits, and the 8 header bytes make it 1030.
    EXPECT_EQ(vlnet::BuildUplinkPacket(VoiceFrame(1018, 0), 0, out), 1030u);
    auto claimsMore = VoiceFrame(160, 0);
    // The header still promises 160 payload bytes, but only 96 are left behind it.
    claimsMore.resize(100);
    EXPECT_EQ(vlnet::BuildUplinkPacket(claimsMore, 0, out), 0u);
}

class Downlink : public ::testing::Test {
protected:
    // Plays the part of a receive loop: check the room, write at the tail, report the count, then
    // drain. Next is called until it returns nothing because one chunk may complete several
    // frames.
    void Feed(const std::vector<uint8_t> &bytes, size_t chunk) {
        for (size_t at = 0; at < bytes.size(); at += chunk) {
            const size_t n = std::min(chunk, bytes.size() - at);
            ASSERT_GE(framer.Room(), n);
            std::memcpy(framer.Tail(), bytes.data() + at, n);
            framer.Received(n);
            for (auto frame = framer.Next(); !frame.empty(); frame = framer.Next()) {
                frames.emplace_back(frame.begin(), frame.end());
            }
        }
    }
    vlnet::DownlinkFramer framer;
    std::vector<std::vector<uint8_t>> frames;
};

TEST_F(Downlink, FramesBackToBackComeOutWholeHoweverTheyArrive) {
    const auto a = VoiceFrame(160, 1);
    const auto b = VoiceFrame(80, 2);
    const auto c = VoiceFrame(0, 0);
    // A chunk of 1 splits every header, 163 stops one byte short of the first 164-byte frame, and
    // 1000 delivers the whole 416-byte stream at once.
    for (const size_t chunk : {size_t{1}, size_t{3}, size_t{163}, size_t{1000}}) {
        SCOPED_TRACE(chunk);
        frames.clear();
        std::vector<uint8_t> stream;
        for (const auto *f : {&a, &b, &c, &a}) {
            stream.insert(stream.end(), f->begin(), f->end());
        }
        Feed(stream, chunk);
        EXPECT_EQ(frames, (std::vector{a, b, c, a}));
    }
    EXPECT_EQ(framer.Skipped(), 0u);
}

// Bytes that are no frame header are passed over until one is; either tag byte will do, as on
// the devices, and a negative length word is no header.
TEST_F(Downlink, OutOfStepBytesArePassedOverToTheNextHeader) {
    const auto a = VoiceFrame(160, 0x33);
    std::vector<uint8_t> stream{0x55, 0x66, 0x77, 0x88, 0x99};
    stream.insert(stream.end(), {0x00, 0x01, 0xFF, 0xFF}); // negative length word
    stream.insert(stream.end(), a.begin(), a.end());
    std::vector<uint8_t> onlySecondTag{0x07, 0x01, 0x02, 0x00, 9, 9, 9, 9};
    stream.insert(stream.end(), onlySecondTag.begin(), onlySecondTag.end());
    // Chunks of 7 cut the false header at offset 5 after its tag bytes, so it can be judged only
    // once its length word has arrived.
    Feed(stream, 7);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], a);
    EXPECT_EQ(frames[1], onlySecondTag);
    // The five stray bytes and the four of the negative header.
    EXPECT_EQ(framer.Skipped(), 9u);
}

TEST_F(Downlink, TheLargestFrameFits) {
    // 32767 is the largest positive signed length word, which gives 65534 payload bytes and a
    // frame of 65538.
    const auto big = VoiceFrame(2 * 32767, 0x42);
    Feed(big, 4096);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].size(), vlnet::DownlinkFramer::kMaxFrame);
}

} // namespace
