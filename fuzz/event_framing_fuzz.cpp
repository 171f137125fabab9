// Any byte stream on the event channel, in receives of any size: framing and message parsing
// must stay inside their buffers, and every region they report must be one of the 16.
#include "net/mctp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vlnet::EventFramer framer;
    std::vector<std::string> messages;
    size_t at = 0;
    // The first byte picks the receive size, so messages fall across receives in many ways.
    const size_t step = size > 0 ? 1 + data[0] % 97 : 1;
    while (at < size) {
        const size_t n = std::min({step, size - at, framer.Room()});
        std::memcpy(framer.Tail(), data + at, n);
        framer.Received(n, messages);
        at += n;
    }
    for (const std::string &message : messages) {
        const vlnet::DeviceEvent event = vlnet::ParseEvent(message);
        for (const auto &region : event.md.regions) {
            if (region.index < 0 || region.index > 15) {
                std::abort();
            }
        }
    }
    return 0;
}
