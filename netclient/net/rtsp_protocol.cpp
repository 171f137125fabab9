#include "rtsp_protocol.h"

#include "vlnet.h"

#include <nettle/base64.h>
#include <nettle/md5.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace vlnet::rtsp {
namespace {

constexpr std::string_view kUserAgent = "User-Agent: Velmarosket Client\r\n\r\n";
// The Server header of the maker's devices starts so.
constexpr std::string_view kBanner = "Velmarosket Rtsp Server ";
constexpr std::string_view kBannerV200 = "Velmarosket Rtsp Server V200R001";
constexpr size_t kChallengeValueMax = 64;

std::string Md5Hex(std::string_view text) {
    md5_ctx context;
    md5_init(&context);
    md5_update(&context, text.size(), reinterpret_cast<const uint8_t *>(text.data()));
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&context, sizeof digest, digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const uint8_t byte : digest) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 15];
    }
    return hex;
}

std::string Base64(std::string_view text) {
    std::string out(BASE64_ENCODE_RAW_LENGTH(text.size()), '\0');
    base64_encode_raw(out.data(), text.size(), reinterpret_cast<const uint8_t *>(text.data()));
    return out;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (Lower(text[i]) != Lower(prefix[i])) {
            return false;
        }
    }
    return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && StartsWithNoCase(a, b);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Where a challenge of that scheme starts in a WWW-Authenticate value: the scheme's name (any
// case) as a word of its own, outside quoted strings; npos when there is none.
size_t FindScheme(std::string_view value, std::string_view scheme) {
    bool quoted = false;
    for (size_t at = 0; at < value.size(); ++at) {
        if (value[at] == '"') {
            quoted = !quoted;
            continue;
        }
        if (quoted || (at > 0 && !IsBlank(value[at - 1]) && value[at - 1] != ',')) {
            continue;
        }
        const size_t end = at + scheme.size();
        if (StartsWithNoCase(value.substr(at), scheme) &&
            (end == value.size() || IsBlank(value[end]))) {
            return at;
        }
    }
    return std::string_view::npos;
}

// The parameters of one challenge, `name=value` or `name="value"` separated by commas, up to the
// end of the text or the next scheme; `take(name, value)` for each, values without their quotes.
template <typename Take> void ForEachAuthParam(std::string_view text, Take &&take) {
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (IsBlank(text[i]) || text[i] == ',')) {
            ++i;
        }
        const size_t nameStart = i;
        while (i < text.size() && text[i] != '=' && text[i] != ',' && !IsBlank(text[i])) {
            ++i;
        }
        const std::string_view name = text.substr(nameStart, i - nameStart);
        while (i < text.size() && IsBlank(text[i])) {
            ++i;
        }
        if (i >= text.size() || text[i] != '=') {
            if (i < text.size() && text[i] != ',') {
                return; // a word followed by another: the next challenge's scheme
            }
            continue; // a lone word carries nothing
        }
        ++i;
        while (i < text.size() && IsBlank(text[i])) {
            ++i;
        }
        std::string_view value;
        if (i < text.size() && text[i] == '"') {
            const size_t start = i + 1;
            const size_t end = std::min(text.find('"', start), text.size());
            value = text.substr(start, end - start);
            i = end < text.size() ? end + 1 : end;
        } else {
            const size_t start = i;
            while (i < text.size() && text[i] != ',' && !IsBlank(text[i])) {
                ++i;
            }
            value = text.substr(start, i - start);
        }
        take(name, value);
    }
}

// `uri` is what the maker's Digest names (the presentation); `requestUri` what the request line
// names, which qop answers name as RFC 2617 asks.
std::string AuthLine(const Auth &auth, std::string_view method, std::string_view uri,
                     std::string_view requestUri) {
    switch (auth.scheme) {
    case Auth::Scheme::Basic:
        return "Authorization: Basic " + Base64(auth.user + ":" + auth.password) + "\r\n";
    case Auth::Scheme::DigestQop: {
        char nc[9];
        std::snprintf(nc, sizeof nc, "%08x", ++auth.count);
        std::string line = "Authorization: Digest username=\"" + auth.user + "\", realm=\"" +
                           auth.realm + "\", nonce=\"" + auth.nonce + "\", uri=\"" +
                           std::string(requestUri) + "\", response=\"" +
                           DigestQopResponse(auth.user, auth.realm, auth.password, auth.nonce, nc,
                                             auth.cnonce, method, requestUri) +
                           "\", qop=auth, nc=" + nc + ", cnonce=\"" + auth.cnonce + "\"";
        if (!auth.opaque.empty()) {
            line += ", opaque=\"" + auth.opaque + "\"";
        }
        return line + "\r\n";
    }
    case Auth::Scheme::Digest:
        break;
    }
    std::string line = "Authorization: Digest username=\"" + auth.user + "\", realm=\"" +
                       auth.realm + "\", nonce=\"" + auth.nonce + "\", uri=\"" + std::string(uri) +
                       "\", response=\"" +
                       DigestResponse(auth.user, auth.realm, auth.password, auth.nonce, method, uri) +
                       "\"";
    if (!auth.opaque.empty()) {
        line += ", opaque=\"" + auth.opaque + "\"";
    }
    return line + "\r\n";
}

// "%d*%d*%d*%d\r\n" at the start of the text: the four numbers, or nothing.
std::optional<Geometry> StarNumbers(std::string_view text) {
    uint32_t values[4] = {};
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        size_t digits = 0;
        uint64_t value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 10) {
            value = value * 10 + static_cast<uint64_t>(text[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || value > 0x7FFFFFFF) {
            return std::nullopt;
        }
        values[i] = static_cast<uint32_t>(value);
        if (i < 3) {
            if (at >= text.size() || text[at] != '*') {
                return std::nullopt;
            }
            ++at;
        }
    }
    return Geometry{values[0], values[1], values[2], values[3] * 1024};
}

// The decimal number at the start of the text (at most three digits, as payload types are);
// -1 when there is none.
int PayloadNumber(std::string_view text) {
    int value = -1;
    for (size_t i = 0; i < text.size() && i < 3 && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = (value < 0 ? 0 : value * 10) + (text[i] - '0');
    }
    return value;
}

// The first video and the first audio section of a description's body.
void ReadSections(std::string_view body, Description &d) {
    MediaSection *current = nullptr;
    for (size_t at = 0; at < body.size();) {
        size_t end = body.find('\n', at);
        if (end == std::string_view::npos) {
            end = body.size();
        }
        std::string_view line = body.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.substr(0, 2) == "m=") {
            current = nullptr;
            MediaSection *section = line.substr(2, 6) == "video " ? &d.video
                                    : line.substr(2, 6) == "audio " ? &d.audio
                                                                     : nullptr;
            if (section != nullptr && !section->present) {
                section->present = true;
                // "m=video 0 RTP/AVP 96": the fourth field is the first payload type.
                size_t field = 0;
                for (size_t i = 0; i < line.size() && field < 3; ++i) {
                    field += line[i] == ' ' ? 1 : 0;
                    if (field == 3) {
                        section->payloadType = PayloadNumber(line.substr(i + 1));
                    }
                }
                current = section;
            }
            continue;
        }
        if (current == nullptr) {
            continue;
        }
        const auto payloadLine = [&](std::string_view prefix) -> std::string_view {
            if (line.substr(0, prefix.size()) != prefix) {
                return {};
            }
            const std::string_view rest = line.substr(prefix.size());
            const size_t space = rest.find(' ');
            if (space == std::string_view::npos ||
                PayloadNumber(rest.substr(0, space)) != current->payloadType) {
                return {};
            }
            return rest.substr(space + 1);
        };
        if (const std::string_view map = payloadLine("a=rtpmap:"); !map.empty()) {
            current->encoding.clear();
            for (const char c : map.substr(0, map.find('/'))) {
                current->encoding += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
            }
        } else if (const std::string_view fmtp = payloadLine("a=fmtp:"); !fmtp.empty()) {
            current->fmtp = std::string(fmtp);
        } else if (line.substr(0, 10) == "a=control:") {
            current->control = std::string(line.substr(10));
        } else if (current == &d.video && line.substr(0, 12) == "a=framerate:") {
            d.frameRate = static_cast<uint32_t>(std::max(0, PayloadNumber(line.substr(12))));
        } else if (current == &d.video && line.substr(0, 5) == "b=AS:") {
            uint32_t kbps = 0;
            for (size_t i = 5; i < line.size() && i < 12 && line[i] >= '0' && line[i] <= '9'; ++i) {
                kbps = kbps * 10 + static_cast<uint32_t>(line[i] - '0');
            }
            d.bandwidthKbps = kbps;
        }
    }
    // Static payload types need no rtpmap line.
    if (d.audio.present && d.audio.encoding.empty()) {
        d.audio.encoding = d.audio.payloadType == 0 ? "PCMU" : d.audio.payloadType == 8 ? "PCMA" : "";
    }
    if (d.video.present && d.video.encoding.empty() && d.video.payloadType == 26) {
        d.video.encoding = "JPEG";
    }
}

uint8_t AudioCodecOf(const MediaSection &audio) {
    struct Name {
        std::string_view encoding;
        uint8_t codec;
    };
    static constexpr Name kNames[] = {{"PCMA", 1},     {"PCMU", 2},     {"G726-16", 4},
                                      {"G726-24", 5},  {"G726-32", 6},  {"G726-40", 7}};
    for (const Name &name : kNames) {
        if (audio.encoding == name.encoding) {
            return name.codec;
        }
    }
    return 0;
}

} // namespace

std::string_view Answer::Header(std::string_view name) const {
    for (const auto &[key, value] : headers) {
        if (EqualsNoCase(key, name)) {
            return value;
        }
    }
    return {};
}

bool Answer::Has(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [name](const auto &header) { return EqualsNoCase(header.first, name); });
}

std::optional<Answer> ParseAnswer(std::string_view text) {
    size_t at = 0;
    // Line ends left over before the status line are passed over.
    while (at < text.size() && (text[at] == '\r' || text[at] == '\n')) {
        ++at;
    }
    if (at >= text.size()) {
        return std::nullopt;
    }
    // Lines end at CRLF, and at a CR or LF alone (RFC 2326), so no value holds either.
    const auto nextLine = [text, &at] {
        const size_t end = std::min(text.find_first_of("\r\n", at), text.size());
        const std::string_view line = text.substr(at, end - at);
        at = end;
        if (at < text.size() && text[at++] == '\r' && at < text.size() && text[at] == '\n') {
            ++at;
        }
        return line;
    };
    // "RTSP/" major "." minor, blanks, a three-digit code, then a blank or the line end.
    const std::string_view status = nextLine();
    size_t i = 5;
    const auto digits = [status, &i] {
        const size_t first = i;
        while (i < status.size() && IsDigit(status[i])) {
            ++i;
        }
        return i - first;
    };
    if (status.substr(0, 5) != "RTSP/" || digits() == 0 || i >= status.size() ||
        status[i] != '.') {
        return std::nullopt;
    }
    ++i;
    if (digits() == 0 || i >= status.size() || !IsBlank(status[i])) {
        return std::nullopt;
    }
    while (i < status.size() && IsBlank(status[i])) {
        ++i;
    }
    const size_t code = i;
    if (digits() != 3 || (i < status.size() && !IsBlank(status[i]))) {
        return std::nullopt;
    }
    Answer answer;
    answer.status =
        (status[code] - '0') * 100 + (status[code + 1] - '0') * 10 + (status[code + 2] - '0');
    answer.reason = std::string(Trim(status.substr(i)));
    while (at < text.size()) {
        const std::string_view line = nextLine();
        if (line.empty()) {
            answer.body = std::string(text.substr(at));
            break;
        }
        if (IsBlank(line.front())) {
            // A continuation of the previous header's value.
            const std::string_view more = Trim(line);
            if (!answer.headers.empty() && !more.empty()) {
                std::string &value = answer.headers.back().second;
                value += value.empty() ? "" : " ";
                value += more;
            }
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        answer.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                    std::string(Trim(line.substr(colon + 1))));
    }
    return answer;
}

std::string DigestResponse(std::string_view user, std::string_view realm,
                           std::string_view password, std::string_view nonce,
                           std::string_view method, std::string_view uri) {
    const std::string ha1 =
        Md5Hex(std::string(user) + ":" + std::string(realm) + ":" + std::string(password));
    const std::string ha2 = Md5Hex(std::string(method) + ":" + std::string(uri));
    return Md5Hex(ha1 + ":" + std::string(nonce) + ":" + ha2);
}

std::string DigestQopResponse(std::string_view user, std::string_view realm,
                              std::string_view password, std::string_view nonce,
                              std::string_view nc, std::string_view cnonce,
                              std::string_view method, std::string_view uri) {
    const std::string ha1 =
        Md5Hex(std::string(user) + ":" + std::string(realm) + ":" + std::string(password));
    const std::string ha2 = Md5Hex(std::string(method) + ":" + std::string(uri));
    return Md5Hex(ha1 + ":" + std::string(nonce) + ":" + std::string(nc) + ":" +
                  std::string(cnonce) + ":auth:" + ha2);
}

std::string DescribeRequest(std::string_view uri, int cseq, const Auth *auth) {
    std::string request = "DESCRIBE " + std::string(uri) + " RTSP/1.0\r\nCSeq: " +
                          std::to_string(cseq) + "\r\nAccept: application/sdp\r\n";
    if (auth != nullptr) {
        request += AuthLine(*auth, "DESCRIBE", uri, uri);
    }
    return request + std::string(kUserAgent);
}

std::string MakerTrackUrl(std::string_view base, char trackId) {
    return ResolveControl("trackID=" + std::string(1, trackId), base);
}

std::string SetupRequest(std::string_view uri, std::string_view trackUrl, int cseq, int transport,
                         uint16_t clientPort, int interleavedBase, std::string_view sessionId,
                         const Auth *auth) {
    std::string request = "SETUP " + std::string(trackUrl) + " RTSP/1.0\r\nCSeq: " +
                          std::to_string(cseq) + "\r\n";
    if (!sessionId.empty()) {
        request += "Session: " + std::string(sessionId) + "\r\n";
    }
    if (transport == 0) {
        request += "Transport: RTP/AVP;unicast;client_port=" + std::to_string(clientPort) + "-" +
                   std::to_string(clientPort + 1) + "\r\n";
    } else {
        request += "Transport: RTP/AVP/TCP;unicast;interleaved=" +
                   std::to_string(interleavedBase) + "-" + std::to_string(interleavedBase + 1) +
                   "\r\n";
    }
    if (auth != nullptr) {
        request += AuthLine(*auth, "SETUP", uri, trackUrl);
    }
    return request + std::string(kUserAgent);
}

namespace {

// The lines every request inside a session starts with, and its Authorization line.
std::string SessionRequest(std::string_view method, std::string_view uri, int cseq,
                           std::string_view sessionId, const Auth *auth) {
    std::string request = std::string(method) + " " + std::string(uri) + " RTSP/1.0\r\nCSeq: " +
                          std::to_string(cseq) + "\r\nSession: " + std::string(sessionId) + "\r\n";
    if (auth != nullptr) {
        request += AuthLine(*auth, method, uri, uri);
    }
    return request;
}

} // namespace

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

bool IsForeignServer(const Answer &answer) {
    return answer.Has("Server") &&
           answer.Header("Server").find("Velmarosket") == std::string_view::npos;
}

std::string ClientNonce() {
    std::random_device random;
    char text[17];
    std::snprintf(text, sizeof text, "%08x%08x", random(), random());
    return text;
}

bool HasMakerBanner(const Answer &answer) {
    return answer.Header("Server").starts_with(kBannerV200);
}

std::optional<Geometry> BannerGeometry(const Answer &answer) {
    const std::string_view server = answer.Header("Server");
    // The V200 banner carries its geometry after one more character; any other version of the
    // banner right after its name.
    if (server.starts_with(kBannerV200) && server.size() > kBannerV200.size()) {
        if (auto geometry = StarNumbers(server.substr(kBannerV200.size() + 1))) {
            return geometry;
        }
    }
    if (server.starts_with(kBanner)) {
        return StarNumbers(server.substr(kBanner.size()));
    }
    return std::nullopt;
}

std::optional<Challenge> ParseChallenge(const Answer &answer) {
    std::optional<Challenge> challenge;
    for (const auto &[name, value] : answer.headers) {
        if (!EqualsNoCase(name, "WWW-Authenticate")) {
            continue;
        }
        if (!challenge) {
            challenge.emplace();
        }
        challenge->basic = challenge->basic || FindScheme(value, "Basic") != std::string::npos;
        const size_t digest = FindScheme(value, "Digest");
        if (challenge->digest || digest == std::string::npos) {
            continue; // the first Digest challenge is the one answered
        }
        challenge->digest = true;
        std::optional<std::string> realm;
        std::optional<std::string> nonce;
        ForEachAuthParam(std::string_view(value).substr(digest + 6),
                         [&](std::string_view param, std::string_view text) {
                             const auto first = [text](std::optional<std::string> &slot,
                                                       size_t limit) {
                                 if (!slot) {
                                     slot = std::string(text.substr(0, limit));
                                 }
                             };
                             if (EqualsNoCase(param, "realm")) {
                                 first(realm, kChallengeValueMax);
                             } else if (EqualsNoCase(param, "nonce")) {
                                 first(nonce, kChallengeValueMax);
                             } else if (EqualsNoCase(param, "qop")) {
                                 for (size_t at = 0; at < text.size();) {
                                     const size_t end = std::min(text.find(',', at), text.size());
                                     challenge->qopAuth = challenge->qopAuth ||
                                                          Trim(text.substr(at, end - at)) == "auth";
                                     at = end + 1;
                                 }
                             } else if (EqualsNoCase(param, "opaque") &&
                                        challenge->opaque.empty()) {
                                 challenge->opaque = std::string(text.substr(0, 256));
                             }
                         });
        if (realm && nonce) {
            challenge->complete = true;
            challenge->realm = *realm;
            challenge->nonce = *nonce;
        }
    }
    return challenge;
}

Description ParseDescription(const Answer &answer) {
    Description d;
    const std::string_view body = answer.body;
    const size_t first = body.find("trackID=");
    if (first != std::string_view::npos && first + 8 < body.size()) {
        d.videoTrack = body[first + 8];
        const size_t second = body.find("trackID=", first + 1);
        if (second != std::string_view::npos && second + 8 < body.size()) {
            d.audioTrack = body[second + 8];
        }
    }
    const auto has = [body](std::string_view text) {
        return body.find(text) != std::string_view::npos;
    };
    d.videoCodec = has("a=rtpmap:26 JPEG/90000") ? 26 : has("a=rtpmap:99") ? 99 : 96;
    struct AudioTag {
        std::string_view text;
        uint8_t codec;
    };
    static constexpr AudioTag kAudio[] = {
        {"a=rtpmap:97 G726-32/8000", 6}, {"a=rtpmap:97 G726-24/8000", 5},
        {"a=rtpmap:97 G726-16/8000", 4}, {"a=rtpmap:97 G726-40/8000", 7},
        {"a=rtpmap:0 PCMU/8000", 2},     {"a=rtpmap:8 PCMA/8000", 1},
    };
    bool makerAudio = false;
    d.audioCodec = 2;
    for (const AudioTag &tag : kAudio) {
        if (has(tag.text)) {
            d.audioCodec = tag.codec;
            makerAudio = true;
            break;
        }
    }
    ReadSections(body, d);
    d.contentBase = std::string(Trim(answer.Header("Content-Base")));
    d.contentLocation = std::string(Trim(answer.Header("Content-Location")));
    // Where the maker's fixed texts say nothing, the sections' own encodings decide.
    if (!has("a=rtpmap:26 JPEG/90000") && !has("a=rtpmap:99")) {
        if (d.video.encoding == "JPEG" ||
            (d.video.encoding.empty() && d.video.payloadType == VLNET_VIDEO_MJPEG)) {
            d.videoCodec = VLNET_VIDEO_MJPEG;
        } else if (d.video.encoding == "MP4V-ES") {
            d.videoCodec = VLNET_VIDEO_MPEG4;
        } else if (d.video.encoding == "H265") {
            d.videoCodec = VLNET_VIDEO_H265;
        } else if (d.videoTrack == 0 && !d.video.present && d.audio.present) {
            d.videoCodec = VLNET_VIDEO_NONE; // a standard server's stream with sound alone
        } else if (d.videoTrack == 0 && !d.video.encoding.empty() && d.video.encoding != "H264") {
            d.videoCodec = VLNET_VIDEO_UNKNOWN;
        }
    }
    const uint8_t sectionAudio = AudioCodecOf(d.audio);
    d.audioKnown = makerAudio || sectionAudio != 0;
    if (!makerAudio && sectionAudio != 0) {
        d.audioCodec = sectionAudio;
    }
    return d;
}

std::vector<uint8_t> CodecConfigOf(const Description &description) {
    const std::string_view fmtp = description.video.fmtp;
    switch (description.videoCodec) {
    case VLNET_VIDEO_H264:
        return ParameterSetsAnnexB(FmtpParameter(fmtp, "sprop-parameter-sets"));
    case VLNET_VIDEO_H265: {
        std::vector<uint8_t> sets;
        for (const char *name : {"sprop-vps", "sprop-sps", "sprop-pps"}) {
            const std::vector<uint8_t> more = ParameterSetsAnnexB(FmtpParameter(fmtp, name));
            sets.insert(sets.end(), more.begin(), more.end());
        }
        return sets;
    }
    case VLNET_VIDEO_MPEG4:
        return HexBytes(FmtpParameter(fmtp, "config"));
    default:
        return {};
    }
}

std::string ControlBase(const Description &description, std::string_view requestUri) {
    if (!description.contentBase.empty()) {
        return description.contentBase;
    }
    if (!description.contentLocation.empty()) {
        return description.contentLocation;
    }
    return std::string(requestUri);
}

std::string ResolveControl(std::string_view control, std::string_view base) {
    if (control.empty() || control == "*") {
        return std::string(base);
    }
    // A reference with its own scheme stands as it is.
    const size_t colon = control.find(':');
    if (colon != std::string_view::npos && colon > 0 &&
        control.find_first_of("/?#") > colon &&
        std::isalpha(static_cast<unsigned char>(control[0])) != 0) {
        return std::string(control);
    }
    const size_t schemeEnd = base.find("://");
    const size_t authorityStart = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
    const size_t pathStart = std::min(base.find_first_of("/?#", authorityStart), base.size());
    if (control.substr(0, 2) == "//") { // a network-path reference: the base's scheme only
        return std::string(base.substr(0, schemeEnd == std::string_view::npos ? 0 : schemeEnd + 1)) +
               std::string(control);
    }
    if (control.front() == '/') { // an absolute path replaces the base's path
        return std::string(base.substr(0, pathStart)) + std::string(control);
    }
    // A relative path: below the base's path. A base that does not end in "/" still names the
    // presentation as a folder, as RTSP servers mean it (RFC 2326 practice), so its last
    // segment stays; its query and fragment do not.
    const size_t pathEnd = std::min(base.find_first_of("?#", pathStart), base.size());
    std::string url(base.substr(0, pathEnd));
    if (url.size() == pathStart || url.back() != '/') {
        url += '/';
    }
    return url + std::string(control);
}

std::string FmtpParameter(std::string_view fmtp, std::string_view name) {
    for (size_t at = 0; at < fmtp.size();) {
        const size_t end = std::min(fmtp.find(';', at), fmtp.size());
        std::string_view item = fmtp.substr(at, end - at);
        while (!item.empty() && item.front() == ' ') {
            item.remove_prefix(1);
        }
        if (StartsWithNoCase(item, name) && item.size() > name.size() && item[name.size()] == '=') {
            std::string_view value = item.substr(name.size() + 1);
            while (!value.empty() && value.back() == ' ') {
                value.remove_suffix(1);
            }
            return std::string(value);
        }
        at = end + 1;
    }
    return {};
}

std::vector<uint8_t> ParameterSetsAnnexB(std::string_view sprop) {
    std::vector<uint8_t> out;
    for (size_t at = 0; at < sprop.size();) {
        const size_t end = std::min(sprop.find(',', at), sprop.size());
        const std::string_view set = sprop.substr(at, end - at);
        at = end + 1;
        std::vector<uint8_t> decoded(BASE64_DECODE_LENGTH(set.size()) + 1);
        base64_decode_ctx context;
        base64_decode_init(&context);
        size_t length = decoded.size();
        if (set.empty() ||
            base64_decode_update(&context, &length, decoded.data(), set.size(), set.data()) == 0 ||
            base64_decode_final(&context) == 0 || length == 0) {
            continue;
        }
        static constexpr uint8_t kStart[] = {0, 0, 0, 1};
        out.insert(out.end(), kStart, kStart + 4);
        out.insert(out.end(), decoded.begin(), decoded.begin() + static_cast<ptrdiff_t>(length));
    }
    return out;
}

std::vector<uint8_t> HexBytes(std::string_view hex) {
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        c = Lower(c);
        return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    std::vector<uint8_t> out;
    if (hex.size() % 2 != 0) {
        return out;
    }
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = nibble(hex[i]);
        const int low = nibble(hex[i + 1]);
        if (high < 0 || low < 0) {
            return {};
        }
        out.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return out;
}

std::optional<RtspUrl> ParseRtspUrl(std::string_view address) {
    constexpr std::string_view kScheme = "rtsp://";
    if (!StartsWithNoCase(address, kScheme)) {
        return std::nullopt;
    }
    std::string_view rest = address.substr(kScheme.size());
    const size_t pathStart = std::min(rest.find('/'), rest.size());
    std::string_view authority = rest.substr(0, pathStart);
    const std::string_view path = rest.substr(pathStart);
    RtspUrl url;
    const auto decode = [](std::string_view text, std::string &out) {
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%' && i + 2 < text.size()) {
                const std::vector<uint8_t> byte = HexBytes(text.substr(i + 1, 2));
                if (byte.size() == 1) {
                    out += static_cast<char>(byte[0]);
                    i += 2;
                    continue;
                }
            }
            out += text[i];
        }
    };
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view credentials = authority.substr(0, at);
        const size_t colon = std::min(credentials.find(':'), credentials.size());
        decode(credentials.substr(0, colon), url.user);
        if (colon < credentials.size()) {
            decode(credentials.substr(colon + 1), url.password);
        }
        authority = authority.substr(at + 1);
    }
    std::string_view hostPart = authority;
    std::string_view portPart;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        url.host = std::string(authority.substr(1, close - 1));
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return std::nullopt;
            }
            portPart = after.substr(1);
        }
    } else {
        const size_t colon = authority.find(':');
        if (colon != std::string_view::npos) {
            hostPart = authority.substr(0, colon);
            portPart = authority.substr(colon + 1);
        }
        url.host = std::string(hostPart);
    }
    if (url.host.empty() ||
        url.host.find_first_of(" \t\r\n\"") != std::string::npos) {
        return std::nullopt;
    }
    if (!portPart.empty()) {
        uint32_t port = 0;
        for (const char c : portPart) {
            if (c < '0' || c > '9' || (port = port * 10 + static_cast<uint32_t>(c - '0')) > 65535) {
                return std::nullopt;
            }
        }
        if (port == 0) {
            return std::nullopt;
        }
        url.port = static_cast<uint16_t>(port);
    }
    // A line break or blank in the path would end the request line early.
    if (path.find_first_of(" \t\r\n") != std::string_view::npos) {
        return std::nullopt;
    }
    url.url = "rtsp://" + std::string(authority) + std::string(path.empty() ? "/" : path);
    return url;
}

namespace {

// The value of the Session header's "timeout" parameter; nullopt when it names none.
std::optional<std::string_view> SessionTimeoutValue(const Answer &answer) {
    std::string_view rest = answer.Header("Session");
    for (size_t semicolon = rest.find(';'); semicolon != std::string_view::npos;
         semicolon = rest.find(';')) {
        rest = rest.substr(semicolon + 1);
        const std::string_view item = Trim(rest.substr(0, rest.find(';')));
        constexpr std::string_view kName = "timeout";
        if (StartsWithNoCase(item, kName)) {
            const std::string_view after = Trim(item.substr(kName.size()));
            if (!after.empty() && after.front() == '=') {
                return Trim(after.substr(1));
            }
        }
    }
    return std::nullopt;
}

} // namespace

bool NamesSessionTimeout(const Answer &answer) { return SessionTimeoutValue(answer).has_value(); }

int ParseSessionTimeout(const Answer &answer) {
    const std::optional<std::string_view> text = SessionTimeoutValue(answer);
    int value = 0;
    size_t digits = 0;
    for (; text && digits < text->size() && IsDigit((*text)[digits]); ++digits) {
        value = std::min(value * 10 + ((*text)[digits] - '0'), 86400);
    }
    return digits == 0 || value == 0 ? 60 : value;
}

std::string ParseSessionId(const Answer &answer) {
    const std::string_view value = answer.Header("Session");
    size_t end = 0;
    while (end < value.size() && value[end] != ';' && !IsBlank(value[end])) {
        ++end;
    }
    return std::string(value.substr(0, end));
}

uint16_t ParseServerPort(const Answer &answer) {
    const std::string_view transport = answer.Header("Transport");
    // Parameters are separated by ';', transports by ','.
    for (size_t at = 0; at < transport.size();) {
        const size_t end = std::min(transport.find_first_of(";,", at), transport.size());
        const std::string_view item = Trim(transport.substr(at, end - at));
        at = end + 1;
        constexpr std::string_view kName = "server_port";
        if (!StartsWithNoCase(item, kName)) {
            continue;
        }
        std::string_view value = Trim(item.substr(kName.size()));
        if (value.empty() || value.front() != '=') {
            continue;
        }
        value = Trim(value.substr(1));
        uint32_t port = 0;
        for (size_t i = 0; i < value.size() && IsDigit(value[i]); ++i) {
            port = port * 10 + static_cast<uint32_t>(value[i] - '0');
            if (port > 65535) {
                return 0;
            }
        }
        return static_cast<uint16_t>(port);
    }
    return 0;
}

size_t CompleteAnswerLength(std::string_view received) {
    const size_t headersEnd = received.find("\r\n\r\n");
    if (headersEnd == std::string_view::npos) {
        return 0;
    }
    const size_t bodyStart = headersEnd + 4;
    size_t body = 0;
    const std::string_view headers = received.substr(0, headersEnd);
    for (size_t line = 0; line < headers.size();) {
        const size_t end = std::min(headers.find("\r\n", line), headers.size());
        const std::string_view text = headers.substr(line, end - line);
        constexpr std::string_view kLength = "content-length:";
        if (text.size() > kLength.size()) {
            bool match = true;
            for (size_t i = 0; i < kLength.size(); ++i) {
                const char c = text[i];
                match = match && (c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) == kLength[i];
            }
            if (match) {
                size_t i = kLength.size();
                while (i < text.size() && text[i] == ' ') {
                    ++i;
                }
                for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
                    body = body * 10 + static_cast<size_t>(text[i] - '0');
                    if (body > (1U << 20)) {
                        return bodyStart; // absurd lengths are not waited for
                    }
                }
            }
        }
        line = end + 2;
    }
    return received.size() >= bodyStart + body ? bodyStart + body : 0;
}

size_t LeadingInterleavedLength(std::string_view received, bool *partial) {
    size_t at = 0;
    *partial = false;
    while (at < received.size() && received[at] == '$') {
        if (received.size() - at < 4) {
            *partial = true;
            break;
        }
        const size_t length = static_cast<size_t>(static_cast<uint8_t>(received[at + 2])) << 8 |
                              static_cast<uint8_t>(received[at + 3]);
        if (received.size() - at - 4 < length) {
            *partial = true;
            break;
        }
        at += 4 + length;
    }
    return at;
}

void InterleavedSplitter::Feed(const uint8_t *data, size_t length) {
    if (read > 0) {
        buffer.erase(0, read); // what was handed out is no longer needed
        read = 0;
    }
    // Bytes of a dropped frame are passed over as they come.
    const size_t pass = std::min(skip, length);
    skip -= pass;
    buffer.append(reinterpret_cast<const char *>(data) + pass, length - pass);
}

std::optional<InterleavedSplitter::Unit> InterleavedSplitter::Next() {
    while (read < buffer.size()) {
        const std::string_view rest = std::string_view(buffer).substr(read);
        if (rest[0] == '$') {
            if (rest.size() < 4) {
                return std::nullopt;
            }
            const auto channel = static_cast<uint8_t>(rest[1]);
            const size_t length =
                static_cast<size_t>(static_cast<uint8_t>(rest[2])) << 8 | static_cast<uint8_t>(rest[3]);
            if (channel > 3 || length == 0) {
                ++read; // not a frame after all: look for the stream again
                ++skipped;
                continue;
            }
            if (length > limit) {
                ++dropped;
                const size_t have = std::min(rest.size() - 4, length);
                read += 4 + have;
                skip = length - have;
                continue;
            }
            if (rest.size() < 4 + length) {
                return std::nullopt;
            }
            read += 4 + length;
            return Unit{channel, rest.substr(4, length)};
        }
        if (rest.size() >= 5 && rest.substr(0, 5) == "RTSP/") {
            const size_t whole = CompleteAnswerLength(rest);
            if (whole == 0) {
                if (rest.size() > limit) {
                    ++dropped; // an answer that never ends: give it up
                    read = buffer.size();
                }
                return std::nullopt;
            }
            read += whole;
            return Unit{kAnswer, rest.substr(0, whole)};
        }
        if (rest.size() < 5 && std::string_view("RTSP/").substr(0, rest.size()) == rest) {
            return std::nullopt; // the start of an answer, maybe
        }
        ++read;
        ++skipped;
    }
    return std::nullopt;
}

} // namespace vlnet::rtsp
