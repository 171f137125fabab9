/*
 * Builds the request texts by concatenation: request line, CSeq, the method's own headers, an
 * Authorization line when `auth` is given, and kUserAgent last. PLAY, TEARDOWN and OPTIONS share
 * SessionRequest, while DESCRIBE and SETUP are written out because they can come before a session
 * exists. The caller supplies the CSeq and the session id.
 */
#include "rtsp_requests.h"

namespace vlnet::rtsp {
namespace {

// Carries the blank line that ends the headers, so it has to be appended last: a header put after
// it would no longer count as one.
constexpr std::string_view kUserAgent = "User-Agent: Velmarosket Client\r\n\r\n";

// The lines every request inside a session starts with, and its Authorization line.
std::string SessionRequest(std::string_view method, std::string_view uri, int cseq,
                           std::string_view sessionId, const Auth *auth) {
    // The text is left open, without the closing blank line, so that PlayRequest can add a header
    // of its own. The Session line is written even for an empty id, so a SETUP answer must have
    // given one before.
    std::string request = std::string(method) + " " + std::string(uri) +
                          " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) +
                          "\r\nSession: " + std::string(sessionId) + "\r\n";
    if (auth != nullptr) {
        request += AuthorizationLine(*auth, method, uri, uri);
    }
    return request;
}

} // namespace

std::string DescribeRequest(std::string_view uri, int cseq, const Auth *auth) {
    std::string request = "DESCRIBE " + std::string(uri) +
                          " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) +
                          "\r\nAccept: application/sdp\r\n";
    if (auth != nullptr) {
        request += AuthorizationLine(*auth, "DESCRIBE", uri, uri);
    }
    return request + std::string(kUserAgent);
}

std::string SetupRequest(std::string_view uri, std::string_view trackUrl, int cseq, int transport,
                         uint16_t clientPort, int interleavedBase, std::string_view sessionId,
                         const Auth *auth) {
    std::string request =
        "SETUP " + std::string(trackUrl) + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n";
    // The first SETUP has no session to name; a later one names it, so that its track joins the
    // same session.
    if (!sessionId.empty()) {
        request += "Session: " + std::string(sessionId) + "\r\n";
    }
    if (transport == 0) {
        // RTP and RTCP take neighbouring ports: 6000 gives "6000-6001". The sum is an int, so it
        // does not wrap at 65535.
        request += "Transport: RTP/AVP;unicast;client_port=" + std::to_string(clientPort) + "-" +
                   std::to_string(clientPort + 1) + "\r\n";
    } else {
        request += "Transport: RTP/AVP/TCP;unicast;interleaved=" + std::to_string(interleavedBase) +
                   "-" + std::to_string(interleavedBase + 1) + "\r\n";
    }
    if (auth != nullptr) {
        request += AuthorizationLine(*auth, "SETUP", uri, trackUrl);
    }
    return request + std::string(kUserAgent);
}

std::string PlayRequest(std::string_view uri, int cseq, std::string_view sessionId,
                        const Auth *auth) {
    // The devices expect the header name exactly so.
    return SessionRequest("PLAY", uri, cseq, sessionId, auth) + "Rang: npt=0.000-\r\n" +
           std::string(kUserAgent);
}

std::string TeardownRequest(std::string_view uri, int cseq, std::string_view sessionId,
                            const Auth *auth) {
    return SessionRequest("TEARDOWN", uri, cseq, sessionId, auth) + std::string(kUserAgent);
}

std::string OptionsRequest(std::string_view uri, int cseq, std::string_view sessionId,
                           const Auth *auth) {
    return SessionRequest("OPTIONS", uri, cseq, sessionId, auth) + std::string(kUserAgent);
}

} // namespace vlnet::rtsp
