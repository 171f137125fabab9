// Interleaved framing: frames and answers cut out of a connection's bytes in any pieces, bad and
// long frames, and the frames a server sends in front of an answer.
#include "net/rtsp_interleaved.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace rtsp = vlnet::rtsp;

std::vector<std::pair<int, std::string>> Units(vlnet::rtsp::InterleavedSplitter &splitter,
                                               const std::string &bytes, size_t step) {
    std::vector<std::pair<int, std::string>> units;
    for (size_t at = 0; at < bytes.size(); at += step) {
        const std::string piece = bytes.substr(at, step);
        splitter.Feed(reinterpret_cast<const uint8_t *>(piece.data()), piece.size());
        while (auto unit = splitter.Next()) {
            units.emplace_back(unit->channel, std::string(unit->data));
        }
    }
    return units;
}

std::string Frame(int channel, const std::string &payload) {
    return std::string{'$', static_cast<char>(channel), static_cast<char>(payload.size() >> 8),
                       static_cast<char>(payload.size() & 0xFF)} +
           payload;
}

TEST(InterleavedSplitter, FramesAndAnswersInAnyPieces) {
    const std::string answer = "RTSP/1.0 200 OK\r\nCSeq: 9\r\nContent-Length: 4\r\n\r\nbody";
    const std::string stream = Frame(0, "video-rtp") + answer + Frame(2, std::string(300, 'a')) +
                               Frame(1, "rtcp");
    const std::vector<std::pair<int, std::string>> want = {
        {0, "video-rtp"}, {255, answer}, {2, std::string(300, 'a')}, {1, "rtcp"}};
    for (const size_t step : {1, 3, 7, 1000}) {
        vlnet::rtsp::InterleavedSplitter splitter;
        EXPECT_EQ(Units(splitter, stream, step), want) << "pieces of " << step;
    }
}

TEST(InterleavedSplitter, BadFramesAreSkippedAndLongOnesDropped) {
    vlnet::rtsp::InterleavedSplitter splitter(100);
    const std::string stream = "xy" + Frame(7, "no") + Frame(0, "") + Frame(0, std::string(150, 'b')) +
                               Frame(2, "audio");
    const auto units = Units(splitter, stream, 5);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0], (std::pair<int, std::string>{2, "audio"}));
    EXPECT_EQ(splitter.Dropped(), 1u);
    EXPECT_GT(splitter.Skipped(), 0u);
}

TEST(Interleaved, LeadingFramesInFrontOfAnAnswer) {
    bool partial = true;
    const std::string frame = std::string{'$', 2, 0, 3} + "abc";
    EXPECT_EQ(rtsp::LeadingInterleavedLength("RTSP/1.0 200 OK\r\n", &partial), 0u);
    EXPECT_FALSE(partial);
    EXPECT_EQ(rtsp::LeadingInterleavedLength(frame + frame + "RTSP/1.0", &partial), 14u);
    EXPECT_FALSE(partial);
    EXPECT_EQ(rtsp::LeadingInterleavedLength(frame + "$\x02", &partial), 7u);
    EXPECT_TRUE(partial);
    EXPECT_EQ(rtsp::LeadingInterleavedLength(frame.substr(0, 6), &partial), 0u);
    EXPECT_TRUE(partial);
    EXPECT_EQ(rtsp::LeadingInterleavedLength("", &partial), 0u);
    EXPECT_FALSE(partial);
}

} // namespace
