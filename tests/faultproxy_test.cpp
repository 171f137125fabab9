// The fault proxy's two pure parts, on which the faults suite relies: the shaper's decisions
// (repeatable from the seed, at the rates asked, reordering within its depth, jitter keeping the
// order) and the editor's rewriting of the Transport header, whatever the bytes are cut into,
// leaving bodies and interleaved frames untouched.
#include "fault_shaper.h"
#include "rtsp_relay_editor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using faultproxy::FaultSettings;
using faultproxy::FaultShaper;

struct Out {
    uint64_t at;
    uint32_t number;
};

struct Shaped {
    std::vector<Out> out;
    faultproxy::FaultCounts counts;
};

// Pushes `count` packets, one a millisecond, each carrying its number, and takes them out as
// they fall due.
Shaped Shape(const FaultSettings &settings, uint32_t count) {
    FaultShaper shaper(settings);
    Shaped shaped;
    std::vector<uint8_t> packet;
    for (uint64_t now = 0; now < count + 1000; ++now) {
        if (now < count) {
            const auto n = static_cast<uint32_t>(now);
            const uint8_t bytes[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                      static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
            shaper.Push(now, bytes, sizeof bytes);
        }
        while (shaper.Pop(now, packet)) {
            shaped.out.push_back({now, static_cast<uint32_t>(packet[0] << 24 | packet[1] << 16 |
                                                             packet[2] << 8 | packet[3])});
        }
    }
    shaped.counts = shaper.Counts();
    return shaped;
}

TEST(FaultShaper, DecisionsFollowTheSeedAndTheRates) {
    FaultSettings settings;
    settings.loss = 0.01;
    settings.duplicate = 0.01;
    settings.seed = 42;
    const Shaped shaped = Shape(settings, 20000);
    const std::vector<Out> &first = shaped.out;
    const faultproxy::FaultCounts &counts = shaped.counts;
    EXPECT_EQ(counts.in, 20000U);
    EXPECT_EQ(counts.out, first.size());
    EXPECT_EQ(counts.out, counts.in - counts.lost + counts.duplicated);
    EXPECT_NEAR(static_cast<double>(counts.lost) / 20000, 0.01, 0.003);
    EXPECT_NEAR(static_cast<double>(counts.duplicated) / 20000, 0.01, 0.003);

    const std::vector<Out> again = Shape(settings, 20000).out;
    ASSERT_EQ(again.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        ASSERT_EQ(again[i].number, first[i].number) << i;
    }
    settings.seed = 43;
    const std::vector<Out> other = Shape(settings, 20000).out;
    bool differs = other.size() != first.size();
    for (size_t i = 0; !differs && i < first.size(); ++i) {
        differs = other[i].number != first[i].number;
    }
    EXPECT_TRUE(differs);
}

TEST(FaultShaper, ReorderingStaysWithinItsDepthAndBurstsWithinTheirLength) {
    FaultSettings settings;
    settings.reorder = 0.1;
    settings.reorderDepth = 5;
    const std::vector<Out> reordered = Shape(settings, 10000).out;
    ASSERT_EQ(reordered.size(), 10000U); // nothing lost
    size_t late = 0;
    for (size_t i = 0; i < reordered.size(); ++i) {
        // A packet goes out behind at most five later ones, and behind those held with it.
        EXPECT_LE(i, reordered[i].number + 10U) << i;
        late += reordered[i].number < i ? 1 : 0;
    }
    EXPECT_GT(late, 500U);

    FaultSettings bursts;
    bursts.burst = 0.01;
    bursts.burstLength = 4;
    const std::vector<Out> kept = Shape(bursts, 20000).out;
    size_t runs = 0;
    for (size_t i = 1; i < kept.size(); ++i) {
        const uint32_t gap = kept[i].number - kept[i - 1].number - 1;
        if (gap > 0) {
            ++runs;
            EXPECT_GE(gap, 2U); // a burst loses two at least ...
            EXPECT_LE(gap, 8U); // ... and four at most, two bursts may touch
        }
    }
    EXPECT_GT(runs, 100U);
}

TEST(FaultShaper, JitterDelaysWithinItsBoundAndKeepsTheOrder) {
    FaultSettings settings;
    settings.delayMs = 20;
    settings.jitterMs = 50;
    const std::vector<Out> out = Shape(settings, 5000).out;
    ASSERT_EQ(out.size(), 5000U);
    uint64_t longest = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].number, i);
        EXPECT_GE(out[i].at, out[i].number + 20U);
        longest = std::max(longest, out[i].at - out[i].number);
    }
    EXPECT_GT(longest, 50U);
    EXPECT_LE(longest, 20U + 50U); // behind a late one, an early one waits its turn
}

// The client's SETUP, the server's answer with a body, and an interleaved frame whose bytes look
// like a Transport header.
TEST(RtspRelayEditor, RewritesTransportLinesWhereverTheBytesAreCut) {
    const std::string frame = std::string("$\x00\x00\x14", 4) + "Transport: x;client_";
    const std::string body = "v=0\r\nTransport: client_port=1-2\r\n";
    const std::string input =
        "SETUP rtsp://h/1/trackID=1 RTSP/1.0\r\nCSeq: 3\r\n"
        "Transport: RTP/AVP;unicast;client_port=1600-1601\r\n\r\n" +
        frame +
        "RTSP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body +
        "ANNOUNCE x RTSP/1.0\r\ntransport: RTP/AVP;client_port=1800-1801;mode=play\r\n\r\n";
    const std::string expected =
        "SETUP rtsp://h/1/trackID=1 RTSP/1.0\r\nCSeq: 3\r\n"
        "Transport: RTP/AVP;unicast;client_port=40000-40001\r\n\r\n" +
        frame +
        "RTSP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body +
        "ANNOUNCE x RTSP/1.0\r\ntransport: RTP/AVP;client_port=40000-40001;mode=play\r\n\r\n";
    for (const size_t cut : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, input.size()}) {
        SCOPED_TRACE(cut);
        int edits = 0;
        faultproxy::RtspRelayEditor editor([&](std::string_view line) {
            ++edits;
            const auto ports = faultproxy::PortsOf(line, faultproxy::kClientPort);
            return ports ? faultproxy::WithPorts(line, faultproxy::kClientPort, {40000, 40001})
                         : std::string(line);
        });
        std::string out;
        for (size_t at = 0; at < input.size(); at += cut) {
            const std::string piece = input.substr(at, cut);
            editor.Feed(reinterpret_cast<const uint8_t *>(piece.data()), piece.size(), out);
        }
        EXPECT_EQ(out, expected);
        EXPECT_EQ(edits, 2);
    }
}

TEST(RtspRelayEditor, PortsOfReadsAndWritesOnlyWellFormedPairs) {
    using faultproxy::PortsOf;
    const auto ports =
        PortsOf("Transport: RTP/AVP;client_port=5000-5001;server_port=7000-7001", "server_port=");
    ASSERT_TRUE(ports.has_value());
    EXPECT_EQ(ports->first, 7000);
    EXPECT_EQ(ports->second, 7001);
    EXPECT_FALSE(PortsOf("Transport: RTP/AVP;client_port=5000", "client_port=").has_value());
    EXPECT_FALSE(PortsOf("Transport: RTP/AVP;client_port=70000-70001", "client_port=").has_value());
    EXPECT_FALSE(PortsOf("Transport: RTP/AVP/TCP;interleaved=0-1", "client_port=").has_value());
    EXPECT_EQ(faultproxy::WithPorts("a;server_port=1-2;b\r\n", "server_port=", {3, 4}),
              "a;server_port=3-4;b\r\n");
}

} // namespace
