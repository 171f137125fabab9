// The RTSP conversation with the maker's devices as pure text: the request texts, the Digest
// answer, and what the library reads from the answers (server banner geometry, challenge,
// description, session, server ports), plus where an answer read from the socket is complete.
// The session class puts sockets around these; nothing here touches the network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vlnet::rtsp {

// RFC 2617 Digest without qop, MD5, lowercase hexadecimal: 32 characters.
std::string DigestResponse(std::string_view user, std::string_view realm,
                           std::string_view password, std::string_view nonce,
                           std::string_view method, std::string_view uri);

// What an Authorization line needs once the device has challenged.
struct Auth {
    std::string user;
    std::string password;
    std::string realm; // at most 64 characters
    std::string nonce; // at most 64 characters
};

std::string DescribeRequest(std::string_view uri, int cseq, const Auth *auth);
// transport: 0 RTP over UDP with the client ports, 1 interleaved on the connection.
std::string SetupRequest(std::string_view uri, char trackId, int cseq, int transport,
                         uint16_t clientPort, int interleavedBase, std::string_view sessionId,
                         const Auth *auth);
std::string PlayRequest(std::string_view uri, int cseq, std::string_view sessionId,
                        const Auth *auth);
std::string TeardownRequest(std::string_view uri, int cseq, std::string_view sessionId,
                            const Auth *auth);

struct Geometry {
    uint32_t width;
    uint32_t height;
    uint32_t frameRate;
    uint32_t bitRate; // the banner's fourth number times 1024
};
// The maker's server banner: whether it is there, and the geometry it carries.
bool HasMakerBanner(std::string_view answer);
std::optional<Geometry> BannerGeometry(std::string_view answer);

// The Digest challenge of a "401 Unauthorized" answer; nullopt without "WWW-Authenticate:".
struct Challenge {
    bool digest = false; // false: the first request is sent again unchanged
    bool complete = false; // realm and nonce both found
    std::string realm;
    std::string nonce;
};
std::optional<Challenge> ParseChallenge(std::string_view answer);

struct Description {
    char videoTrack = 0; // the character after the first "trackID=", 0 when absent
    char audioTrack = 0; // after the second
    uint8_t videoCodec = 96;
    uint8_t audioCodec = 2;
};
Description ParseDescription(std::string_view answer);

// The whole token after "Session:" (blanks skipped) up to ';' or the line end; empty when absent.
std::string ParseSessionId(std::string_view answer);
// The first number of "server_port=", 0 when absent.
uint16_t ParseServerPort(std::string_view answer);

inline bool IsOk(std::string_view answer) { return answer.find("200 OK") != std::string_view::npos; }
inline bool IsUnauthorized(std::string_view answer) {
    return answer.find("401 Unauthorized") != std::string_view::npos;
}

// Bytes of a complete answer (status line and headers through the blank line, then the
// Content-Length body) at the start of `received`; 0 while more is needed.
size_t CompleteAnswerLength(std::string_view received);

// Cuts what arrives on an RTSP connection that also carries interleaved RTP into units: "$"
// frames (channel 0-3, 16-bit length) and whole RTSP answers. Bytes that start neither are
// skipped to find the stream again; a frame longer than the unit limit is read past and dropped.
class InterleavedSplitter {
public:
    static constexpr size_t kMaxUnit = 65535;
    static constexpr int kAnswer = 255; // the channel value of an RTSP answer

    struct Unit {
        int channel;           // 0 video RTP, 1 video RTCP, 2 audio RTP, 3 audio RTCP, 255 text
        std::string_view data; // valid until the next Feed or Next
    };

    explicit InterleavedSplitter(size_t maxUnit = kMaxUnit) : limit(maxUnit) {}
    void Feed(const uint8_t *data, size_t length);
    // The next complete unit, if there is one.
    std::optional<Unit> Next();
    // Frames dropped for their length, and bytes skipped to find the stream again.
    size_t Dropped() const { return dropped; }
    size_t Skipped() const { return skipped; }

private:
    std::string buffer;
    size_t read = 0;   // bytes of buffer already handed out
    size_t skip = 0;   // bytes of an oversize frame still to pass over
    size_t limit;
    size_t dropped = 0;
    size_t skipped = 0;
};

} // namespace vlnet::rtsp
