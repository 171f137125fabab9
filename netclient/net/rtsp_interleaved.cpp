/*
 * Cuts a byte stream that mixes "$" frames with RTSP text, in two ways. LeadingInterleavedLength
 * keeps no state and measures the run of whole frames in front of an answer. InterleavedSplitter
 * buffers what Feed brings, and Next hands it out unit by unit, moving `read` forward while the
 * bytes stay in place until the next Feed erases them. A nullopt from Next means that more bytes
 * are needed.
 */
#include "rtsp_interleaved.h"

#include "net/rtsp_answer.h"

#include <algorithm>

namespace vlnet::rtsp {

size_t LeadingInterleavedLength(std::string_view received, bool *partial) {
    size_t at = 0;
    *partial = false;
    while (at < received.size() && received[at] == '$') {
        if (received.size() - at < 4) {
            *partial = true;
            break;
        }
        // The length is big-endian: bytes 05 DC give 5 << 8 | 220 = 1500, so the frame takes 1504
        // bytes with its header. The casts keep bytes above 127 from turning negative where char
        // is signed.
        const size_t length = static_cast<size_t>(static_cast<uint8_t>(received[at + 2])) << 8 |
                              static_cast<uint8_t>(received[at + 3]);
        if (received.size() - at - 4 < length) {
            *partial = true;
            break;
        }
        at += 4 + length;
    }
    return at;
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
            const size_t length = static_cast<size_t>(static_cast<uint8_t>(rest[2])) << 8 |
                                  static_cast<uint8_t>(rest[3]);
            if (channel > 3 || length == 0) {
                ++read; // not a frame after all: look for the stream again
                ++skipped;
                continue;
            }
            // The frame's tail may not have come yet. With a limit of 1000, a length of 1500 and
            // 600 data bytes at hand, `read` passes 604 and `skip` becomes 900, which Feed takes
            // off what comes next.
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
        // "RT" waits for more bytes, while "RX" can no longer become an answer and is skipped byte
        // by byte.
        if (rest.size() < 5 && std::string_view("RTSP/").substr(0, rest.size()) == rest) {
            return std::nullopt; // the start of an answer, maybe
        }
        ++read;
        ++skipped;
    }
    return std::nullopt;
}

} // namespace vlnet::rtsp
