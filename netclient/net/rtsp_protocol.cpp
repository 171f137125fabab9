#include "rtsp_protocol.h"

#include <nettle/md5.h>

#include <algorithm>
#include <cstdio>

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

std::string AuthLine(const Auth &auth, std::string_view method, std::string_view uri) {
    return "Authorization: Digest username=\"" + auth.user + "\", realm=\"" + auth.realm +
           "\", nonce=\"" + auth.nonce + "\", uri=\"" + std::string(uri) + "\", response=\"" +
           DigestResponse(auth.user, auth.realm, auth.password, auth.nonce, method, uri) +
           "\"\r\n";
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

// The quoted value after `name` (its opening quote included in the search), at most 64
// characters; nullopt when the name or its quote is missing.
std::optional<std::string> QuotedValue(std::string_view text, size_t from, std::string_view name) {
    const size_t at = text.find(std::string(name) + "\"", from);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const size_t start = at + name.size() + 1;
    const size_t end = text.find('"', start);
    const size_t stop = end == std::string_view::npos ? text.size() : end;
    return std::string(text.substr(start, std::min(stop - start, kChallengeValueMax)));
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

std::string DescribeRequest(std::string_view uri, int cseq, const Auth *auth) {
    std::string request = "DESCRIBE " + std::string(uri) + " RTSP/1.0\r\nCSeq: " +
                          std::to_string(cseq) + "\r\nAccept: application/sdp\r\n";
    if (auth != nullptr) {
        request += AuthLine(*auth, "DESCRIBE", uri);
    }
    return request + std::string(kUserAgent);
}

std::string SetupRequest(std::string_view uri, char trackId, int cseq, int transport,
                         uint16_t clientPort, int interleavedBase, std::string_view sessionId,
                         const Auth *auth) {
    std::string request = "SETUP " + std::string(uri) + "/trackID=" + std::string(1, trackId) +
                          " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n";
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
        request += AuthLine(*auth, "SETUP", uri);
    }
    return request + std::string(kUserAgent);
}

std::string PlayRequest(std::string_view uri, int cseq, std::string_view sessionId,
                        const Auth *auth) {
    std::string request = "PLAY " + std::string(uri) + " RTSP/1.0\r\nCSeq: " +
                          std::to_string(cseq) + "\r\nSession: " + std::string(sessionId) + "\r\n";
    if (auth != nullptr) {
        request += AuthLine(*auth, "PLAY", uri);
    }
    // The devices expect the header name exactly so.
    return request + "Rang: npt=0.000-\r\n" + std::string(kUserAgent);
}

std::string TeardownRequest(std::string_view uri, int cseq, std::string_view sessionId,
                            const Auth *auth) {
    std::string request = "TEARDOWN " + std::string(uri) + " RTSP/1.0\r\nCSeq: " +
                          std::to_string(cseq) + "\r\nSession: " + std::string(sessionId) + "\r\n";
    if (auth != nullptr) {
        request += AuthLine(*auth, "TEARDOWN", uri);
    }
    return request + std::string(kUserAgent);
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
    d.audioCodec = 2;
    for (const AudioTag &tag : kAudio) {
        if (has(tag.text)) {
            d.audioCodec = tag.codec;
            break;
        }
    }
    return d;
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
