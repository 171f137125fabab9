// Reading an answer: the status line that makes a text an answer, headers read once and found
// by name in any case, and where a whole answer ends in what the socket delivered.
#include "net/rtsp_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace rtsp = vlnet::rtsp;

TEST(Answers, StatusLineDecidesWhatIsAnAnswer) {
    struct Case {
        const char *text;
        int status;
        const char *reason;
    };
    const Case answers[] = {
        {"RTSP/1.0 200 OK\r\n\r\n", 200, "OK"},
        {"RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n\r\n", 401, "Unauthorized"},
        {"RTSP/2.0 454 Session Not Found\n\n", 454, "Session Not Found"}, // bare line feeds
        {"RTSP/1.0 200\r\n\r\n", 200, ""},
        {"\r\nRTSP/1.0  503  Busy \r\n\r\n", 503, "Busy"}, // a stray line end before it
    };
    for (const Case &c : answers) {
        const auto answer = rtsp::ParseAnswer(c.text);
        ASSERT_TRUE(answer.has_value()) << c.text;
        EXPECT_EQ(answer->status, c.status) << c.text;
        EXPECT_EQ(answer->reason, c.reason) << c.text;
    }
    for (const char *text :
         {"", "\r\n", "HTTP/1.0 200 OK\r\n\r\n", "rtsp/1.0 200 OK\r\n", "RTSP/1 200 OK\r\n",
          "RTSP/1.0 20 OK\r\n", "RTSP/1.0 2000 OK\r\n", "RTSP/1.0 OK 200\r\n", "RTSP/1.0200 OK\r\n",
          "200 OK\r\n", "X-Note: RTSP/1.0 200 OK\r\n\r\n"}) {
        EXPECT_FALSE(rtsp::ParseAnswer(text).has_value()) << text;
    }
}

TEST(Answers, HeadersAreReadOnceAndFoundInAnyCase) {
    const auto answer = rtsp::ParseAnswer("RTSP/1.0 401 Unauthorized\r\n"
                                          "cseq:7\r\n"        // no blank after the colon
                                          "X-Note: 200 OK\r\n" // a success's text in a value
                                          "Session:  abc ; timeout=30  \r\n"
                                          "X-Long: first\r\n"
                                          " \t second\r\n" // continues the line before
                                          "no colon here\r\n"
                                          "CSeq: 9\r\n" // the first of a name is the one read
                                          "\r\n"
                                          "Session: in the body\r\n");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 401);
    EXPECT_EQ(answer->Header("CSeq"), "7");
    EXPECT_EQ(answer->Header("CSEQ"), "7");
    EXPECT_EQ(answer->Header("session"), "abc ; timeout=30");
    EXPECT_EQ(answer->Header("X-Long"), "first second");
    EXPECT_EQ(answer->headers.size(), 5u);
    EXPECT_FALSE(answer->Has("Content-Base"));
    EXPECT_TRUE(answer->Header("Content-Base").empty());
    EXPECT_EQ(answer->body, "Session: in the body\r\n");
    // Without the blank line the headers run to the end.
    const auto open = rtsp::ParseAnswer("RTSP/1.0 200 OK\r\nCSeq: 3");
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ(open->Header("CSeq"), "3");
    EXPECT_TRUE(open->body.empty());
    // A CR or LF alone ends a line too: no value carries one into a later request.
    const auto bare = rtsp::ParseAnswer("RTSP/1.0 200 OK\rSession: a\rX: y\nCSeq: 4\n\rbody");
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->Header("Session"), "a");
    EXPECT_EQ(bare->Header("CSeq"), "4");
    EXPECT_EQ(bare->body, "body");
}

TEST(Answers, CompleteAnswerWaitsForHeadersAndBody) {
    const std::string headers = "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 10\r\n\r\n";
    EXPECT_EQ(rtsp::CompleteAnswerLength(headers.substr(0, 20)), 0u);
    EXPECT_EQ(rtsp::CompleteAnswerLength(headers), 0u);
    EXPECT_EQ(rtsp::CompleteAnswerLength(headers + "0123456"), 0u);
    EXPECT_EQ(rtsp::CompleteAnswerLength(headers + "0123456789" + "RTSP/1.0"),
              headers.size() + 10);
    EXPECT_EQ(rtsp::CompleteAnswerLength("RTSP/1.0 200 OK\r\ncontent-length:0\r\n\r\n"), 37u);
    const std::string plain = "RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n";
    EXPECT_EQ(rtsp::CompleteAnswerLength(plain), plain.size());
}

} // namespace
