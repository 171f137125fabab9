// Any bytes from an RTSP connection: reading answers and cutting interleaved units must stay
// inside the data, and every unit must have a channel 0-3 or be an answer. What the readers take
// from a parsed answer and put into later requests (session, realm, nonce, opaque) never holds a
// line end.
#include "net/rtsp_answer.h"
#include "net/rtsp_auth.h"
#include "net/rtsp_banner.h"
#include "net/rtsp_description.h"
#include "net/rtsp_interleaved.h"
#include "net/rtsp_session_headers.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace {

void CheckOneLine(std::string_view text) {
    if (text.find_first_of("\r\n") != std::string_view::npos) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    namespace rtsp = vlnet::rtsp;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    if (const auto answer = rtsp::ParseAnswer(text)) {
        if (answer->status < 0 || answer->status > 999) {
            std::abort();
        }
        for (const auto &[name, value] : answer->headers) {
            CheckOneLine(name);
            CheckOneLine(value);
        }
        rtsp::HasMakerBanner(*answer);
        rtsp::BannerGeometry(*answer);
        rtsp::IsForeignServer(*answer);
        if (const auto challenge = rtsp::ParseChallenge(*answer)) {
            if (challenge->realm.size() > 64 || challenge->nonce.size() > 64) {
                std::abort();
            }
            CheckOneLine(challenge->realm);
            CheckOneLine(challenge->nonce);
            CheckOneLine(challenge->opaque);
        }
        rtsp::ParseDescription(*answer);
        const std::string session = rtsp::ParseSessionId(*answer);
        CheckOneLine(session);
        if (session.find_first_of("; \t") != std::string::npos) {
            std::abort();
        }
        rtsp::ParseServerPort(*answer);
    }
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
