// Addresses: controls resolved against the description's base, the tracks a SETUP names, and
// host addresses that are rtsp:// URLs.
#include "net/rtsp_description.h"
#include "net/rtsp_url.h"
#include "support/rtsp_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace rtsp = vlnet::rtsp;
using testsupport::Parse;
using testsupport::Reply;

TEST(StandardDescription, ControlsResolveAgainstTheBase) {
    const std::pair<std::pair<const char *, const char *>, const char *> cases[] = {
        {{"stream=0", "rtsp://h/cam/"}, "rtsp://h/cam/stream=0"},
        {{"trackID=1", "rtsp://h/cam"}, "rtsp://h/cam/trackID=1"},
        {{"rtsp://other:554/x/track1", "rtsp://h/cam/"}, "rtsp://other:554/x/track1"},
        {{"RTSP://Other/y", "rtsp://h/"}, "RTSP://Other/y"},
        {{"*", "rtsp://h/cam/"}, "rtsp://h/cam/"},
        {{"", "rtsp://h/cam"}, "rtsp://h/cam"},
        // Never two slashes between base and control.
        {{"trackID=0", "rtsp://h:8554/"}, "rtsp://h:8554/trackID=0"},
        {{"/trackID=0", "rtsp://h:8554/"}, "rtsp://h:8554/trackID=0"},
        {{"trackID=0", "rtsp://h:8554"}, "rtsp://h:8554/trackID=0"},
        {{"/live/track2", "rtsp://h/cam/main/"}, "rtsp://h/live/track2"},
        {{"//other:10554/x", "rtsp://h/cam/"}, "rtsp://other:10554/x"},
        {{"track1", "rtsp://h/cam?profile=2"}, "rtsp://h/cam/track1"},
        {{"trackID=0", "rtsp://h:8554//"}, "rtsp://h:8554//trackID=0"},
        {{"video", "rtsp://h:554/unicast/c296/s0/live/forward"},
         "rtsp://h:554/unicast/c296/s0/live/forward/video"},
        {{"rtsp://h:554/x/video", "rtsp://other/"}, "rtsp://h:554/x/video"},
    };
    for (const auto &[input, want] : cases) {
        EXPECT_EQ(rtsp::ResolveControl(input.first, input.second), want) << input.first;
    }
}

// The track a SETUP names, as the conversation makes it: the control (the maker's "trackID=" or
// a section's own) resolved against Content-Base, else Content-Location, else the request URL,
// whatever path the request URL has (none, "/", a folder, a name).
TEST(StandardDescription, TrackUrlsResolveAgainstContentBaseElseLocationElseRequest) {
    struct Case {
        const char *headers;
        const char *request;
        const char *want;
    };
    const Case cases[] = {
        // A camera's answer to a URL without a path (issue 25): never "//trackID=0".
        {"Content-Base: rtsp://192.0.2.8:554/\r\n", "rtsp://192.0.2.8:554", "rtsp://192.0.2.8:554/trackID=0"},
        {"Content-Base: rtsp://192.0.2.8:554/\r\n", "rtsp://192.0.2.8:554/", "rtsp://192.0.2.8:554/trackID=0"},
        {"", "rtsp://192.0.2.8:554", "rtsp://192.0.2.8:554/trackID=0"},
        {"", "rtsp://192.0.2.8:554/", "rtsp://192.0.2.8:554/trackID=0"},
        // The base wins over the request's path, the location over the request.
        {"Content-Base: rtsp://192.0.2.8/media/\r\n", "rtsp://192.0.2.8/", "rtsp://192.0.2.8/media/trackID=0"},
        {"Content-Location: rtsp://192.0.2.8/loc/\r\n", "rtsp://192.0.2.8/", "rtsp://192.0.2.8/loc/trackID=0"},
        {"Content-Base: rtsp://192.0.2.8/b/\r\nContent-Location: rtsp://192.0.2.8/l/\r\n",
         "rtsp://192.0.2.8/", "rtsp://192.0.2.8/b/trackID=0"},
        // The maker's presentation path stays: "/1" and its track.
        {"", "rtsp://192.0.2.10:554/1", "rtsp://192.0.2.10:554/1/trackID=0"},
        {"", "rtsp://192.0.2.10:554/unicast/c2/s0/live/forward", "rtsp://192.0.2.10:554/unicast/c2/s0/live/forward/trackID=0"},
    };
    for (const Case &c : cases) {
        const rtsp::Description d = rtsp::ParseDescription(
            Parse(std::string("RTSP/1.0 200 OK\r\nCSeq: 3\r\n") + c.headers +
                  "\r\nv=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                  "a=control:trackID=0\r\n"));
        const std::string base = rtsp::ControlBase(d, c.request);
        EXPECT_EQ(rtsp::ResolveControl(d.video.control, base), c.want) << c.headers << c.request;
        EXPECT_EQ(rtsp::MakerTrackUrl(base, '0'), c.want) << c.headers << c.request;
    }
}

TEST(RtspUrls, AddressesThatAreUrls) {
    const auto full = rtsp::ParseRtspUrl("rtsp://ad%40min:p%3Ass@cam.example:8554/live/main?x=1");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->user, "ad@min");
    EXPECT_EQ(full->password, "p:ss");
    EXPECT_EQ(full->host, "cam.example");
    EXPECT_EQ(full->port, 8554);
    EXPECT_EQ(full->url, "rtsp://cam.example:8554/live/main?x=1"); // no credentials
    const auto plain = rtsp::ParseRtspUrl("RTSP://[::1]/cam");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->host, "::1");
    EXPECT_EQ(plain->port, 554);
    EXPECT_EQ(plain->url, "rtsp://[::1]/cam");
    EXPECT_EQ(rtsp::ParseRtspUrl("rtsp://h")->url, "rtsp://h/");
    for (const char *bad : {"192.0.2.1:554", "rtsp://", "rtsp://h:0/x", "rtsp://h:70000/",
                            "rtsp://h:12a/", "rtsp://[::1/x", "rtsp://h/a b",
                            "rtsp://h/a\r\nX: y"}) {
        EXPECT_FALSE(rtsp::ParseRtspUrl(bad).has_value()) << bad;
    }
}

} // namespace
