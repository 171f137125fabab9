// The exact request texts the maker's devices expect, with and without an Authorization line.
#include "net/rtsp_auth.h"
#include "net/rtsp_requests.h"
#include "net/rtsp_url.h"
#include "support/rtsp_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace rtsp = vlnet::rtsp;
using testsupport::DigestAuth;
using testsupport::kRtspUri;

TEST(Requests, ExactTexts) {
    EXPECT_EQ(rtsp::DescribeRequest(kRtspUri, 1, nullptr),
              "DESCRIBE rtsp://192.0.2.10:554/1 RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n"
              "User-Agent: Velmarosket Client\r\n\r\n");
    const rtsp::Auth auth =
        DigestAuth("admin", "12345", "Velmarosket Streaming Server", "4a2f9c1b7e");
    EXPECT_EQ(rtsp::DescribeRequest(kRtspUri, 2, &auth),
              "DESCRIBE rtsp://192.0.2.10:554/1 RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n"
              "Authorization: Digest username=\"admin\", realm=\"Velmarosket Streaming Server\", "
              "nonce=\"4a2f9c1b7e\", uri=\"rtsp://192.0.2.10:554/1\", "
              "response=\"e9abbaa416bfcb04141df66909aca5c0\"\r\n"
              "User-Agent: Velmarosket Client\r\n\r\n");
    EXPECT_EQ(rtsp::SetupRequest(kRtspUri, rtsp::MakerTrackUrl(kRtspUri, '1'), 3, 0, 1604, 0, "", nullptr),
              "SETUP rtsp://192.0.2.10:554/1/trackID=1 RTSP/1.0\r\nCSeq: 3\r\n"
              "Transport: RTP/AVP;unicast;client_port=1604-1605\r\n"
              "User-Agent: Velmarosket Client\r\n\r\n");
    EXPECT_EQ(rtsp::SetupRequest(kRtspUri, rtsp::MakerTrackUrl(kRtspUri, '2'), 4, 1, 0, 2, "8725631", nullptr),
              "SETUP rtsp://192.0.2.10:554/1/trackID=2 RTSP/1.0\r\nCSeq: 4\r\nSession: 8725631\r\n"
              "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n"
              "User-Agent: Velmarosket Client\r\n\r\n");
    EXPECT_EQ(rtsp::PlayRequest(kRtspUri, 5, "8725631", nullptr),
              "PLAY rtsp://192.0.2.10:554/1 RTSP/1.0\r\nCSeq: 5\r\nSession: 8725631\r\n"
              "Rang: npt=0.000-\r\nUser-Agent: Velmarosket Client\r\n\r\n");
    const std::string teardown = rtsp::TeardownRequest(kRtspUri, 6, "8725631", &auth);
    EXPECT_EQ(teardown.rfind("TEARDOWN rtsp://192.0.2.10:554/1 RTSP/1.0\r\nCSeq: 6\r\n"
                             "Session: 8725631\r\nAuthorization: Digest username=\"admin\"",
                             0),
              0u);
    // The Digest of a SETUP is computed on the presentation's uri, not the track's.
    const std::string setup = rtsp::SetupRequest(kRtspUri, rtsp::MakerTrackUrl(kRtspUri, '1'), 3, 1, 0, 0, "", &auth);
    EXPECT_NE(setup.find("response=\"" +
                         rtsp::DigestResponse("admin", auth.realm, "12345", auth.nonce, "SETUP",
                                              kRtspUri) +
                         "\""),
              std::string::npos);
    // The keep-alive of a standard server's session.
    EXPECT_EQ(rtsp::OptionsRequest(kRtspUri, 7, "s1", nullptr),
              "OPTIONS rtsp://192.0.2.10:554/1 RTSP/1.0\r\nCSeq: 7\r\nSession: s1\r\n"
              "User-Agent: Velmarosket Client\r\n\r\n");
}

} // namespace
