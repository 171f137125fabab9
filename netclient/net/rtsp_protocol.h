// The RTSP conversation as pure text: the maker's devices' request texts, the Digest answer, and
// what the library reads from the answers (server banner geometry, challenge, description,
// session, server ports), plus where an answer read from the socket is complete. Each answer is
// parsed once into its status code, headers and body; the readers take that parsed answer, so
// a header is found by its name (in any case) and never inside another header's value or the
// body. Where a standard server lacks the maker's conventions (no "trackID=", parameter sets only
// in the description, qop or Basic challenges, session time-outs, URL addresses) the standard
// forms are read and written too; the maker's devices never see a difference.
// The conversation and the session class put state and sockets around these; nothing here
// touches the network or keeps state, so any thread may call it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vlnet::rtsp {

// One answer, read once: "RTSP/x.y NNN reason", the headers in their order and the body.
struct Answer {
    int status = 0;
    std::string reason;
    // Names as sent; values without the blanks around them, continuation lines joined by one
    // blank.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body; // everything after the blank line that ends the headers

    // The first header of that name, names compared without regard to case (RFC 2326); empty
    // when there is none.
    std::string_view Header(std::string_view name) const;
    bool Has(std::string_view name) const;
};
// nullopt when the text does not start with a status line "RTSP/x.y NNN ...". Headers run to
// the first empty line or the end of the text; lines without a colon are passed over.
std::optional<Answer> ParseAnswer(std::string_view text);

// RFC 2617 Digest without qop, MD5, lowercase hexadecimal: 32 characters.
std::string DigestResponse(std::string_view user, std::string_view realm,
                           std::string_view password, std::string_view nonce,
                           std::string_view method, std::string_view uri);

// RFC 2617 Digest with qop=auth: the response for one request count and client nonce.
std::string DigestQopResponse(std::string_view user, std::string_view realm,
                              std::string_view password, std::string_view nonce,
                              std::string_view nc, std::string_view cnonce,
                              std::string_view method, std::string_view uri);

// What an Authorization line needs once the device has challenged.
struct Auth {
    enum class Scheme { Digest, DigestQop, Basic };
    std::string user;
    std::string password;
    std::string realm; // at most 64 characters
    std::string nonce; // at most 64 characters
    Scheme scheme = Scheme::Digest;
    std::string opaque; // echoed when the challenge carried one
    std::string cnonce; // qop only
    // Requests answered with this nonce so far (qop only); each Authorization line counts one.
    mutable uint32_t count = 0;
};

std::string DescribeRequest(std::string_view uri, int cseq, const Auth *auth);
// The maker's track address: "trackID=" with the track's character, resolved against the base
// (Content-Base, else Content-Location, else the presentation) as any control is
// (ResolveControl): below the presentation, with one "/" between them.
std::string MakerTrackUrl(std::string_view base, char trackId);
// transport: 0 RTP over UDP with the client ports, 1 interleaved on the connection. Digest
// answers name `uri` (the presentation), as the maker's devices expect; qop answers name the
// track.
std::string SetupRequest(std::string_view uri, std::string_view trackUrl, int cseq, int transport,
                         uint16_t clientPort, int interleavedBase, std::string_view sessionId,
                         const Auth *auth);
// The keep-alive of a standard server's session.
std::string OptionsRequest(std::string_view uri, int cseq, std::string_view sessionId,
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
// The answer has a Server header, and it does not name one of the maker's.
bool IsForeignServer(const Answer &answer);
// A fresh client nonce for qop answers: 16 hexadecimal digits.
std::string ClientNonce();

// The maker's server banner in the Server header: whether it is there, and the geometry it
// carries.
bool HasMakerBanner(const Answer &answer);
std::optional<Geometry> BannerGeometry(const Answer &answer);

// The challenge of a "401 Unauthorized" answer, read from every WWW-Authenticate header (Digest
// and Basic may come in one header or in several); nullopt without any.
struct Challenge {
    bool digest = false; // false: Basic when offered, else the first request is sent again
    bool complete = false; // realm and nonce both found
    std::string realm;
    std::string nonce;
    bool qopAuth = false; // the Digest challenge offers qop "auth"
    std::string opaque;
    bool basic = false; // Basic is offered
};
std::optional<Challenge> ParseChallenge(const Answer &answer);

// One media section of a description, as a standard server writes it.
struct MediaSection {
    bool present = false;
    int payloadType = -1;
    std::string encoding; // of the section's first payload type, upper case ("H264", "PCMU")
    std::string fmtp;     // the parameters of its "a=fmtp:" line
    std::string control;  // its "a=control:" value
};

struct Description {
    char videoTrack = 0; // the character after the first "trackID=", 0 when absent
    char audioTrack = 0; // after the second
    // 96 unless the description says otherwise; for a standard server VLNET_VIDEO_NONE when it
    // has no video section, VLNET_VIDEO_UNKNOWN for an encoding the library does not know.
    uint8_t videoCodec = 96;
    uint8_t audioCodec = 2;
    // Read for servers without the maker's conventions.
    MediaSection video; // the first video section
    MediaSection audio; // the first audio section
    bool audioKnown = false; // the audio section's codec is one the library decodes
    uint32_t frameRate = 0;     // the video section's "a=framerate:", 0 when absent
    uint32_t bandwidthKbps = 0; // the video section's "b=AS:", 0 when absent
    std::string contentBase;     // the Content-Base header, empty when absent
    std::string contentLocation; // the Content-Location header, empty when absent
};
// What the description's relative controls resolve against (RFC 2326 C.1.1): the Content-Base,
// else the Content-Location, else the URL the DESCRIBE asked for.
std::string ControlBase(const Description &description, std::string_view requestUri);
// The tracks, codecs and sections are read from the body.
Description ParseDescription(const Answer &answer);

// The address a track is set up at, from its control and the base (Content-Base, else the
// presentation), by RFC 3986's reference forms: a URL stands as it is, "//host/..." takes the
// base's scheme, "/path" replaces the base's path, a relative path goes below the base's path
// (one "/" between them, never two); "*" or nothing is the base itself.
std::string ResolveControl(std::string_view control, std::string_view base);
// What the description carries for the video decoder: H.264 parameter sets, H.265 VPS, SPS and
// PPS (each as Annex B), or the MPEG-4 configuration; empty for other codecs or none given.
std::vector<uint8_t> CodecConfigOf(const Description &description);
// One parameter of an "a=fmtp:" line ("sprop-parameter-sets", "config"); empty when absent.
std::string FmtpParameter(std::string_view fmtp, std::string_view name);
// "sprop-parameter-sets" as Annex B: each set after a 4-byte start code; sets that are not
// valid base64 are left out.
std::vector<uint8_t> ParameterSetsAnnexB(std::string_view sprop);
// A hexadecimal "config=" value as bytes; empty when it is not hexadecimal.
std::vector<uint8_t> HexBytes(std::string_view hex);

// An address that is a URL, "rtsp://[user:password@]host[:port]/path".
struct RtspUrl {
    std::string user;     // percent-decoded
    std::string password; // percent-decoded
    std::string host;     // without the brackets of an IPv6 address
    uint16_t port = 554;
    std::string url; // the presentation: the address without the credentials
};
// nullopt for an address that is not an rtsp:// URL, or one whose host or port is malformed.
std::optional<RtspUrl> ParseRtspUrl(std::string_view address);

// The whole token of the Session header up to ';' or a blank; empty when absent.
std::string ParseSessionId(const Answer &answer);
// The session time-out in seconds that a SETUP answer names (the "timeout" parameter of its
// Session header); 60 when it names none.
int ParseSessionTimeout(const Answer &answer);
bool NamesSessionTimeout(const Answer &answer);
// The first number of the Transport header's "server_port" parameter, 0 when absent.
uint16_t ParseServerPort(const Answer &answer);

// Bytes of a complete answer (status line and headers through the blank line, then the
// Content-Length body) at the start of `received`; 0 while more is needed.
size_t CompleteAnswerLength(std::string_view received);

// Bytes of the whole interleaved frames ("$", channel, 16-bit length, data) at the start of
// `received`, which a server may send at any point after SETUP (RFC 2326 10.12), even in front
// of the PLAY answer; 0 when it does not start with a whole one. `partial` says whether a frame
// has begun there that needs more bytes.
size_t LeadingInterleavedLength(std::string_view received, bool *partial);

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
