/*
 * Turns the SDP body of a DESCRIBE answer into tracks, codecs and decoder configuration. Two
 * readings are combined: a search of the whole body for fixed texts, and a line-by-line walk over
 * the first video and first audio section. Where a fixed text names a codec it wins, and the
 * sections fill in the rest. CodecConfigOf works on the finished Description, since the codec
 * chosen there decides which fmtp parameters it extracts and whether they are decoded as base64 or
 * hex. No function reports an error: text that cannot be read leaves a default or an empty result.
 */
#include "rtsp_description.h"

#include "net/rtsp_text.h"
#include "vlnet.h"

#include <nettle/base64.h>

#include <algorithm>

namespace vlnet::rtsp {
namespace {

using text::Lower;
using text::StartsWithNoCase;
using text::Trim;

// The decimal number at the start of the text (at most three digits, as payload types are);
// -1 when there is none.
int PayloadNumber(std::string_view text) {
    // Starting at -1 keeps "no digits" apart from payload type 0, which is valid (PCMU). For "96
    // H264" the value goes -1, 9, 96 and stops at the space.
    int value = -1;
    for (size_t i = 0; i < text.size() && i < 3 && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = (value < 0 ? 0 : value * 10) + (text[i] - '0');
    }
    return value;
}

// The first video and the first audio section of a description's body.
void ReadSections(std::string_view body, Description &d) {
    // Null means that lines are skipped: before the first m= line, in sections of other media, and
    // in a second video or audio section. Attributes of those therefore cannot overwrite what the
    // first section gave.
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
            MediaSection *section = line.substr(2, 6) == "video "   ? &d.video
                                    : line.substr(2, 6) == "audio " ? &d.audio
                                                                    : nullptr;
            if (section != nullptr && !section->present) {
                section->present = true;
                // "m=video 0 RTP/AVP 96": the fourth field is the first payload type.
                size_t field = 0;
                // Counts spaces, so the third one ends the search and the number after it is read.
                // In "m=video 0 RTP/AVP 96 97" that gives 96; later rtpmap and fmtp lines for 97
                // are then ignored.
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
        // The rest of the line after the payload number, or empty when the prefix differs or the
        // number is not the section's first payload type. With type 96, "a=rtpmap:96 H264/90000"
        // yields "H264/90000".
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
            // Keeps the name up to the slash in upper case, so "h264/90000" becomes "H264". The
            // codec comparisons further down are case-sensitive and rely on this.
            for (const char c : map.substr(0, map.find('/'))) {
                current->encoding += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
            }
        } else if (const std::string_view fmtp = payloadLine("a=fmtp:"); !fmtp.empty()) {
            current->fmtp = std::string(fmtp);
        } else if (line.substr(0, 10) == "a=control:") {
            current->control = std::string(line.substr(10));
        } else if (current == &d.video && line.substr(0, 12) == "a=framerate:") {
            // Only the leading whole number counts: "29.97" gives 29. Text without a digit gives
            // -1, which max turns into 0, the value for no known rate.
            d.frameRate = static_cast<uint32_t>(std::max(0, PayloadNumber(line.substr(12))));
        } else if (current == &d.video && line.substr(0, 5) == "b=AS:") {
            uint32_t kbps = 0;
            // At most seven digits are read, so the sum stays below 10,000,000 and cannot overflow
            // 32 bits.
            for (size_t i = 5; i < line.size() && i < 12 && line[i] >= '0' && line[i] <= '9'; ++i) {
                kbps = kbps * 10 + static_cast<uint32_t>(line[i] - '0');
            }
            d.bandwidthKbps = kbps;
        }
    }
    // Static payload types need no rtpmap line.
    if (d.audio.present && d.audio.encoding.empty()) {
        d.audio.encoding = d.audio.payloadType == 0   ? "PCMU"
                           : d.audio.payloadType == 8 ? "PCMA"
                                                      : "";
    }
    if (d.video.present && d.video.encoding.empty() && d.video.payloadType == 26) {
        d.video.encoding = "JPEG";
    }
}

// Gives the same codec numbers as the table of fixed texts in ParseDescription, but whatever the
// payload type: G726-32 under type 98 is still 6. 0 means no match.
uint8_t AudioCodecOf(const MediaSection &audio) {
    struct Name {
        std::string_view encoding;
        uint8_t codec;
    };
    static constexpr Name kNames[] = {{"PCMA", 1},    {"PCMU", 2},    {"G726-16", 4},
                                      {"G726-24", 5}, {"G726-32", 6}, {"G726-40", 7}};
    for (const Name &name : kNames) {
        if (audio.encoding == name.encoding) {
            return name.codec;
        }
    }
    return 0;
}

} // namespace

Description ParseDescription(const Answer &answer) {
    Description d;
    const std::string_view body = answer.body;
    const size_t first = body.find("trackID=");
    // A track is the single character after "trackID=": the first occurrence is taken for video,
    // the second for audio. Without one the track stays 0, which the codec choice below and
    // Conversation::StandardServer read as a server without the maker's conventions.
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
    // 96 is also the fallback when neither text is found; the sections may still replace it below.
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
    // PCMU is assumed until something names another codec; audioKnown later tells a codec that was
    // found from this assumption.
    d.audioCodec = 2;
    // The table's order decides, not the body's: a description offering both G726-32 on 97 and
    // PCMU on 0 gives 6.
    for (const AudioTag &tag : kAudio) {
        if (has(tag.text)) {
            d.audioCodec = tag.codec;
            makerAudio = true;
            break;
        }
    }
    // Must run before the codec decisions below, which read the encodings and payload types it
    // fills in.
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
            // Reached only without a trackID; a description that has one keeps 96 even when its
            // encoding is not recognised.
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
        // The parameter sets are joined in the order VPS, SPS, PPS, whatever their order in the
        // fmtp line. A missing one adds nothing.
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

std::string FmtpParameter(std::string_view fmtp, std::string_view name) {
    for (size_t at = 0; at < fmtp.size();) {
        const size_t end = std::min(fmtp.find(';', at), fmtp.size());
        std::string_view item = fmtp.substr(at, end - at);
        while (!item.empty() && item.front() == ' ') {
            item.remove_prefix(1);
        }
        // The '=' must follow the name directly, so a longer parameter that merely begins with it
        // does not match. The value starts after that first '=', which leaves base64 padding at
        // its end intact.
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

// Decodes each comma-separated set and puts a four-byte start code before it. "Z0I=,aM4=" becomes
// 00 00 00 01 67 42 00 00 00 01 68 CE.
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
        // An empty or undecodable set is dropped alone and the others are kept. The final call
        // also rejects a set that breaks off before its padding is complete.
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
    // All or nothing, unlike the base64 sets: an odd length or one character that is no hex digit
    // empties the whole result. "01B0" gives the bytes 1 and 176.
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

} // namespace vlnet::rtsp
