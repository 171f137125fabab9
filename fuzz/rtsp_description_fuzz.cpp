// Answers and addresses from standard servers and hosts: the description reader (media
// sections, controls, codecs, Content-Base, frame rate, bandwidth), the control resolution, the
// fmtp parameters, base64 parameter sets and hexadecimal configuration, the session time-out,
// the challenge, and URL addresses. Results must stay within what callers rely on.
#include "net/rtsp_protocol.h"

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
    if (d.videoCodec != 26 && d.videoCodec != 96 && d.videoCodec != 99) {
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
