// The talk downlink's bytes, cut at arbitrary places, into the framer: every frame it gives is a
// voice frame that passes the devices' header test and is the received bytes at the place the
// framer says, and nothing is given twice or left out except the bytes it passed over.
#include "talk/talk_protocol.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// The first byte of the input sets the receive sizes (1 to 256 bytes each); the rest is the
// byte stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    static auto *framer = new vlnet::DownlinkFramer;
    framer->Reset(); // fresh state each input
    const size_t chunk = size_t{data[0]} + 1;
    const uint8_t *stream = data + 1;
    const size_t length = size - 1;
    size_t fed = 0;
    size_t given = 0; // bytes of the frames given so far
    while (fed < length) {
        const size_t n = std::min({chunk, length - fed, framer->Room()});
        if (n == 0) {
            std::abort(); // the framer must always make room for more
        }
        std::memcpy(framer->Tail(), stream + fed, n);
        framer->Received(n);
        fed += n;
        for (auto frame = framer->Next(); !frame.empty(); frame = framer->Next()) {
            const auto words = static_cast<int16_t>(frame[2] | frame[3] << 8);
            if (frame.size() < 4 || words < 0 || frame.size() != 4 + 2 * size_t(words) ||
                (frame[0] != 0 && frame[1] != 1)) {
                std::abort();
            }
            const size_t start = given + framer->Skipped();
            if (start + frame.size() > fed ||
                std::memcmp(frame.data(), stream + start, frame.size()) != 0) {
                std::abort();
            }
            given += frame.size();
        }
    }
    if (given + framer->Skipped() > fed) {
        std::abort();
    }
    return 0;
}
