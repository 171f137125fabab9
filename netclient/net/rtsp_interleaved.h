// Interleaved framing (RFC 2326 10.12): an RTSP connection that also carries RTP, cut into "$"
// frames and whole answers. Pure: the session's reading thread feeds it bytes; one splitter
// per connection, not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vlnet::rtsp {

// Bytes of the whole interleaved frames ("$", channel, 16-bit length, data) at the start of
// `received`, which a server may send at any point after SETUP, even in front of the PLAY
// answer; 0 when it does not start with a whole one. `partial` says whether a frame has begun
// there that needs more bytes.
size_t LeadingInterleavedLength(std::string_view received, bool *partial);

// Cuts what arrives on an RTSP connection that also carries interleaved RTP into units: "$"
// frames (channel 0-3, 16-bit length) and whole RTSP answers. Bytes that start neither are
// skipped to find the stream again; a frame longer than the unit limit is read past and dropped.
class InterleavedSplitter {
public:
    static constexpr size_t kMaxUnit = 65535;
    static constexpr int kAnswer = 255; // the channel value of an RTSP answer

    struct Unit {
        int channel;           // 0 video RTP, 1 video RTCP, 2 audio RTP, 3 audio RTCP, 255 text
        std::string_view data; // valid until the next Feed or Next
    };

    explicit InterleavedSplitter(size_t maxUnit = kMaxUnit) : limit(maxUnit) {}
    void Feed(const uint8_t *data, size_t length);
    // The next complete unit, if there is one.
    std::optional<Unit> Next();
    // Frames dropped for their length, and bytes skipped to find the stream again.
    size_t Dropped() const { return dropped; }
    size_t Skipped() const { return skipped; }

private:
    std::string buffer;
    size_t read = 0; // bytes of buffer already handed out
    size_t skip = 0; // bytes of an oversize frame still to pass over
    size_t limit;
    size_t dropped = 0;
    size_t skipped = 0;
};

} // namespace vlnet::rtsp
