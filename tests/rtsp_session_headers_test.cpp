// What SETUP answers say of the session and transport: the session token, its time-out and the
// server port.
#include "net/rtsp_session_headers.h"
#include "support/rtsp_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace rtsp = vlnet::rtsp;
using testsupport::Parse;
using testsupport::Reply;

TEST(Answers, SessionAndServerPort) {
    struct Case {
        const char *answer;
        const char *session;
    };
    const Case cases[] = {
        {"Session: 1234abcd\r\n", "1234abcd"}, // the whole token, letters too
        {"Session:1234abcd\r\n", "1234abcd"},
        {"Session: 8725631;timeout=60\r\n", "8725631"},
        {"Session: Zx9-_.+$\r\n", "Zx9-_.+$"},
        {"CSeq: 2\r\n", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(rtsp::ParseSessionId(Reply(c.answer)), c.session) << c.answer;
    }
    EXPECT_EQ(rtsp::ParseServerPort(Reply("Transport: RTP/AVP;unicast;client_port=1600-1601;"
                                          "server_port=6970-6971\r\n")),
              6970);
    EXPECT_EQ(rtsp::ParseServerPort(Reply("Transport: RTP/AVP\r\n")), 0);
    EXPECT_EQ(rtsp::ParseServerPort(Reply("Transport: RTP/AVP;server_port=99999\r\n")), 0);
}

TEST(StandardSession, TimeoutAndToken) {
    EXPECT_EQ(
        rtsp::ParseSessionTimeout(Parse("RTSP/1.0 200 OK\r\nSession: abc;timeout=30\r\n\r\n")),
        30);
    EXPECT_TRUE(rtsp::NamesSessionTimeout(Reply("Session: abc;timeout=30\r\n")));
    EXPECT_EQ(rtsp::ParseSessionTimeout(Reply("Session: 8725631\r\n")), 60);
    EXPECT_FALSE(rtsp::NamesSessionTimeout(Reply("Session: 8725631\r\nX: timeout=5\r\n")));
    EXPECT_EQ(rtsp::ParseSessionId(Reply("Session: s5LhkKcmJ0_r_IsT;timeout=4\r\n")),
              "s5LhkKcmJ0_r_IsT");
    // Header names in any case, parameters with blanks around them.
    const rtsp::Answer lower = Reply("session: abc ; Timeout = 45\r\n");
    EXPECT_EQ(rtsp::ParseSessionId(lower), "abc");
    EXPECT_TRUE(rtsp::NamesSessionTimeout(lower));
    EXPECT_EQ(rtsp::ParseSessionTimeout(lower), 45);
}

} // namespace
