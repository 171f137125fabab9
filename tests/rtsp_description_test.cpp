// The session description: the maker's tracks and fixed codec texts, a standard server's media
// sections, and what the decoder is given from them (parameter sets, configuration bytes).
#include "net/rtsp_banner.h"
#include "net/rtsp_description.h"
#include "vlnet.h"
#include "support/rtsp_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace rtsp = vlnet::rtsp;
using testsupport::Parse;
using testsupport::Reply;

// A DESCRIBE answer carrying this description.
rtsp::Description Described(const std::string &sdp) {
    return rtsp::ParseDescription(
        Reply("Content-Length: " + std::to_string(sdp.size()) + "\r\n", sdp));
}

TEST(Answers, DescriptionTracksAndCodecs) {
    auto d = Described("m=video 0 RTP/AVP 96\r\na=control:trackID=1\r\n");
    EXPECT_EQ(d.videoTrack, '1');
    EXPECT_EQ(d.audioTrack, 0); // one track only
    EXPECT_EQ(d.videoCodec, 96);
    EXPECT_EQ(d.audioCodec, 2);
    struct Case {
        const char *sdp;
        uint8_t video, audio;
    };
    const Case cases[] = {
        {"a=rtpmap:26 JPEG/90000\r\na=rtpmap:8 PCMA/8000\r\n", 26, 1},
        {"a=rtpmap:99 MP4V-ES/90000\r\na=rtpmap:0 PCMU/8000\r\n", 99, 2},
        {"a=rtpmap:96 H264/90000\r\na=rtpmap:97 G726-16/8000\r\n", 96, 4},
        {"a=rtpmap:97 G726-40/8000\r\na=rtpmap:97 G726-32/8000\r\n", 96, 6}, // 32 wins
        {"a=rtpmap:97 G726-24/8000\r\n", 96, 5},
    };
    for (const Case &c : cases) {
        d = Described(c.sdp);
        EXPECT_EQ(d.videoCodec, c.video) << c.sdp;
        EXPECT_EQ(d.audioCodec, c.audio) << c.sdp;
    }
    d = Described("a=control:trackID=1\r\na=control:trackID=2\r\n");
    EXPECT_EQ(d.audioTrack, '2');
    // Tracks and codecs are read from the body only.
    d = rtsp::ParseDescription(Reply("X-Track: trackID=7 a=rtpmap:26 JPEG/90000\r\n"));
    EXPECT_EQ(d.videoTrack, 0);
    EXPECT_EQ(d.videoCodec, 96);
}

// What GStreamer's RTSP server describes for H.264 with PCMU.
constexpr char kStandardDescription[] =
    "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Type: application/sdp\r\n"
    "Content-Base: rtsp://127.0.0.1:8554/cam/\r\nServer: GStreamer RTSP server\r\n"
    "Content-Length: 400\r\n\r\n"
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Session\r\nt=0 0\r\na=control:*\r\n"
    "m=video 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LADdoFB+wFqDAwNSgAAAMACAAAAwGUeKFV,"
    "aM48gA==;profile-level-id=42c00d\r\na=control:stream=0\r\n"
    "m=audio 0 RTP/AVP 0\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:0 PCMU/8000\r\na=control:stream=1\r\n";

TEST(StandardDescription, SectionsControlsAndCodecs) {
    const rtsp::Description d = rtsp::ParseDescription(Parse(kStandardDescription));
    EXPECT_EQ(d.videoTrack, 0);
    EXPECT_EQ(d.videoCodec, 96);
    EXPECT_EQ(d.audioCodec, 2);
    EXPECT_TRUE(d.audioKnown);
    EXPECT_EQ(d.contentBase, "rtsp://127.0.0.1:8554/cam/");
    EXPECT_EQ(d.video.control, "stream=0");
    EXPECT_EQ(d.audio.control, "stream=1");
    EXPECT_EQ(rtsp::FmtpParameter(d.video.fmtp, "sprop-parameter-sets"),
              "Z0LADdoFB+wFqDAwNSgAAAMACAAAAwGUeKFV,aM48gA==");
    EXPECT_EQ(rtsp::FmtpParameter(d.video.fmtp, "profile-level-id"), "42c00d");
    EXPECT_EQ(rtsp::FmtpParameter(d.video.fmtp, "config"), "");
    EXPECT_TRUE(rtsp::IsForeignServer(Parse(kStandardDescription)));

    // Codecs by encoding name under dynamic payload types; the maker's fixed texts still win.
    struct Case {
        std::string sdp;
        int video;
        int audio;
        bool audioKnown;
    };
    const Case cases[] = {
        {"m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\n", 99, 2, false},
        {"m=video 0 RTP/AVP 26\r\n", 26, 2, false},
        {"m=audio 0 RTP/AVP 8\r\n", VLNET_VIDEO_NONE, 1, true},
        {"m=audio 0 RTP/AVP 112\r\na=rtpmap:112 G726-32/8000\r\n", VLNET_VIDEO_NONE, 6, true},
        {"m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/16000\r\n", VLNET_VIDEO_NONE, 2,
         false},
        {"m=video 0 RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\n", VLNET_VIDEO_H265, 2, false},
        {"m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n", VLNET_VIDEO_H264, 2, false},
        {"m=video 0 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\n", VLNET_VIDEO_UNKNOWN, 2, false},
        // The maker's tracks keep H.264 whatever the sections say.
        {"a=control:trackID=1\r\nm=audio 0 RTP/AVP 8\r\n", VLNET_VIDEO_H264, 1, true},
        {"a=rtpmap:99 x\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 JPEG/90000\r\n", 99, 2, false},
        {"m=audio 0 RTP/AVP 97\r\na=rtpmap:97 G726-16/8000\r\na=rtpmap:8 PCMA/8000\r\n",
         VLNET_VIDEO_NONE, 4, true},
    };
    for (const Case &c : cases) {
        const auto parsed =
            rtsp::ParseDescription(Parse("RTSP/1.0 200 OK\r\n\r\nv=0\r\n" + c.sdp));
        EXPECT_EQ(parsed.videoCodec, c.video) << c.sdp;
        EXPECT_EQ(parsed.audioCodec, c.audio) << c.sdp;
        EXPECT_EQ(parsed.audioKnown, c.audioKnown) << c.sdp;
    }
}

TEST(StandardDescription, H265ParameterSetsInDecoderOrder) {
    // VPS, SPS and PPS are given as three parameters; the decoder wants them in that order.
    const rtsp::Description d = rtsp::ParseDescription(
        Parse("RTSP/1.0 200 OK\r\n\r\nv=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\n"
              "a=fmtp:96 sprop-pps=RAHA8vA8kAA=; sprop-sps=QgEB; sprop-vps=QAEM\r\n"));
    ASSERT_EQ(d.videoCodec, VLNET_VIDEO_H265);
    const std::vector<uint8_t> want = {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 0, 1, 0x42, 0x01,
                                       0x01, 0, 0, 0, 1, 0x44, 0x01, 0xC0, 0xF2, 0xF0, 0x3C,
                                       0x90, 0x00};
    EXPECT_EQ(rtsp::CodecConfigOf(d), want);
}

TEST(StandardDescription, ParameterSetsAndConfigBytes) {
    const std::vector<uint8_t> sets =
        rtsp::ParameterSetsAnnexB("Z0LADdoFB+wFqDAwNSgAAAMACAAAAwGUeKFV,aM48gA==");
    // 27 bytes of SPS and 4 of PPS, each behind a start code.
    ASSERT_EQ(sets.size(), 4u + 27u + 4u + 4u);
    EXPECT_EQ(std::vector<uint8_t>(sets.begin(), sets.begin() + 5),
              (std::vector<uint8_t>{0, 0, 0, 1, 0x67}));
    EXPECT_EQ(std::vector<uint8_t>(sets.end() - 8, sets.end()),
              (std::vector<uint8_t>{0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80}));
    EXPECT_EQ(rtsp::ParameterSetsAnnexB("!!!,aM48gA==").size(), 8u); // the bad set is left out
    EXPECT_TRUE(rtsp::ParameterSetsAnnexB("").empty());
    EXPECT_EQ(rtsp::HexBytes("000001B0f5"), (std::vector<uint8_t>{0, 0, 1, 0xb0, 0xf5}));
    EXPECT_TRUE(rtsp::HexBytes("0g").empty());
    EXPECT_TRUE(rtsp::HexBytes("123").empty());
}

} // namespace
