// The H.264 (RFC 6184), H.265 (RFC 7798), MPEG-4 (RFC 3016) and JPEG (RFC 2435) depacketisers,
// their parse step and the JPEG header: what a payload parses into, frame boundaries, start codes
// and rebuilt FU-A and FU headers, frame types and key points (IDR, recovery point SEI, IRAP), the
// key-frame gate, parameter sets from the description, picture sizes from real parameter sets,
// oversized frames and fragments, malformed packets, the header's segments, a real x265 stream
// and real JPEG scans (made by ffmpeg and by libjpeg-turbo) sent as RTP and put back together;
// payload formats without a depacketiser.
#include "net/jpeg_header.h"
#include "net/live_media.h"
#include "net/rtp_depacketizer.h"
#include "net/rtp_packet.h"
#include "pipeline/conduit.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using vlnet::H264Depacketizer;
using vlnet::JpegDepacketizer;
using vlnet::VideoFrameSink;

struct Frame {
    Bytes data;
    uint32_t type = 0;
    bool keyPoint = false;
    uint32_t timestamp = 0;
};

// Records frames and key points in one event list, so their order shows.
struct Collect : VideoFrameSink {
    std::vector<Frame> frames;
    std::vector<std::string> events;
    std::vector<std::string> sizes; // "WxH", as stated
    std::vector<bool> recovering;   // each frame's flag

    void OnFrame(uint8_t *data, size_t length, uint32_t frameType, bool keyPoint,
                 bool frameRecovering, uint32_t rtpTimestamp) override {
        // The headroom must be there and writable (the sanitizer build checks).
        std::memset(data - kHeadroom, 0xee, kHeadroom);
        frames.push_back({Bytes(data, data + length), frameType, keyPoint, rtpTimestamp});
        recovering.push_back(frameRecovering);
        events.push_back("frame");
    }
    void OnKeyPoint() override { events.push_back("key"); }
    void OnPictureSize(uint32_t width, uint32_t height) override {
        sizes.push_back(std::to_string(width) + "x" + std::to_string(height));
    }
};

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

const Bytes kStartCode = {0, 0, 0, 1};

// Consecutive sequence numbers per depacketiser, as an ordered stream without loss has them.
uint16_t NextSeq(const void *depacketizer) {
    static std::map<const void *, uint16_t> next;
    return next[depacketizer]++;
}

// ---- The parse step ----------------------------------------------------------------------------

// What ParseNalPayload makes of one payload: the kind, the bytes it points at, and for a
// fragment its type, rebuilt NAL header and place.
std::string Parsed(const vlnet::NalTraits &traits, const Bytes &payload) {
    const auto parsed = vlnet::ParseNalPayload(traits, payload.data(), payload.size());
    if (!parsed) {
        return "nothing";
    }
    const auto offset = static_cast<size_t>(parsed->data - payload.data());
    std::string out = std::to_string(static_cast<int>(parsed->kind)) + " at " +
                      std::to_string(offset) + "+" + std::to_string(parsed->length);
    if (parsed->kind == vlnet::NalPayload::Kind::Fragment) {
        out += " type " + std::to_string(parsed->type) + " header";
        for (size_t i = 0; i < traits.headerLength; ++i) {
            out += " " + std::to_string(parsed->header[i]);
        }
        out += parsed->first ? " first" : "";
        out += parsed->last ? " last" : "";
    }
    return out;
}

TEST(NalPayload, WellFormedPayloadsParseAndMalformedOnesGiveNothing) {
    struct Case {
        const vlnet::NalTraits *traits;
        Bytes payload;
        std::string parsed; // kind (0 single, 1 aggregate, 2 fragment) at offset+length
    };
    const vlnet::NalTraits *h264 = &vlnet::kH264Nal;
    const vlnet::NalTraits *h265 = &vlnet::kH265Nal;
    const std::vector<Case> cases = {
        {h264, {0x41, 0x9a}, "0 at 0+2"},
        {h264, {0x67}, "0 at 0+1"},
        {h264, {}, "nothing"},
        {h264, {0x00, 0x11}, "nothing"},                 // type 0
        {h264, {0x1d, 0x81, 0x11}, "nothing"},           // FU-B
        {h264, {0x18, 0x00, 0x02, 0x67, 0x42, 0x00, 0x09, 0x68}, "1 at 1+4"}, // the well-formed unit
        {h264, {0x18, 0x00, 0x00, 0x67}, "nothing"},     // a unit of no bytes
        {h264, {0x7c, 0x85, 0xaa, 0xbb}, "2 at 2+2 type 5 header 101 first"},
        {h264, {0x5c, 0x41}, "2 at 2+0 type 1 header 65 last"},
        {h264, {0x7c}, "nothing"},
        {h264, {0x7c, 0xc5, 0xaa}, "nothing"},            // start and end at once
        {h264, {0x7c, 0x9c, 0xaa}, "nothing"},            // an FU-A of an FU-A
        {h265, {0x26, 0x01, 0xaa}, "0 at 0+3"},
        {h265, {0x02}, "nothing"},
        {h265, {0x60, 0x01, 0x00, 0x02, 0x40, 0x01, 0x00, 0x01, 0x02}, "1 at 2+4"},
        {h265, {0x60, 0x01, 0x00, 0x01, 0x02}, "nothing"}, // shorter than a NAL header
        {h265, {0x63, 0x02, 0x93, 0xaa}, "2 at 3+1 type 19 header 39 2 first"},
        {h265, {0x62, 0x01}, "nothing"},
        {h265, {0x62, 0x01, 0xb0, 0x11}, "nothing"},       // an FU of an AP
        {h265, {0x64, 0x01, 0x02, 0x01}, "nothing"},       // PACI
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Parsed(*cases[i].traits, cases[i].payload), cases[i].parsed);
    }
}

// ---- H.264 -------------------------------------------------------------------------------------

void Feed(H264Depacketizer &d, const Bytes &payload, uint32_t ts) {
    d.Feed(payload.data(), payload.size(), NextSeq(&d), ts, false);
}

TEST(H264Depacketizer, SliceEndsItsFrameAndIdrWaitsForTheNextTimestamp) {
    Collect sink;
    H264Depacketizer d(sink);
    const Bytes sps = {0x67, 0x42, 0x00, 0x1e};
    const Bytes pps = {0x68, 0xce, 0x3c};
    const Bytes idr = {0x65, 0x88, 0x84, 0x00};
    const Bytes p1 = {0x41, 0x9a, 0x01};
    const Bytes p2 = {0x41, 0x9a, 0x02};

    Feed(d, sps, 3000);
    Feed(d, pps, 3000);
    Feed(d, idr, 3000);
    EXPECT_TRUE(sink.frames.empty());
    Feed(d, p1, 6000); // new timestamp: the IDR frame goes, then the slice ends its own frame
    Feed(d, p2, 9000);

    ASSERT_EQ(sink.frames.size(), 3U);
    EXPECT_EQ(sink.frames[0].data, Cat({kStartCode, sps, kStartCode, pps, kStartCode, idr}));
    EXPECT_EQ(sink.frames[0].type, 7U);
    EXPECT_TRUE(sink.frames[0].keyPoint);
    EXPECT_EQ(sink.frames[1].data, Cat({kStartCode, p1}));
    EXPECT_EQ(sink.frames[1].type, 1U);
    EXPECT_FALSE(sink.frames[1].keyPoint);
    EXPECT_EQ(sink.frames[2].data, Cat({kStartCode, p2}));
    EXPECT_EQ(sink.events, (std::vector<std::string>{"key", "frame", "frame", "frame"}));
    // Each frame keeps its own time stamp, also the one delivered when the next one began.
    EXPECT_EQ(sink.frames[0].timestamp, 3000U);
    EXPECT_EQ(sink.frames[1].timestamp, 6000U);
    EXPECT_EQ(sink.frames[2].timestamp, 9000U);
}

TEST(H264Depacketizer, FuAFragmentsRebuildOneNalUnit) {
    Collect sink;
    H264Depacketizer d(sink);
    // FU indicator: NRI 3 (0x60) | 28; FU headers: start | IDR, IDR, end | IDR.
    Feed(d, {0x7c, 0x85, 0xaa, 0xbb}, 100);
    Feed(d, {0x7c, 0x05, 0xcc}, 100);
    EXPECT_TRUE(sink.frames.empty());
    Feed(d, {0x7c, 0x45, 0xdd, 0xee}, 100);

    ASSERT_EQ(sink.frames.size(), 1U);
    EXPECT_EQ(sink.frames[0].data, Cat({kStartCode, {0x65, 0xaa, 0xbb, 0xcc, 0xdd, 0xee}}));
    EXPECT_EQ(sink.frames[0].type, 7U);

    // A non-IDR slice in fragments keeps its NRI and type.
    Feed(d, {0x5c, 0x81, 0x01}, 200);
    Feed(d, {0x5c, 0x41, 0x02}, 200);
    ASSERT_EQ(sink.frames.size(), 2U);
    EXPECT_EQ(sink.frames[1].data, Cat({kStartCode, {0x41, 0x01, 0x02}}));
    EXPECT_EQ(sink.frames[1].type, 1U);
}

// x264 at a constant bit rate pads pictures with filler data (type 12). After a slice, which
// ends the maker's devices' frame, it would be a frame without a picture: it is dropped, whole
// or in fragments. Before the frame's end (after an IDR slice, which waits for the next
// timestamp) and from standard servers, which end frames at the marker, it stays in the frame.
TEST(H264Depacketizer, FillerAfterAFramesEndIsNoFrameOfItsOwn) {
    const Bytes idr = {0x65, 0x88, 0x84, 0x00};
    const Bytes p1 = {0x41, 0x9a, 0x01};
    const Bytes p2 = {0x41, 0x9a, 0x02};
    const Bytes filler = {0x0c, 0xff, 0xff, 0x80};
    {
        Collect sink;
        H264Depacketizer d(sink);
        Feed(d, idr, 100);
        Feed(d, filler, 100);
        Feed(d, p1, 200);
        Feed(d, filler, 200);             // whole
        Feed(d, {0x1c, 0x8c, 0xff}, 200); // in fragments: start | filler
        Feed(d, {0x1c, 0x0c, 0xff}, 200);
        Feed(d, {0x1c, 0x4c, 0x80}, 200); // end | filler
        Feed(d, p2, 300);
        Feed(d, p1, 400);
        ASSERT_EQ(sink.frames.size(), 4U);
        EXPECT_EQ(sink.frames[0].data, Cat({kStartCode, idr, kStartCode, filler}));
        EXPECT_EQ(sink.frames[1].data, Cat({kStartCode, p1}));
        EXPECT_EQ(sink.frames[2].data, Cat({kStartCode, p2}));
        EXPECT_EQ(sink.frames[2].timestamp, 300U);
        EXPECT_EQ(sink.frames[3].timestamp, 400U);
    }
    {
        Collect sink;
        H264Depacketizer d(sink);
        d.SetStandard(true);
        d.Feed(p1.data(), p1.size(), NextSeq(&d), 200, false);
        d.Feed(filler.data(), filler.size(), NextSeq(&d), 200, true);
        ASSERT_EQ(sink.frames.size(), 1U);
        EXPECT_EQ(sink.frames[0].data, Cat({kStartCode, p1, kStartCode, filler}));
    }
}

TEST(H264Depacketizer, UnsupportedAndTruncatedPacketsAddNothing) {
    Collect sink;
    H264Depacketizer d(sink);
    const Bytes sei = {0x06, 0x05, 0x01};
    Feed(d, sei, 10);
    Feed(d, {0x18, 0x00, 0x09, 0x09, 0xf0}, 10); // STAP-A whose unit runs past the packet
    Feed(d, {0x00, 0x11}, 10);                   // type 0
    Feed(d, {0x1d, 0x81, 0x11}, 10);             // FU-B
    Feed(d, {0x7c}, 10);                         // FU-A without its header
    Feed(d, {0x7c, 0x05, 0x11}, 10);             // FU-A middle without its start
    Feed(d, {0x7c, 0xc5, 0x11}, 10);             // FU-A with start and end
    Feed(d, {0x7c, 0x98, 0x11}, 10);             // FU-A of a STAP-A
    Feed(d, {}, 10);
    Feed(d, {0x41, 0x01}, 20);

    ASSERT_EQ(sink.frames.size(), 2U);
    EXPECT_EQ(sink.frames[0].data, Cat({kStartCode, sei}));
    EXPECT_EQ(sink.frames[0].type, 6U);
    EXPECT_EQ(sink.frames[1].data, Cat({kStartCode, {0x41, 0x01}}));
}

TEST(H264Depacketizer, StapAUnitsEachGetAStartCode) {
    Collect sink;
    H264Depacketizer d(sink);
    const Bytes sps = {0x67, 0x42, 0x00};
    const Bytes pps = {0x68, 0xce};
    const Bytes idr = {0x65, 0x88, 0x80};
    // STAP-A (type 24): SPS, PPS, IDR, then a zero size that ends the packet.
    Feed(d, Cat({{0x18, 0x00, 0x03}, sps, {0x00, 0x02}, pps, {0x00, 0x03}, idr, {0x00, 0x00}}), 1);
    Feed(d, Cat({{0x18, 0x00, 0x02}, {0x41, 0x9a}}), 2); // one P slice alone ends its frame
    ASSERT_EQ(sink.frames.size(), 2U);
    EXPECT_EQ(sink.frames[0].data, Cat({kStartCode, sps, kStartCode, pps, kStartCode, idr}));
    EXPECT_EQ(sink.frames[0].type, 7U);
    EXPECT_TRUE(sink.frames[0].keyPoint);
    EXPECT_EQ(sink.frames[1].data, Cat({kStartCode, {0x41, 0x9a}}));
    EXPECT_EQ(sink.events, (std::vector<std::string>{"key", "frame", "frame"}));
}

TEST(H264Depacketizer, ParameterSetsFromTheDescriptionPrecedeIdrPicturesWithoutTheirOwn) {
    Collect sink;
    H264Depacketizer d(sink);
    const Bytes sets = Cat({kStartCode, {0x67, 0x42}, kStartCode, {0x68, 0xce}});
    d.SetParameterSets(sets);
    const Bytes idrStart = {0x7c, 0x85, 0xaa}; // FU-A start of an IDR slice
    const Bytes idrEnd = {0x7c, 0x45, 0xbb};
    Feed(d, idrStart, 1);
    Feed(d, idrEnd, 1);
    Feed(d, {0x65, 0x11}, 2); // a single-NAL IDR
    Feed(d, {0x41, 0x22}, 3);
    // An IDR frame that brings its own SPS gets nothing added.
    Feed(d, {0x67, 0x42}, 4);
    Feed(d, {0x65, 0x33}, 4);
    Feed(d, {0x41, 0x44}, 5);
    ASSERT_EQ(sink.frames.size(), 5U);
    EXPECT_EQ(sink.frames[0].data, Cat({sets, kStartCode, {0x65, 0xaa, 0xbb}}));
    EXPECT_EQ(sink.frames[0].type, 7U);
    EXPECT_EQ(sink.frames[1].data, Cat({sets, kStartCode, {0x65, 0x11}}));
    EXPECT_EQ(sink.frames[2].data, Cat({kStartCode, {0x41, 0x22}}));
    EXPECT_EQ(sink.frames[3].data, Cat({kStartCode, {0x67, 0x42}, kStartCode, {0x65, 0x33}}));
    // The key gate opens before each IDR frame.
    EXPECT_EQ(sink.events, (std::vector<std::string>{"key", "frame", "key", "frame", "frame", "key",
                                                     "frame", "frame"}));
}

TEST(H264Depacketizer, FrameTooLongForTheBufferIsDroppedWhole) {
    Collect sink;
    H264Depacketizer d(sink, 64);
    const Bytes big(40, 0x21);
    const Bytes small = {0x21, 0x01};
    // 4 + 40 + 4 + 40 > 64: the second unit overflows; the rest of that timestamp is dropped.
    Feed(d, Cat({{0x06}, big}), 1);
    Feed(d, Cat({{0x06}, big}), 1);
    Feed(d, small, 1);
    Feed(d, small, 2);
    // An FU-A frame that overflows and then ends; the next frame at the same timestamp is whole.
    Feed(d, Cat({{0x7c, 0x85}, big}), 3);
    Feed(d, Cat({{0x7c, 0x45}, big}), 3);
    Feed(d, {0x41, 0x02}, 3);
    // Exactly full fits.
    Feed(d, Bytes(60, 0x06), 4);
    Feed(d, {0x41, 0x03}, 5);

    ASSERT_EQ(sink.frames.size(), 4U);
    EXPECT_EQ(sink.frames[0].data, Cat({kStartCode, {0x21, 0x01}}));
    EXPECT_EQ(sink.frames[1].data, Cat({kStartCode, {0x41, 0x02}}));
    EXPECT_EQ(sink.frames[2].data.size(), 64U);
    EXPECT_EQ(sink.frames[3].data, Cat({kStartCode, {0x41, 0x03}}));
}

TEST(H264Depacketizer, TimestampZeroIsAFrameOfItsOwn) {
    Collect sink;
    H264Depacketizer d(sink);
    Feed(d, {0x06, 0x01}, 0);
    Feed(d, {0x06, 0x02}, 90);
    Feed(d, {0x41, 0x03}, 180);
    ASSERT_EQ(sink.frames.size(), 3U);
    EXPECT_EQ(sink.frames[0].data, Cat({kStartCode, {0x06, 0x01}}));
}

Bytes Hex(const std::string &hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// The sequence parameter sets the page's test reads too (tests/fixtures), of one codec.
struct SpsCase {
    uint32_t width = 0;
    uint32_t height = 0;
    Bytes sps;
    std::string what;
};

std::vector<SpsCase> SequenceParameterSets(const std::string &codec) {
    std::ifstream in(VLNET_TEST_FIXTURES "/sequence_parameter_sets.txt");
    std::vector<SpsCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, codecString, colours, hex;
        SpsCase c;
        if (line.empty() || line[0] == '#' ||
            !(fields >> name >> c.width >> c.height >> codecString >> colours >> hex) ||
            name != codec) {
            continue;
        }
        std::getline(fields >> std::ws, c.what);
        c.sps = Hex(hex);
        cases.push_back(std::move(c));
    }
    return cases;
}

TEST(PictureSize, ReadFromParameterSetsAndObjectLayers) {
    // x264's: baseline, high cropped from 1088, high 4:4:4 with scaling lists, main cropped.
    const auto cases = SequenceParameterSets("h264");
    ASSERT_FALSE(cases.empty()) << "tests/fixtures/sequence_parameter_sets.txt not read";
    for (const SpsCase &c : cases) {
        SCOPED_TRACE(c.what);
        const auto size = vlnet::H264PictureSize(c.sps.data(), c.sps.size());
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(size->width, c.width);
        EXPECT_EQ(size->height, c.height);
        // Cut short, it says nothing rather than something wrong.
        EXPECT_FALSE(vlnet::H264PictureSize(c.sps.data(), 5).has_value());
    }
    // The configuration GStreamer announced for a 320x240 MPEG-4 stream.
    const Bytes config =
        Hex("000001b001000001b58913000001000000012000c48d8ffffd0a041e1463000001b2");
    const auto size = vlnet::Mpeg4PictureSize(config.data(), config.size());
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, 320U);
    EXPECT_EQ(size->height, 240U);
    EXPECT_FALSE(vlnet::Mpeg4PictureSize(config.data(), 20).has_value()); // no layer header
}

TEST(H264Depacketizer, FrameWithASequenceGapIsDroppedAndPicturesWaitForTheNextKeyPoint) {
    Collect sink;
    H264Depacketizer d(sink);
    d.SetStandard(true);
    const auto feed = [&](uint16_t seq, const Bytes &payload, uint32_t ts, bool marker) {
        d.Feed(payload.data(), payload.size(), seq, ts, marker);
    };
    const Bytes sps = {0x67, 0x42, 0x00, 0x1e};
    feed(1, sps, 100, false);
    feed(2, {0x7c, 0x85, 0xaa}, 100, false); // IDR in two fragments
    feed(3, {0x7c, 0x45, 0xbb}, 100, true);
    feed(4, {0x5c, 0x81, 0x01}, 200, false); // P frame: its middle fragment (5) is lost
    feed(6, {0x5c, 0x41, 0x03}, 200, true);
    feed(7, {0x41, 0x9a}, 300, true); // whole, but refers to the broken frame
    feed(8, {0x65, 0x88}, 400, true); // IDR: pictures again
    feed(9, {0x41, 0x9b}, 500, true);
    feed(11, {0x5c, 0x41, 0x04}, 600, true); // the frame's first fragment (10) is lost
    feed(12, {0x65, 0x89}, 700, true);
    feed(13, {0x7c, 0x85, 0xcc}, 800, false); // the IDR's end (14) is lost ...
    feed(15, sps, 900, false);                // ... but the next key frame starts whole
    feed(16, {0x65, 0x8a}, 900, true);
    feed(65535, {0x41, 0x9c}, 1000, true); // numbers run backwards: also a gap
    feed(0, {0x41, 0x9d}, 1100, true);

    const std::vector<Bytes> expected = {
        Cat({kStartCode, sps, kStartCode, {0x65, 0xaa, 0xbb}}),
        Cat({kStartCode, {0x65, 0x88}}),
        Cat({kStartCode, {0x41, 0x9b}}),
        Cat({kStartCode, {0x65, 0x89}}),
        Cat({kStartCode, sps, kStartCode, {0x65, 0x8a}}),
    };
    ASSERT_EQ(sink.frames.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sink.frames[i].data, expected[i]);
        EXPECT_EQ(sink.frames[i].keyPoint, i != 2);
    }
}

// ---- H.264 from standard servers: recovery points, parameter sets in front ---------------------

TEST(H264Sei, RecoveryPointFoundAmongTheMessages) {
    const Bytes userData300 = Cat({{0x05, 0xff, 0x2d}, Bytes(300, 0x11)}); // size 255 + 45
    struct Case {
        const char *what;
        Bytes nal;
        bool recovery;
    };
    const std::vector<Case> cases = {
        {"recovery point alone", {0x06, 0x06, 0x01, 0x84, 0x80}, true},
        {"after user data", Cat({{0x06, 0x05, 0x02, 0xaa, 0xbb, 0x06, 0x01, 0x84, 0x80}}), true},
        {"after buffering period and picture timing",
         {0x06, 0x00, 0x01, 0x80, 0x01, 0x02, 0x00, 0x00, 0x06, 0x01, 0x84, 0x80},
         true},
        {"after a 300-byte payload", Cat({{0x06}, userData300, {0x06, 0x01, 0x84, 0x80}}), true},
        {"payload type 261 (FF 06) is not 6", {0x06, 0xff, 0x06, 0x01, 0x84, 0x80}, false},
        {"6 as a payload byte only", {0x06, 0x05, 0x02, 0x06, 0x06, 0x80}, false},
        {"user data only", {0x06, 0x05, 0x02, 0xaa, 0xbb, 0x80}, false},
        // The payload's 00 00 01 is sent as 00 00 03 01: four payload bytes, five on the wire.
        {"behind escaped bytes",
         {0x06, 0x05, 0x04, 0x00, 0x00, 0x03, 0x01, 0x02, 0x06, 0x01, 0x84},
         true},
        {"recovery point cut short", {0x06, 0x06, 0x03, 0x84}, false},
        {"size runs past the end", Cat({{0x06, 0x05, 0xff, 0x2d}, Bytes(200, 0x11), {0x06}}),
         false},
        {"trailing bits only", {0x06, 0x80}, false},
        {"not an SEI unit", {0x01, 0x06, 0x01, 0x84, 0x80}, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vlnet::H264SeiHasRecoveryPoint(c.nal.data(), c.nal.size()), c.recovery) << c.what;
    }
}

// A standard server's intra-refresh stream (no IDR picture): the description's parameter sets go
// in front of the first frame and of each recovery point, which is a key point where pictures
// start again after a loss. The maker's devices get neither.
TEST(H264Depacketizer, RecoveryPointsAndTheFirstFrameGetTheParameterSets) {
    const Bytes sets = Cat({kStartCode, {0x67, 0x42}, kStartCode, {0x68, 0xce}});
    const Bytes sei = {0x06, 0x05, 0x01, 0xaa, 0x06, 0x01, 0x84, 0x80};
    for (const bool standard : {true, false}) {
        SCOPED_TRACE(standard);
        Collect sink;
        H264Depacketizer d(sink);
        d.SetStandard(standard);
        d.SetParameterSets(sets);
        const auto feed = [&](uint16_t seq, const Bytes &payload, uint32_t ts) {
            d.Feed(payload.data(), payload.size(), seq, ts, true);
        };
        feed(1, {0x41, 0x01}, 100);
        feed(2, {0x41, 0x02}, 200);
        // The SEI and the slice in a STAP-A, then one whose SEI comes in FU-A fragments.
        feed(3, Cat({{0x18, 0x00, 0x08}, sei, {0x00, 0x02, 0x41, 0x03}}), 300);
        feed(5, {0x41, 0x04}, 400); // after a loss: waits for a key point
        d.Feed(Bytes{0x1c, 0x86, 0x05, 0x01}.data(), 4, 6, 500, false);
        d.Feed(Bytes{0x1c, 0x46, 0xaa, 0x06, 0x01, 0x84, 0x80}.data(), 7, 7, 500, false);
        feed(8, {0x41, 0x05}, 500);
        feed(9, {0x41, 0x06}, 600);
        d.Reset();
        feed(20, {0x41, 0x07}, 700);
        if (standard) {
            const std::vector<Bytes> expected = {
                Cat({sets, kStartCode, {0x41, 0x01}}),
                Cat({kStartCode, {0x41, 0x02}}),
                Cat({kStartCode, sei, sets, kStartCode, {0x41, 0x03}}),
                Cat({kStartCode, sei, sets, kStartCode, {0x41, 0x05}}),
                Cat({kStartCode, {0x41, 0x06}}),
                Cat({sets, kStartCode, {0x41, 0x07}}),
            };
            ASSERT_EQ(sink.frames.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(sink.frames[i].data, expected[i]);
                const bool key = i == 2 || i == 3;
                EXPECT_EQ(sink.frames[i].keyPoint, key);
                EXPECT_EQ(sink.frames[i].type, key ? 7U : 1U);
            }
            EXPECT_EQ(sink.events,
                      (std::vector<std::string>{"key", "frame", "frame", "key", "frame", "key",
                                                "frame", "frame", "key", "frame"}));
        } else {
            // Each slice is a frame of its own; the SEI stays an ordinary unit, and after the
            // loss nothing goes out up to an IDR picture or the Reset.
            ASSERT_EQ(sink.frames.size(), 4U);
            EXPECT_EQ(sink.frames[0].data, Cat({kStartCode, {0x41, 0x01}}));
            EXPECT_EQ(sink.frames[2].data, Cat({kStartCode, sei, kStartCode, {0x41, 0x03}}));
            EXPECT_EQ(sink.frames[2].type, 1U);
            EXPECT_FALSE(sink.frames[2].keyPoint);
            EXPECT_EQ(sink.frames[3].data, Cat({kStartCode, {0x41, 0x07}}));
            EXPECT_TRUE(std::count(sink.events.begin(), sink.events.end(), "key") == 0);
        }
    }
}

// ---- H.265 -------------------------------------------------------------------------------------

using vlnet::H265Depacketizer;

// Frames compared as hexadecimal text, so a failure shows where they part.
std::string HexOf(const Bytes &bytes) {
    std::string out;
    for (const uint8_t b : bytes) {
        out += "0123456789abcdef"[b >> 4];
        out += "0123456789abcdef"[b & 15];
    }
    return out;
}

void Feed(H265Depacketizer &d, const Bytes &payload, uint32_t ts, bool marker = false) {
    d.Feed(payload.data(), payload.size(), NextSeq(&d), ts, marker);
}

// An aggregation packet (48) of the units, each behind its 16-bit size.
Bytes Ap(std::initializer_list<Bytes> units) {
    Bytes out = {0x60, 0x01};
    for (const Bytes &unit : units) {
        out = Cat({out,
                   {static_cast<uint8_t>(unit.size() >> 8), static_cast<uint8_t>(unit.size())},
                   unit});
    }
    return out;
}

// x265's parameter sets for 320x240 4:2:0.
const Bytes kVps320 = Hex("40010c01ffff01600000030090000003000003003c959809");
const Bytes kSps320 =
    Hex("42010101600000030090000003000003003ca00a080f165959a4932bc05a020000030002000003003210");
const Bytes kPps320 = Hex("4401c172b46240");

TEST(H265Depacketizer, SingleAggregatedAndFragmentedUnitsWithStartCodes) {
    Collect sink;
    H265Depacketizer d(sink);
    const Bytes aud = {0x46, 0x01, 0x50};       // type 35
    const Bytes idr = {0x26, 0x01, 0xaf, 0x09}; // type 19 (IDR_W_RADL)
    // AP (48): VPS, SPS, PPS; the IDR slice alone; a marker ends the frame.
    Feed(d, Ap({kVps320, kSps320, kPps320}), 1);
    Feed(d, aud, 1);
    Feed(d, idr, 1, true);
    // FU (49) of a trailing picture (type 1) with temporal id 2; the header is rebuilt from the
    // payload header and the FU type. The frame ends at the next timestamp.
    Feed(d, {0x62, 0x02, 0x81, 0xaa}, 2);
    Feed(d, {0x62, 0x02, 0x01, 0xbb}, 2);
    Feed(d, {0x62, 0x02, 0x41, 0xcc, 0xdd}, 2);
    // A fragmented IRAP (CRA, 21) in layer 1's bit pattern kept as sent.
    Feed(d, {0x63, 0x01, 0x95, 0x01}, 3);
    Feed(d, {0x63, 0x01, 0x55, 0x02}, 3, true);

    ASSERT_EQ(sink.frames.size(), 3U);
    EXPECT_EQ(HexOf(sink.frames[0].data),
              HexOf(Cat({kStartCode, kVps320, kStartCode, kSps320, kStartCode, kPps320, kStartCode,
                         aud, kStartCode, idr})));
    EXPECT_EQ(sink.frames[0].type, 7U);
    EXPECT_TRUE(sink.frames[0].keyPoint);
    EXPECT_EQ(HexOf(sink.frames[1].data),
              HexOf(Cat({kStartCode, {0x02, 0x02, 0xaa, 0xbb, 0xcc, 0xdd}})));
    EXPECT_EQ(sink.frames[1].type, 1U);
    EXPECT_FALSE(sink.frames[1].keyPoint);
    EXPECT_EQ(HexOf(sink.frames[2].data), HexOf(Cat({kStartCode, {0x2b, 0x01, 0x01, 0x02}})));
    EXPECT_TRUE(sink.frames[2].keyPoint);
    // The in-band VPS and SPS open the key gate.
    EXPECT_EQ(sink.events, (std::vector<std::string>{"key", "key", "frame", "frame", "frame"}));
}

TEST(H265Depacketizer, FramesWithIrapPicturesAreKeyPoints) {
    for (unsigned type = 0; type < 48; ++type) {
        SCOPED_TRACE(type);
        Collect sink;
        H265Depacketizer d(sink);
        const Bytes nal = {static_cast<uint8_t>(type << 1), 0x01, 0x80};
        Feed(d, nal, 1, true);
        ASSERT_EQ(sink.frames.size(), 1U);
        const bool irap = type >= 16 && type <= 21;
        EXPECT_EQ(sink.frames[0].keyPoint, irap);
        EXPECT_EQ(sink.frames[0].type, irap ? 7U : 1U);
    }
    // After a lost packet frames wait for the next IRAP picture.
    Collect sink;
    H265Depacketizer d(sink);
    const auto feed = [&](uint16_t seq, const Bytes &payload, uint32_t ts) {
        d.Feed(payload.data(), payload.size(), seq, ts, true);
    };
    feed(1, {0x02, 0x01, 0x01}, 100);
    feed(3, {0x02, 0x01, 0x03}, 300);
    feed(4, {0x02, 0x01, 0x04}, 400);
    feed(5, {0x2a, 0x01, 0x05}, 500); // CRA
    feed(6, {0x02, 0x01, 0x06}, 600);
    ASSERT_EQ(sink.frames.size(), 3U);
    EXPECT_EQ(HexOf(sink.frames[1].data), HexOf(Cat({kStartCode, {0x2a, 0x01, 0x05}})));
    EXPECT_EQ(HexOf(sink.frames[2].data), HexOf(Cat({kStartCode, {0x02, 0x01, 0x06}})));
}

TEST(H265Depacketizer, ParameterSetsGoInFrontOfTheFirstFrameAndOfIrapFramesWithoutTheirOwn) {
    Collect sink;
    H265Depacketizer d(sink);
    const Bytes sets = Cat({kStartCode, kVps320, kStartCode, kSps320, kStartCode, kPps320});
    d.SetParameterSets(sets);
    d.AnnounceConfiguredSize();
    const Bytes trail = {0x02, 0x01, 0x11};
    const Bytes cra = {0x2a, 0x01, 0x22};
    Feed(d, trail, 1, true);              // first frame: gets them, not a key point
    Feed(d, trail, 2, true);              // later ones do not
    Feed(d, {0x62, 0x01, 0x95, 0x22}, 3); // a fragmented CRA
    Feed(d, {0x62, 0x01, 0x55, 0x33}, 3, true);
    Feed(d, Ap({kVps320, kSps320, kPps320}), 4);
    Feed(d, cra, 4, true); // brings its own
    d.Reset();
    Feed(d, trail, 5, true);

    const std::vector<Bytes> expected = {
        Cat({sets, kStartCode, trail}),
        Cat({kStartCode, trail}),
        Cat({sets, kStartCode, {0x2a, 0x01, 0x22, 0x33}}),
        Cat({sets, kStartCode, cra}),
        Cat({sets, kStartCode, trail}),
    };
    ASSERT_EQ(sink.frames.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(HexOf(sink.frames[i].data), HexOf(expected[i]));
        EXPECT_EQ(sink.frames[i].keyPoint, i == 2 || i == 3);
    }
    EXPECT_EQ(sink.events, (std::vector<std::string>{"key", "frame", "frame", "key", "frame", "key",
                                                     "key", "frame", "key", "frame"}));
    // The description's SPS, then the one in band.
    EXPECT_EQ(sink.sizes, (std::vector<std::string>{"320x240", "320x240"}));
}

TEST(H265PictureSize, ReadFromX265SequenceParameterSets) {
    // 4:2:0, 4:2:2 and 4:4:4, cropped by the conformance window, and two sub-layers.
    const auto cases = SequenceParameterSets("h265");
    ASSERT_FALSE(cases.empty()) << "tests/fixtures/sequence_parameter_sets.txt not read";
    for (const SpsCase &c : cases) {
        SCOPED_TRACE(c.what);
        const auto size = vlnet::H265PictureSize(c.sps.data(), c.sps.size());
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(size->width, c.width);
        EXPECT_EQ(size->height, c.height);
        // Cut short, it says nothing rather than something wrong.
        EXPECT_FALSE(vlnet::H265PictureSize(c.sps.data(), 16).has_value());
        Bytes other = c.sps;
        other[0] = 0x40; // a VPS header
        EXPECT_FALSE(vlnet::H265PictureSize(other.data(), other.size()).has_value());
    }
}

TEST(H265Depacketizer, MalformedPacketsAddNothing) {
    const std::vector<Bytes> packets = {
        {},
        {0x02},                                     // half a NAL header
        {0x60, 0x01, 0x00, 0x09, 0x02, 0x01},       // AP whose unit runs past the packet
        {0x60, 0x01, 0x00, 0x01, 0x02},             // AP unit shorter than a NAL header
        {0x60, 0x01, 0x00, 0x03, 0x62, 0x01, 0x81}, // AP holding an FU
        {0x62, 0x01},                               // FU without its header
        {0x62, 0x01, 0xc1, 0x11},                   // FU with start and end
        {0x62, 0x01, 0x01, 0x11},                   // FU middle without its start
        {0x62, 0x01, 0x41, 0x11},                   // FU end without its start
        {0x62, 0x01, 0xb0, 0x11},                   // FU of an AP
        {0x64, 0x01, 0x02, 0x01, 0x02, 0x01},       // PACI
        {0x66, 0x01, 0x02, 0x01, 0x11},             // type 51
        {0x7e, 0x01, 0x02, 0x01, 0x11},             // type 63
    };
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        Collect sink;
        H265Depacketizer d(sink);
        Feed(d, packets[i], 1, true);
        Feed(d, packets[i], 2);
        Feed(d, {}, 3, true);
        EXPECT_TRUE(sink.events.empty());
    }
}

// x265's own stream sent as RTP (units up to 100 bytes aggregated, up to 1000 alone, longer ones
// in fragments of 1000) comes back byte for byte, each access unit one frame, the IRAP pictures key
// points.
TEST(H265Depacketizer, X265StreamComesBackWhole) {
    const testsupport::TempDir dir;
    const std::string path = dir.File("stream.hevc");
    const std::string command =
        "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=320x240:rate=25 "
        "-frames:v 12 -pix_fmt yuv420p -c:v libx265 -x265-params "
        "log-level=error:keyint=5:min-keyint=5:scenecut=0:bframes=0 -f hevc " +
        path;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const Bytes stream = testsupport::ReadFile(path);
    // The NAL units, and the access units they form: a new one at a parameter set, an SEI or an
    // access unit delimiter after a picture, or at a picture's first slice.
    std::vector<std::vector<Bytes>> units;
    bool pictureSeen = false;
    for (size_t at = 0; at + 3 < stream.size();) {
        const auto next = [&](size_t from) {
            for (size_t i = from; i + 3 <= stream.size(); ++i) {
                if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
                    return i;
                }
            }
            return stream.size();
        };
        const size_t begin = next(at) + 3;
        size_t end = next(begin);
        at = end;
        while (end > begin && end < stream.size() && stream[end - 1] == 0) {
            --end; // the zero of a 4-byte start code
        }
        if (begin >= end) {
            break;
        }
        const Bytes nal(stream.begin() + static_cast<long>(begin),
                        stream.begin() + static_cast<long>(end));
        const unsigned type = (nal[0] >> 1) & 0x3f;
        const bool vcl = type < 32;
        if (units.empty() || (pictureSeen && (!vcl || (nal[2] & 0x80) != 0))) {
            units.emplace_back();
            pictureSeen = false;
        }
        pictureSeen = pictureSeen || vcl;
        units.back().push_back(nal);
    }
    ASSERT_EQ(units.size(), 12U);

    Collect sink;
    H265Depacketizer d(sink);
    for (size_t i = 0; i < units.size(); ++i) {
        const auto ts = static_cast<uint32_t>(3600 * i);
        std::vector<Bytes> packets;
        Bytes aggregate;
        for (const Bytes &nal : units[i]) {
            if (nal.size() <= 100) {
                aggregate = aggregate.empty() ? Bytes{0x60, 0x01} : aggregate;
                aggregate.insert(aggregate.end(), {static_cast<uint8_t>(nal.size() >> 8),
                                                   static_cast<uint8_t>(nal.size())});
                aggregate.insert(aggregate.end(), nal.begin(), nal.end());
                continue;
            }
            if (!aggregate.empty()) {
                packets.push_back(aggregate);
                aggregate.clear();
            }
            if (nal.size() <= 1000) {
                packets.push_back(nal);
                continue;
            }
            const uint8_t type = (nal[0] >> 1) & 0x3f;
            for (size_t at = 2; at < nal.size(); at += 1000) {
                const size_t end = std::min(nal.size(), at + 1000);
                const uint8_t fu = static_cast<uint8_t>((at == 2 ? 0x80 : 0) |
                                                        (end == nal.size() ? 0x40 : 0) | type);
                packets.push_back(
                    Cat({{static_cast<uint8_t>((nal[0] & 0x81) | (49 << 1)), nal[1], fu},
                         Bytes(nal.begin() + static_cast<long>(at),
                               nal.begin() + static_cast<long>(end))}));
            }
        }
        if (!aggregate.empty()) {
            packets.push_back(aggregate);
        }
        for (size_t p = 0; p < packets.size(); ++p) {
            Feed(d, packets[p], ts, p + 1 == packets.size());
        }
    }
    ASSERT_EQ(sink.frames.size(), units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(i);
        Bytes expected;
        for (const Bytes &nal : units[i]) {
            expected = Cat({expected, kStartCode, nal});
        }
        EXPECT_EQ(HexOf(sink.frames[i].data), HexOf(expected));
        EXPECT_EQ(sink.frames[i].keyPoint, i % 5 == 0);
    }
    // x265 repeats its parameter sets at each IRAP picture; each SPS states the size.
    EXPECT_EQ(sink.sizes, (std::vector<std::string>(3, "320x240")));
}

// ---- MPEG-4 Part 2 -----------------------------------------------------------------------------

TEST(Mpeg4Depacketizer, FramesEndAtTheMarkerAndTheConfigPrecedesIntraVops) {
    Collect sink;
    vlnet::Mpeg4Depacketizer d(sink);
    const Bytes config = {0, 0, 1, 0xb0, 0x01, 0, 0, 1, 0x00, 0, 0, 1, 0x20, 0x08};
    d.SetConfig(config);
    const Bytes iVop = {0, 0, 1, 0xb6, 0x10, 0x22}; // coding type 00: intra
    const Bytes pVop = {0, 0, 1, 0xb6, 0x50, 0x33}; // 01: predicted
    const auto feed = [&](const Bytes &payload, uint32_t ts, bool marker) {
        d.Feed(payload.data(), payload.size(), NextSeq(&d), ts, marker);
    };
    feed({0, 0, 1, 0xb6, 0x10}, 1, false); // an I-VOP in two packets
    feed({0x22}, 1, true);
    feed(pVop, 2, true);
    feed(Cat({config, iVop}), 3, true); // brings its own configuration
    feed(pVop, 4, false);               // no marker: ends at the next timestamp
    feed(iVop, 5, true);
    ASSERT_EQ(sink.frames.size(), 5U);
    EXPECT_EQ(sink.frames[0].data, Cat({config, iVop}));
    EXPECT_EQ(sink.frames[0].type, 7U);
    EXPECT_TRUE(sink.frames[0].keyPoint);
    EXPECT_EQ(sink.frames[1].data, pVop);
    EXPECT_EQ(sink.frames[1].type, 1U);
    EXPECT_FALSE(sink.frames[1].keyPoint);
    EXPECT_EQ(sink.frames[2].data, Cat({config, iVop}));
    EXPECT_EQ(sink.frames[3].data, pVop);
    EXPECT_EQ(sink.frames[4].data, Cat({config, iVop}));
    EXPECT_EQ(sink.events, (std::vector<std::string>{"key", "frame", "frame", "key", "frame",
                                                     "frame", "key", "frame"}));
}

// ---- JPEG header -------------------------------------------------------------------------------

struct Segment {
    uint8_t marker = 0;
    Bytes body; // after the length field
};

// Splits a JPEG into its segments up to SOS; the rest (entropy-coded data) goes to `scan`.
std::vector<Segment> Segments(const Bytes &jpeg, Bytes *scan = nullptr) {
    std::vector<Segment> out;
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xff) {
        const uint8_t marker = jpeg[at + 1];
        const size_t length = (size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        if (at + 2 + length > jpeg.size()) {
            ADD_FAILURE() << "segment runs past the end";
            break;
        }
        out.push_back({marker, Bytes(jpeg.begin() + static_cast<long>(at + 4),
                                     jpeg.begin() + static_cast<long>(at + 2 + length))});
        at += 2 + length;
        if (marker == 0xda) {
            if (scan != nullptr) {
                scan->assign(jpeg.begin() + static_cast<long>(at), jpeg.end());
            }
            break;
        }
    }
    return out;
}

TEST(JpegHeader, SegmentsFollowTheRfc2435Layout) {
    Bytes luma(64), chroma(64);
    for (size_t i = 0; i < 64; ++i) {
        luma[i] = static_cast<uint8_t>(i + 1);
        chroma[i] = static_cast<uint8_t>(200 - i);
    }
    struct Case {
        int type, widthCode, heightCode;
        uint16_t restart;
        size_t length;
        uint8_t lumaSampling;
        size_t width, height;
    };
    const std::array<Case, 4> cases = {{
        {0, 40, 30, 0, 605, 0x21, 320, 240},
        {1, 320, 1, 0, 605, 0x22, 2560, 8},       // width code 64
        {65, 256, 255, 9, 611, 0x22, 2048, 2040}, // width code 0, with DRI
        {64, 1, 2, 0, 605, 0x22, 8, 16},          // restart types without an interval have no DRI
    }};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        Bytes header(vlnet::kJpegHeaderMaxLength + 8, 0x5a);
        const size_t length =
            vlnet::BuildJpegHeader(header.data(), c.type, c.widthCode, c.heightCode, luma.data(),
                                   chroma.data(), c.restart);
        ASSERT_EQ(length, c.length);
        EXPECT_EQ(header[length], 0x5a);
        header.resize(length);
        EXPECT_EQ(header[0], 0xff);
        EXPECT_EQ(header[1], 0xd8);

        Bytes scan;
        const std::vector<Segment> segments = Segments(header, &scan);
        EXPECT_TRUE(scan.empty());
        std::vector<uint8_t> markers;
        for (const Segment &s : segments) {
            markers.push_back(s.marker);
        }
        std::vector<uint8_t> expected = {0xdb, 0xdb};
        if (c.restart != 0) {
            expected.push_back(0xdd);
        }
        expected.insert(expected.end(), {0xc0, 0xc4, 0xc4, 0xc4, 0xc4, 0xda});
        ASSERT_EQ(markers, expected);

        EXPECT_EQ(segments[0].body, Cat({{0x00}, luma}));
        EXPECT_EQ(segments[1].body, Cat({{0x01}, chroma}));
        size_t i = 2;
        if (c.restart != 0) {
            EXPECT_EQ(segments[i++].body, (Bytes{0x00, 0x09}));
        }
        const Bytes sof = {0x08,
                           static_cast<uint8_t>(c.height >> 8),
                           static_cast<uint8_t>(c.height),
                           static_cast<uint8_t>(c.width >> 8),
                           static_cast<uint8_t>(c.width),
                           3,
                           0,
                           c.lumaSampling,
                           0,
                           1,
                           0x11,
                           1,
                           2,
                           0x11,
                           1};
        EXPECT_EQ(segments[i++].body, sof);
        const std::array<std::pair<uint8_t, size_t>, 4> huffman = {
            {{0x00, 29}, {0x10, 179}, {0x01, 29}, {0x11, 179}}};
        for (const auto &[classAndId, size] : huffman) {
            EXPECT_EQ(segments[i].body.size(), size);
            EXPECT_EQ(segments[i].body[0], classAndId);
            ++i;
        }
        EXPECT_EQ(segments[i].body, (Bytes{3, 0, 0, 1, 0x11, 2, 0x11, 0, 0x3f, 0}));
    }
}

// ---- JPEG depacketiser -------------------------------------------------------------------------

// One RTP JPEG payload: main header, the restart header for types 64 and up, and on the first
// fragment the quantisation table header with both tables (Q 255: tables in band).
Bytes JpegPacket(uint32_t offset, uint8_t type, uint8_t widthCode, uint8_t heightCode,
                 const Bytes &data, const Bytes &luma = Bytes(64, 1),
                 const Bytes &chroma = Bytes(64, 2), uint16_t restart = 0) {
    Bytes p = {0,
               static_cast<uint8_t>(offset >> 16),
               static_cast<uint8_t>(offset >> 8),
               static_cast<uint8_t>(offset),
               type,
               255,
               widthCode,
               heightCode};
    if (type >= 64) {
        p.insert(p.end(),
                 {static_cast<uint8_t>(restart >> 8), static_cast<uint8_t>(restart), 0xff, 0xff});
    }
    if (offset == 0) {
        p.insert(p.end(), {0, 0, 0, 128});
        p.insert(p.end(), luma.begin(), luma.end());
        p.insert(p.end(), chroma.begin(), chroma.end());
    }
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

void Feed(JpegDepacketizer &d, const Bytes &payload, uint32_t ts, bool marker = false) {
    d.Feed(payload.data(), payload.size(), NextSeq(&d), ts, marker);
}

Bytes HeaderFor(int type, int widthCode, int heightCode, uint16_t restart = 0) {
    Bytes header(vlnet::kJpegHeaderMaxLength);
    const Bytes luma(64, 1), chroma(64, 2);
    header.resize(vlnet::BuildJpegHeader(header.data(), type, widthCode, heightCode, luma.data(),
                                         chroma.data(), restart));
    return header;
}

TEST(JpegDepacketizer, FrameGoesOutWhenTheNextFrameStarts) {
    Collect sink;
    JpegDepacketizer d(sink);
    Feed(d, JpegPacket(0, 1, 40, 30, {0x11, 0x22}), 1000);
    Feed(d, JpegPacket(2, 1, 40, 30, {0x33}), 1000);
    Feed(d, JpegPacket(3, 1, 40, 30, {0x44, 0xff, 0xd9}), 1000, true);
    EXPECT_TRUE(sink.frames.empty());
    EXPECT_EQ(sink.events, (std::vector<std::string>{"key"}));

    Feed(d, JpegPacket(0, 65, 0, 1, {0x55}, Bytes(64, 1), Bytes(64, 2), 7), 2000, true);
    ASSERT_EQ(sink.frames.size(), 1U);
    EXPECT_EQ(sink.frames[0].data,
              Cat({HeaderFor(1, 40, 30), {0x11, 0x22, 0x33, 0x44, 0xff, 0xd9}}));
    EXPECT_EQ(sink.frames[0].type, 0U);
    EXPECT_TRUE(sink.frames[0].keyPoint);

    Feed(d, JpegPacket(0, 0, 64, 2, {}), 3000);
    ASSERT_EQ(sink.frames.size(), 2U);
    EXPECT_EQ(sink.frames[1].data, Cat({HeaderFor(65, 256, 1, 7), {0x55}}));
    EXPECT_EQ(sink.events, (std::vector<std::string>{"key", "frame", "key", "frame"}));
    EXPECT_EQ(sink.frames[0].timestamp, 1000U);
    EXPECT_EQ(sink.frames[1].timestamp, 2000U);
}

TEST(JpegDepacketizer, ShortAndMisplacedPacketsAreDropped) {
    Collect sink;
    JpegDepacketizer d(sink, 1024);
    // A fragment before any first fragment has no header to join.
    Feed(d, JpegPacket(5, 1, 1, 1, {0x99}), 10);
    // Under 8 payload bytes (20 with the RTP header), even with the marker.
    Feed(d, {0, 0, 0, 0, 1, 255, 1}, 10, true);
    // A first fragment cut inside its tables.
    Bytes cut = JpegPacket(0, 1, 1, 1, {});
    cut.resize(cut.size() - 1);
    Feed(d, cut, 10);
    EXPECT_TRUE(sink.events.empty());

    Feed(d, JpegPacket(0, 1, 1, 1, {0x01}), 20);
    Feed(d, JpegPacket(1, 1, 1, 1, {0x06}), 20); // continues the scan where it ends
    Feed(d, JpegPacket(0, 1, 1, 1, {0x07}), 30);
    ASSERT_EQ(sink.frames.size(), 1U);
    EXPECT_EQ(sink.frames[0].data, Cat({HeaderFor(1, 1, 1), {0x01, 0x06}}));

    // Offsets that leave a hole or overlap, and a fragment that would leave the 1024-byte
    // buffer: each drops its frame, and the next frame is whole again.
    for (const uint32_t offset : {2U, 0U + 0xffffffU}) {
        Feed(d, JpegPacket(offset, 1, 1, 1, {0x02}), 30);
        Feed(d, JpegPacket(0, 1, 1, 1, {0x07}), 40);
        Feed(d, JpegPacket(1, 1, 1, 1, {0x08}), 40);
        Feed(d, JpegPacket(1, 1, 1, 1, {0x09}), 40); // the same offset again
        Feed(d, JpegPacket(0, 1, 1, 1, {0x07}), 30);
    }
    Feed(d, JpegPacket(1, 1, 1, 1, Bytes(1024, 0x05)), 30);
    Feed(d, JpegPacket(0, 1, 1, 1, {0x0a}), 50);
    Feed(d, JpegPacket(1, 1, 1, 1, {0x0b}), 50);
    Feed(d, JpegPacket(0, 1, 1, 1, {}), 60);
    ASSERT_EQ(sink.frames.size(), 2U);
    EXPECT_EQ(sink.frames[1].data, Cat({HeaderFor(1, 1, 1), {0x0a, 0x0b}}));
}

// ---- Real scans decoded back -------------------------------------------------------------------

struct Jpeg {
    Bytes luma, chroma, scan;
    int type = -1;
    int widthCode = 0, heightCode = 0;
};

// Pulls what an RFC 2435 sender puts on the wire out of a baseline JPEG with standard Huffman
// tables: the component tables, the size, the sampling as an RFC 2435 type, the scan.
Jpeg Dissect(const Bytes &file) {
    Jpeg out;
    std::map<int, Bytes> tables;
    std::array<int, 3> tableOf{};
    const std::vector<Segment> segments = Segments(file, &out.scan);
    for (const Segment &s : segments) {
        if (s.marker == 0xdb) {
            for (size_t at = 0; at + 65 <= s.body.size(); at += 65) {
                tables[s.body[at] & 0x0f] = Bytes(s.body.begin() + static_cast<long>(at + 1),
                                                  s.body.begin() + static_cast<long>(at + 65));
            }
        } else if (s.marker == 0xc0) {
            out.heightCode = ((s.body[1] << 8) | s.body[2]) / 8;
            out.widthCode = ((s.body[3] << 8) | s.body[4]) / 8;
            const uint8_t luma = s.body[7];
            out.type = luma == 0x21 ? 0 : luma == 0x22 ? 1 : -1;
            for (size_t c = 0; c < 3; ++c) {
                tableOf[c] = s.body[8 + 3 * c];
            }
            EXPECT_EQ(s.body[10], 0x11);
            EXPECT_EQ(s.body[13], 0x11);
        }
    }
    out.luma = tables[tableOf[0]];
    out.chroma = tables[tableOf[1]];
    EXPECT_EQ(tableOf[1], tableOf[2]);
    return out;
}

Bytes DecodeRgb(const Bytes &jpeg, int *width, int *height) {
    tjhandle handle = tjInitDecompress();
    int subsamp = 0, colorspace = 0;
    Bytes rgb;
    if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), width, height, &subsamp,
                            &colorspace) != 0) {
        ADD_FAILURE() << tjGetErrorStr2(handle);
    } else {
        rgb.resize(static_cast<size_t>(*width) * *height * 3);
        if (tjDecompress2(handle, jpeg.data(), jpeg.size(), rgb.data(), *width, 0, *height,
                          TJPF_RGB, 0) != 0) {
            ADD_FAILURE() << tjGetErrorStr2(handle);
        }
    }
    tjDestroy(handle);
    return rgb;
}

// Sends the scan in fragments of about 1000 bytes and returns the frame put together.
Bytes SendOverRtp(const Jpeg &jpeg) {
    Collect sink;
    JpegDepacketizer d(sink);
    const auto w = static_cast<uint8_t>(jpeg.widthCode);
    const auto h = static_cast<uint8_t>(jpeg.heightCode);
    const auto type = static_cast<uint8_t>(jpeg.type);
    for (size_t at = 0; at < jpeg.scan.size(); at += 1000) {
        const size_t end = std::min(at + 1000, jpeg.scan.size());
        const Bytes part(jpeg.scan.begin() + static_cast<long>(at),
                         jpeg.scan.begin() + static_cast<long>(end));
        Feed(d, JpegPacket(static_cast<uint32_t>(at), type, w, h, part, jpeg.luma, jpeg.chroma),
             90000, end == jpeg.scan.size());
    }
    Feed(d, JpegPacket(0, type, w, h, {}, jpeg.luma, jpeg.chroma), 93600);
    EXPECT_EQ(sink.frames.size(), 1U);
    return sink.frames.empty() ? Bytes{} : sink.frames[0].data;
}

void ExpectSamePicture(const Bytes &original) {
    const Jpeg jpeg = Dissect(original);
    ASSERT_GE(jpeg.type, 0);
    ASSERT_EQ(jpeg.luma.size(), 64U);
    ASSERT_EQ(jpeg.chroma.size(), 64U);
    ASSERT_GT(jpeg.scan.size(), 2000U); // several fragments
    const Bytes rebuilt = SendOverRtp(jpeg);
    int w0 = 0, h0 = 0, w1 = 0, h1 = 0;
    const Bytes expected = DecodeRgb(original, &w0, &h0);
    const Bytes actual = DecodeRgb(rebuilt, &w1, &h1);
    EXPECT_EQ(w1, 320);
    EXPECT_EQ(h1, 240);
    EXPECT_EQ(w0, w1);
    EXPECT_EQ(h0, h1);
    EXPECT_TRUE(actual == expected) << "the rebuilt frame decodes to another picture";
}

Bytes Ffmpeg(const std::string &args, const std::string &name) {
    const testsupport::TempDir dir;
    const std::string path = dir.File(name);
    const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                                "testsrc=size=320x240 -frames:v 1 " +
                                args + " " + path;
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << "ffmpeg failed: " << command;
        return {};
    }
    return testsupport::ReadFile(path);
}

// 4:2:0 (type 1): ffmpeg's own JPEG, with the standard Huffman tables RFC 2435 assumes.
TEST(JpegDepacketizer, FfmpegJpegScanDecodesToTheSamePicture) {
    ExpectSamePicture(Ffmpeg("-pix_fmt yuvj420p -q:v 5 -huffman default -f mjpeg", "frame.jpg"));
}

// 4:2:2 (type 0): ffmpeg codes 4:2:2 with 2x2 luma and 1x2 chroma sampling, which no RFC 2435
// type describes, so ffmpeg's picture is coded with 2x1 luma sampling by libjpeg-turbo.
TEST(JpegDepacketizer, Jpeg422ScanDecodesToTheSamePicture) {
    const Bytes rgb = Ffmpeg("-pix_fmt rgb24 -f rawvideo", "frame.rgb");
    ASSERT_EQ(rgb.size(), 320U * 240 * 3);
    tjhandle handle = tjInitCompress();
    unsigned char *out = nullptr;
    unsigned long outSize = 0;
    ASSERT_EQ(
        tjCompress2(handle, rgb.data(), 320, 0, 240, TJPF_RGB, &out, &outSize, TJSAMP_422, 80, 0),
        0);
    const Bytes original(out, out + outSize);
    tjFree(out);
    tjDestroy(handle);
    ExpectSamePicture(original);
}

// Q below 128: no tables on the wire; a standard server's frame gets the tables that Q gives,
// which are libjpeg's for the same quality (both scale the Annex K tables the same way).
TEST(JpegDepacketizer, TablesComeFromQWhenTheStreamCarriesNone) {
    const Bytes rgb = Ffmpeg("-pix_fmt rgb24 -f rawvideo", "frame.rgb");
    ASSERT_EQ(rgb.size(), 320U * 240 * 3);
    for (const int q : {5, 50, 90}) {
        SCOPED_TRACE(q);
        tjhandle handle = tjInitCompress();
        unsigned char *out = nullptr;
        unsigned long outSize = 0;
        ASSERT_EQ(tjCompress2(handle, rgb.data(), 320, 0, 240, TJPF_RGB, &out, &outSize, TJSAMP_420,
                              q, 0),
                  0);
        const Bytes original(out, out + outSize);
        tjFree(out);
        tjDestroy(handle);
        const Jpeg jpeg = Dissect(original);
        Bytes luma(64), chroma(64);
        vlnet::JpegTablesForQ(q, luma.data(), chroma.data());
        EXPECT_EQ(luma, jpeg.luma);
        EXPECT_EQ(chroma, jpeg.chroma);

        Collect sink;
        JpegDepacketizer d(sink);
        d.SetStandard(true);
        uint16_t seq = 0;
        for (size_t at = 0; at < jpeg.scan.size(); at += 1000) {
            const size_t end = std::min(at + 1000, jpeg.scan.size());
            Bytes packet = {0,
                            static_cast<uint8_t>(at >> 16),
                            static_cast<uint8_t>(at >> 8),
                            static_cast<uint8_t>(at),
                            1,
                            static_cast<uint8_t>(q),
                            40,
                            30};
            packet.insert(packet.end(), jpeg.scan.begin() + static_cast<long>(at),
                          jpeg.scan.begin() + static_cast<long>(end));
            d.Feed(packet.data(), packet.size(), seq++, 90000, end == jpeg.scan.size());
        }
        const Bytes next = {0, 0, 0, 0, 1, static_cast<uint8_t>(q), 40, 30};
        d.Feed(next.data(), next.size(), seq, 93600, false);
        ASSERT_EQ(sink.frames.size(), 1U);
        int w0 = 0, h0 = 0, w1 = 0, h1 = 0;
        const Bytes expected = DecodeRgb(original, &w0, &h0);
        const Bytes actual = DecodeRgb(sink.frames[0].data, &w1, &h1);
        EXPECT_EQ(w1, w0);
        EXPECT_EQ(h1, h0);
        EXPECT_TRUE(actual == expected) << "the rebuilt frame decodes to another picture";
    }
}

// ---- Payload formats without a depacketiser ---------------------------------------------------

TEST(CreateVideoDepacketizer, OnlyTheKnownPayloadFormatsGetOne) {
    Collect sink;
    for (const uint8_t known : {VLNET_VIDEO_MJPEG, VLNET_VIDEO_H264, VLNET_VIDEO_H265,
                                VLNET_VIDEO_MPEG4}) {
        EXPECT_NE(vlnet::CreateVideoDepacketizer(known, sink, {}, true), nullptr) << int{known};
    }
    for (const uint8_t unknown : {VLNET_VIDEO_NONE, 25, 97, 100, VLNET_VIDEO_UNKNOWN}) {
        EXPECT_EQ(vlnet::CreateVideoDepacketizer(unknown, sink, {}, true), nullptr) << int{unknown};
    }
}

// Notifications as the host gets them.
struct Notices final : vlnet::EventSink {
    std::vector<std::pair<int32_t, int32_t>> got;
    void Notify(int32_t code, int32_t value) override { got.emplace_back(code, value); }
    void NotifyEndOfFile() override {}
    void ReportState(int32_t /*state*/) override {}
};

// A stream whose payload format has no depacketiser: its packets (JPEG ones here, which the JPEG
// depacketiser would take) make no frame, and the host hears of it once: from the display when
// it has no decoder for the codec either, else from the live path.
TEST(LiveVideoPath, PayloadFormatWithoutADepacketiserIsReportedOnceAndDropped) {
    struct Case {
        uint8_t codec;
        int32_t displayReported; // the display found no decoder and has told the host
        bool reported;
    };
    for (const Case c : {Case{97, 0, true}, Case{97, 1, false}, Case{VLNET_VIDEO_UNKNOWN, 1, false}}) {
        SCOPED_TRACE(int{c.codec});
        auto client = testsupport::MakeRecordingClient();
        ASSERT_NE(client, nullptr);
        CBufferConduit video;
        CBufferConduit audio;
        ASSERT_TRUE(video.Init(1 << 20, true));
        ASSERT_TRUE(audio.Init(65536, false));
        client->stream.videoCodec = c.codec;
        client->view.viewOn = 1;
        client->view.noDecoder = c.displayReported;
        Notices notices;
        vlnet::LiveMediaParts parts = testsupport::MediaPartsOf(*client, &video, &audio);
        parts.failure = &client->failure;
        parts.events = &notices;
        vlnet::LiveVideoPath path(parts);
        path.Begin({}, true);
        uint16_t seq = 0;
        for (const uint32_t ts : {1000U, 2000U, 3000U}) {
            const Bytes payload = JpegPacket(0, 1, 40, 30, {0x11, 0x22, 0xff, 0xd9});
            path.Feed({seq++, ts, true, payload.data(), payload.size()});
        }
        EXPECT_EQ(path.LongestFrame(), 0U);
        EXPECT_EQ(video.GetFrameCount(), 0);
        const std::vector<std::pair<int32_t, int32_t>> expected =
            c.reported ? std::vector<std::pair<int32_t, int32_t>>{{VLNET_NOTIFY_VIDEO,
                                                                   VLNET_VIDEO_UNDECODABLE}}
                       : std::vector<std::pair<int32_t, int32_t>>{};
        EXPECT_EQ(notices.got, expected);
        EXPECT_EQ(client->failure.Get(nullptr, 0),
                  c.reported ? VLNET_FAILURE_UNDECODABLE : VLNET_FAILURE_NONE);
    }
}

} // namespace

namespace {

// A recovery point SEI with recovery_frame_cnt 3 (exact match, no broken link).
const std::vector<uint8_t> kRecoverySei = {0x06, 0x06, 0x02, 0x24, 0x40, 0x80};
const std::vector<uint8_t> kRefSlice = {0x41, 0x9a, 0x00};    // non-IDR, nal_ref_idc 2
const std::vector<uint8_t> kNonRefSlice = {0x01, 0x9a, 0x00}; // non-IDR, nal_ref_idc 0
const std::vector<uint8_t> kIdrSlice = {0x65, 0x88, 0x80};

bool Judge(vlnet::H264RecoveryTracker &tracker, std::initializer_list<std::vector<uint8_t>> nals) {
    for (const auto &nal : nals) {
        tracker.Nal(nal.data(), nal.size());
    }
    return tracker.EndFrame();
}

} // namespace

TEST(H264Recovery, RecoveryFrameCountIsRead) {
    EXPECT_EQ(vlnet::H264RecoveryFrameCount(kRecoverySei.data(), kRecoverySei.size()), 3);
    const std::vector<uint8_t> timing = {0x06, 0x01, 0x01, 0x00, 0x80}; // picture timing only
    EXPECT_EQ(vlnet::H264RecoveryFrameCount(timing.data(), timing.size()), -1);
}

// As a table: which pictures after a recovery point are held back (ffmpeg's count).
TEST(H264Recovery, PicturesBeforeTheRecoveredOneAreNotShown) {
    vlnet::H264RecoveryTracker tracker;
    // Joined at the recovery point: it and two more reference pictures are partial (a
    // non-reference picture in between counts for nothing); the third after it is whole.
    EXPECT_TRUE(Judge(tracker, {kRecoverySei, kRefSlice}));
    EXPECT_TRUE(Judge(tracker, {kRefSlice}));
    EXPECT_TRUE(Judge(tracker, {kNonRefSlice}));
    EXPECT_TRUE(Judge(tracker, {kRefSlice}));
    EXPECT_FALSE(Judge(tracker, {kRefSlice}));
    EXPECT_FALSE(Judge(tracker, {kNonRefSlice}));
    // Once recovered, a later recovery point holds nothing back.
    EXPECT_FALSE(Judge(tracker, {kRecoverySei, kRefSlice}));
    EXPECT_FALSE(Judge(tracker, {kRefSlice}));
    // A stream that starts at an IDR picture shows everything.
    tracker.Reset();
    EXPECT_FALSE(Judge(tracker, {kIdrSlice}));
    EXPECT_FALSE(Judge(tracker, {kRecoverySei, kRefSlice}));
    // Without any recovery point nothing is held back.
    tracker.Reset();
    EXPECT_FALSE(Judge(tracker, {kRefSlice}));
    // The same judgment from Annex B bytes (the record reader's way).
    tracker.Reset();
    const std::vector<uint8_t> annexB = {0, 0, 0, 1, 0x06, 0x06, 0x02, 0x24, 0x40, 0x80,
                                         0, 0, 1,    0x41, 0x9a, 0x00, 0x10};
    EXPECT_TRUE(tracker.AnnexBFrame(annexB.data(), annexB.size()));
}
