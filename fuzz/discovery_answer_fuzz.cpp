// Any datagram as an answer to our probe: reading it, its scopes and XAddrs, and merging its
// devices must stay inside the text. The seeds' RelatesTo is kMessageId, so that the fuzzer
// reaches the matches.
#include "onvif/discovery.h"

#include <string>
#include <string_view>

namespace {
constexpr std::string_view kMessageId = "urn:uuid:0f5c2a34-7d1e-4b6a-9c3f-1a2b3c4d5e6f";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view datagram(reinterpret_cast<const char *>(data), size);
    // From loopback and from a subnet (the second merges into the first), and from beyond.
    onvif::AnswerCollector answers(std::string(kMessageId), {{0xc0a80105, 0xffffff00}});
    answers.Take(datagram, size, 0x7f000001);
    answers.Take(datagram, size, 0xc0a80101);
    answers.Take(datagram, size, 0x08080808);
    onvif::ReadServiceAddress(datagram);
    onvif::DecodeScopeText(datagram);
    onvif::WithoutUserInfo(datagram);
    return 0;
}
