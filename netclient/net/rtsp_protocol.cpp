#include "rtsp_protocol.h"

#include <nettle/base64.h>
#include <nettle/md5.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace vlnet::rtsp {
namespace {

constexpr std::string_view kUserAgent = "User-Agent: Velmarosket Client\r\n\r\n";
constexpr std::string_view kBanner = "\r\nServer: Velmarosket Rtsp Server ";
constexpr std::string_view kBannerV200 = "\r\nServer: Velmarosket Rtsp Server V200R001";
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

// The quoted value after `name` (its opening quote included in the search), at most `limit`
// characters; nullopt when the name or its quote is missing.
std::optional<std::string> QuotedValue(std::string_view text, size_t from, std::string_view name,
                                       size_t limit = kChallengeValueMax) {
    const size_t at = text.find(std::string(name) + "\"", from);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const size_t start = at + name.size() + 1;
    const size_t end = text.find('"', start);
    const size_t stop = end == std::string_view::npos ? text.size() : end;
    return std::string(text.substr(start, std::min(stop - start, limit)));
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

// The first video and the first audio section of a description, and the Content-Base header.
void ReadSections(std::string_view answer, Description &d) {
    MediaSection *current = nullptr;
    bool inHeaders = true;
    for (size_t at = 0; at < answer.size();) {
        size_t end = answer.find('\n', at);
        if (end == std::string_view::npos) {
            end = answer.size();
        }
        std::string_view line = answer.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (inHeaders) {
            if (line.empty()) {
                inHeaders = false;
            } else if (StartsWithNoCase(line, "Content-Base:")) {
                std::string_view value = line.substr(13);
                while (!value.empty() && value.front() == ' ') {
                    value.remove_prefix(1);
                }
                d.contentBase = std::string(value);
            }
            continue;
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

std::string MakerTrackUrl(std::string_view uri, char trackId) {
    return std::string(uri) + "/trackID=" + std::string(1, trackId);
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

bool IsForeignServer(std::string_view answer) {
    const size_t at = answer.find("\r\nServer:");
    if (at == std::string_view::npos) {
        return false;
    }
    const size_t end = std::min(answer.find("\r\n", at + 2), answer.size());
    return answer.substr(at, end - at).find("Velmarosket") == std::string_view::npos;
}

std::string ClientNonce() {
    std::random_device random;
    char text[17];
    std::snprintf(text, sizeof text, "%08x%08x", random(), random());
    return text;
}

bool HasMakerBanner(std::string_view answer) {
    return answer.find(kBannerV200) != std::string_view::npos;
}

std::optional<Geometry> BannerGeometry(std::string_view answer) {
    // The V200 banner carries its geometry after one more character; any other version of the
    // banner right after its name.
    if (const size_t at = answer.find(kBannerV200); at != std::string_view::npos) {
        const size_t from = at + kBannerV200.size() + 1;
        if (from <= answer.size()) {
            if (auto geometry = StarNumbers(answer.substr(from))) {
                return geometry;
            }
        }
    }
    if (const size_t at = answer.find(kBanner); at != std::string_view::npos) {
        return StarNumbers(answer.substr(at + kBanner.size()));
    }
    return std::nullopt;
}

std::optional<Challenge> ParseChallenge(std::string_view answer) {
    const size_t header = answer.find("WWW-Authenticate:");
    if (header == std::string_view::npos) {
        return std::nullopt;
    }
    Challenge challenge;
    challenge.basic = answer.find("Basic", header + 17) != std::string_view::npos;
    const size_t digest = answer.find("Digest", header + 18);
    if (digest == std::string_view::npos) {
        return challenge;
    }
    challenge.digest = true;
    const auto realm = QuotedValue(answer, header, "realm=");
    const auto nonce = QuotedValue(answer, digest + 8, "nonce=");
    if (realm && nonce) {
        challenge.complete = true;
        challenge.realm = *realm;
        challenge.nonce = *nonce;
    }
    // The rest of the Digest header line: qop and opaque of standard servers.
    const size_t lineEnd = std::min(answer.find("\r\n", digest), answer.size());
    const std::string_view line = answer.substr(digest, lineEnd - digest);
    if (const auto qop = QuotedValue(line, 0, "qop=", 256)) {
        for (size_t at = 0; at < qop->size();) {
            const size_t end = std::min(qop->find(',', at), qop->size());
            std::string_view token = std::string_view(*qop).substr(at, end - at);
            while (!token.empty() && token.front() == ' ') {
                token.remove_prefix(1);
            }
            while (!token.empty() && token.back() == ' ') {
                token.remove_suffix(1);
            }
            challenge.qopAuth = challenge.qopAuth || token == "auth";
            at = end + 1;
        }
    }
    if (const auto opaque = QuotedValue(line, 0, "opaque=", 256)) {
        challenge.opaque = *opaque;
    }
    return challenge;
}

Description ParseDescription(std::string_view answer) {
    Description d;
    const size_t first = answer.find("trackID=");
    if (first != std::string_view::npos && first + 8 < answer.size()) {
        d.videoTrack = answer[first + 8];
        const size_t second = answer.find("trackID=", first + 1);
        if (second != std::string_view::npos && second + 8 < answer.size()) {
            d.audioTrack = answer[second + 8];
        }
    }
    const auto has = [&](std::string_view text) {
        return answer.find(text) != std::string_view::npos;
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
    ReadSections(answer, d);
    // Where the maker's fixed texts say nothing, the sections' own encodings decide.
    if (!has("a=rtpmap:26 JPEG/90000") && !has("a=rtpmap:99")) {
        if (d.video.encoding == "JPEG") {
            d.videoCodec = 26;
        } else if (d.video.encoding == "MP4V-ES") {
            d.videoCodec = 99;
        }
    }
    const uint8_t sectionAudio = AudioCodecOf(d.audio);
    d.audioKnown = makerAudio || sectionAudio != 0;
    if (!makerAudio && sectionAudio != 0) {
        d.audioCodec = sectionAudio;
    }
    return d;
}

std::string ResolveControl(std::string_view control, std::string_view base) {
    if (control.empty() || control == "*") {
        return std::string(base);
    }
    if (StartsWithNoCase(control, "rtsp://") || StartsWithNoCase(control, "rtsps://")) {
        return std::string(control);
    }
    std::string url(base);
    if (url.empty() || url.back() != '/') {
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

bool NamesSessionTimeout(std::string_view answer) {
    const size_t at = answer.find("Session:");
    if (at == std::string_view::npos) {
        return false;
    }
    const size_t lineEnd = std::min(answer.find("\r\n", at), answer.size());
    return answer.substr(at, lineEnd - at).find("timeout=") != std::string_view::npos;
}

int ParseSessionTimeout(std::string_view answer) {
    const size_t at = answer.find("Session:");
    if (at == std::string_view::npos) {
        return 60;
    }
    const size_t lineEnd = std::min(answer.find("\r\n", at), answer.size());
    const std::string_view line = answer.substr(at, lineEnd - at);
    const size_t timeout = line.find("timeout=");
    if (timeout == std::string_view::npos) {
        return 60;
    }
    int value = 0;
    size_t digits = 0;
    for (size_t i = timeout + 8; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        value = std::min(value * 10 + (line[i] - '0'), 86400);
        ++digits;
    }
    return digits == 0 || value == 0 ? 60 : value;
}

std::string ParseSessionId(std::string_view answer) {
    const size_t at = answer.find("Session:");
    if (at == std::string_view::npos) {
        return {};
    }
    size_t start = at + 8;
    while (start < answer.size() && (answer[start] == ' ' || answer[start] == '\t')) {
        ++start;
    }
    size_t end = start;
    while (end < answer.size() && answer[end] != ';' && answer[end] != '\r' &&
           answer[end] != '\n' && answer[end] != ' ') {
        ++end;
    }
    return std::string(answer.substr(start, end - start));
}

uint16_t ParseServerPort(std::string_view answer) {
    const size_t at = answer.find("server_port=");
    if (at == std::string_view::npos) {
        return 0;
    }
    uint32_t value = 0;
    for (size_t i = at + 12; i < answer.size() && answer[i] >= '0' && answer[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint32_t>(answer[i] - '0');
        if (value > 65535) {
            return 0;
        }
    }
    return static_cast<uint16_t>(value);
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
