// Any bytes from an RTSP connection: reading answers and cutting interleaved units must stay
// inside the data, and every unit must have a channel 0-3 or be an answer.
#include "net/rtsp_protocol.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    namespace rtsp = vlnet::rtsp;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    rtsp::BannerGeometry(text);
    rtsp::ParseChallenge(text);
    rtsp::ParseDescription(text);
    rtsp::ParseSessionId(text);
    rtsp::ParseServerPort(text);
    rtsp::CompleteAnswerLength(text);

    rtsp::InterleavedSplitter splitter(512);
    const size_t step = size > 0 ? 1 + data[0] % 61 : 1;
    for (size_t at = 0; at < size; at += step) {
        splitter.Feed(data + at, std::min(step, size - at));
        while (auto unit = splitter.Next()) {
            if ((unit->channel < 0 || unit->channel > 3) &&
                unit->channel != rtsp::InterleavedSplitter::kAnswer) {
                std::abort();
            }
            if (unit->channel != rtsp::InterleavedSplitter::kAnswer && unit->data.size() > 512) {
                std::abort();
            }
        }
    }
    return 0;
}
