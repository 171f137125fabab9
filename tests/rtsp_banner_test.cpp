// Who answers: the maker's banner with its geometry, and servers that are not the maker's.
#include "net/rtsp_banner.h"
#include "support/rtsp_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace rtsp = vlnet::rtsp;
using testsupport::Parse;
using testsupport::Reply;

TEST(Answers, MakerBannerGeometry) {
    const std::string v200 = "RTSP/1.0 200 OK\r\nCSeq: 1\r\nServer: Velmarosket Rtsp Server "
                             "V200R001 1280*720*25*2048\r\n\r\n";
    EXPECT_TRUE(rtsp::HasMakerBanner(Parse(v200)));
    const auto geometry = rtsp::BannerGeometry(Parse(v200));
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 1280u);
    EXPECT_EQ(geometry->height, 720u);
    EXPECT_EQ(geometry->frameRate, 25u);
    EXPECT_EQ(geometry->bitRate, 2048u * 1024u);
    const auto other = rtsp::BannerGeometry(
        Parse("RTSP/1.0 200 OK\r\nServer: Velmarosket Rtsp Server 704*576*30*512\r\n\r\n"));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->width, 704u);
    EXPECT_FALSE(
        rtsp::HasMakerBanner(Parse("RTSP/1.0 200 OK\r\nServer: Velmarosket Rtsp Server 7\r\n")));
    EXPECT_FALSE(
        rtsp::BannerGeometry(Parse("RTSP/1.0 200 OK\r\nServer: GStreamer RTSP server\r\n")));
    EXPECT_FALSE(rtsp::BannerGeometry(Reply("Server: Velmarosket Rtsp Server 704*576*30\r\n")));
    // The banner is a header: the same text in the body, or in another header, is none.
    const rtsp::Answer elsewhere =
        Reply("X-Note: Velmarosket Rtsp Server V200R001 1280*720*25*2048\r\n",
              "Server: Velmarosket Rtsp Server V200R001 1280*720*25*2048\r\n");
    EXPECT_FALSE(rtsp::HasMakerBanner(elsewhere));
    EXPECT_FALSE(rtsp::BannerGeometry(elsewhere));
}

TEST(Answers, ForeignServerByItsServerHeader) {
    EXPECT_FALSE(rtsp::IsForeignServer(
        Reply("Server: Velmarosket Rtsp Server V200R001 704*576*25*512\r\n")));
    EXPECT_FALSE(rtsp::IsForeignServer(Reply("")));
    EXPECT_TRUE(rtsp::IsForeignServer(Reply("server: GStreamer RTSP server\r\n")));
}

} // namespace
