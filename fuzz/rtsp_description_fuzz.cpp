// Answers and addresses from standard servers and hosts: the description reader (media
// sections, controls, codecs, Content-Base, frame rate, bandwidth), the control resolution, the
// fmtp parameters, base64 parameter sets and hexadecimal configuration, the decoder's
// configuration, the session time-out, the challenge, and URL addresses. Results must stay
// within what callers rely on (a codec is one of the library's values).
#include "net/rtsp_answer.h"
#include "net/rtsp_auth.h"
#include "net/rtsp_banner.h"
#include "net/rtsp_description.h"
#include "net/rtsp_session_headers.h"
#include "net/rtsp_url.h"
#include "vlnet.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace rtsp = vlnet::rtsp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    // The first line is an address, the rest an answer; a rest that is no answer is read as a
    // description body.
    const size_t lineEnd = text.find('\n');
    const std::string rest = lineEnd == std::string::npos ? "" : text.substr(lineEnd + 1);
    const rtsp::Answer answer = rtsp::ParseAnswer(rest).value_or(rtsp::Answer{.body = rest});
    const rtsp::Description d = rtsp::ParseDescription(answer);
    switch (d.videoCodec) {
    case VLNET_VIDEO_NONE:
    case VLNET_VIDEO_MJPEG:
    case VLNET_VIDEO_H264:
    case VLNET_VIDEO_H265:
    case VLNET_VIDEO_MPEG4:
    case VLNET_VIDEO_UNKNOWN:
        break;
    default:
        std::abort();
    }
    if (d.audioCodec != 1 && d.audioCodec != 2 && (d.audioCodec < 4 || d.audioCodec > 7)) {
        std::abort();
    }
    const std::string base = d.contentBase.empty() ? "rtsp://h/p" : d.contentBase;
    const std::string video = rtsp::ResolveControl(d.video.control, base);
    const std::string audio = rtsp::ResolveControl(d.audio.control, base);
    if (video.empty() || audio.empty()) {
        std::abort();
    }
    const std::vector<uint8_t> sets =
        rtsp::ParameterSetsAnnexB(rtsp::FmtpParameter(d.video.fmtp, "sprop-parameter-sets"));
    if (!sets.empty() && (sets.size() < 5 || sets[0] != 0 || sets[1] != 0 || sets[3] != 1)) {
        std::abort();
    }
    const std::vector<uint8_t> config = rtsp::HexBytes(rtsp::FmtpParameter(d.video.fmtp, "config"));
    (void)config;
    // What goes to the decoder: parameter sets each behind a start code (H.264, H.265).
    const std::vector<uint8_t> decoderConfig = rtsp::CodecConfigOf(d);
    if ((d.videoCodec == VLNET_VIDEO_H264 || d.videoCodec == VLNET_VIDEO_H265) &&
        !decoderConfig.empty() &&
        (decoderConfig.size() < 5 || decoderConfig[0] != 0 || decoderConfig[3] != 1)) {
        std::abort();
    }
    const int timeout = rtsp::ParseSessionTimeout(answer);
    if (timeout < 1 || timeout > 86400) {
        std::abort();
    }
    (void)rtsp::ParseChallenge(answer);
    (void)rtsp::IsForeignServer(answer);
    const std::string_view firstLine = std::string_view(text).substr(0, lineEnd);
    if (const auto url = rtsp::ParseRtspUrl(firstLine)) {
        if (url->host.empty() || url->url.rfind("rtsp://", 0) != 0 || url->port == 0 ||
            url->url.find_first_of(" \r\n") != std::string::npos) {
            std::abort();
        }
    }
    return 0;
}
