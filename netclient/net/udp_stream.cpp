/*
 * Reads and writes the datagram header and turns datagrams that arrive late, twice or out of order
 * into one ordered run of calls on a sink. Push checks each datagram, then passes it on, holds it
 * or drops it by its distance from the last number processed. Process hands it over with the held
 * ones that directly follow. When too many wait behind a gap, nothing passes until a key datagram
 * starts a stream the sink accepts.
 */
#include "net/udp_stream.h"

namespace vlnet {
namespace {

constexpr size_t kLengthAt = 24;

uint32_t Be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void PutBe32(uint8_t *p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

} // namespace

// A length of 68 or less leaves `header` untouched. A datagram of 1068 bytes must state a payload
// of 1000.
UdpCheck ParseUdpHeader(const uint8_t *datagram, size_t length, UdpDatagramHeader &header) {
    if (length <= kUdpHeaderSize) {
        return UdpCheck::TooShort;
    }
    header.streamId = Be32(datagram + 4);
    header.number = Be32(datagram + 12);
    header.packetType = datagram[16];
    header.videoCodec = datagram[17];
    header.frameType = datagram[18];
    header.position = datagram[19];
    header.serverBanner = datagram[21];
    header.audioCodec = datagram[22];
    header.payloadLength = Be32(datagram + kLengthAt);
    header.width = Be32(datagram + 28);
    header.height = Be32(datagram + 32);
    header.frameRate = Be32(datagram + 36);
    header.bitRate = Be32(datagram + 40);
    return header.payloadLength == length - kUdpHeaderSize ? UdpCheck::Ok : UdpCheck::BadLength;
}

void WriteUdpHeader(const UdpDatagramHeader &header, uint8_t *out) {
    // Bytes that no field covers go out as 0; `out` must have room for all 68.
    for (size_t i = 0; i < kUdpHeaderSize; ++i) {
        out[i] = 0;
    }
    PutBe32(out + 4, header.streamId);
    PutBe32(out + 12, header.number);
    out[16] = header.packetType;
    out[17] = header.videoCodec;
    out[18] = header.frameType;
    out[19] = header.position;
    out[21] = header.serverBanner;
    out[22] = header.audioCodec;
    PutBe32(out + kLengthAt, header.payloadLength);
    PutBe32(out + 28, header.width);
    PutBe32(out + 32, header.height);
    PutBe32(out + 36, header.frameRate);
    PutBe32(out + 40, header.bitRate);
}

void UdpStreamSequencer::Reset() {
    held_.Clear();
    expected_ = 0;
    streamId_ = 0;
    running_ = false;
}

void UdpStreamSequencer::Process(const uint8_t *datagram, size_t length, UdpStreamSink &sink) {
    UdpDatagramHeader header;
    ParseUdpHeader(datagram, length, header);
    sink.OnDatagram(header, datagram + kUdpHeaderSize, length - kUdpHeaderSize);
    expected_ = header.number;
    // The datagrams that waited for this one follow it now.
    for (;;) {
        const uint32_t next = expected_ + 1;
        size_t heldLength = 0;
        // Held datagrams are looked up by the low 16 bits of their number: 65537 as 1.
        const uint8_t *held = held_.Take(static_cast<uint16_t>(next), &heldLength);
        if (held == nullptr) {
            return;
        }
        UdpDatagramHeader later;
        ParseUdpHeader(held, heldLength, later);
        sink.OnDatagram(later, held + kUdpHeaderSize, heldLength - kUdpHeaderSize);
        expected_ = next;
    }
}

void UdpStreamSequencer::Push(const uint8_t *datagram, size_t length, UdpStreamSink &sink) {
    // Each check says what it found, as the devices' own client does; any failure drops it.
    bool bad = false;
    if (length <= kUdpHeaderSize) {
        sink.OnDropped("udp ret length too small\n");
        bad = true;
    }
    // The field ends at byte 28, so shorter datagrams skip this check; one of 28 to 68 bytes must
    // state 0.
    if (length >= kLengthAt + 4 &&
        Be32(datagram + kLengthAt) != (length > kUdpHeaderSize ? length - kUdpHeaderSize : 0)) {
        sink.OnDropped("udp data length err\n");
        bad = true;
    }
    UdpDatagramHeader header;
    if (bad || ParseUdpHeader(datagram, length, header) != UdpCheck::Ok) {
        return;
    }
    if (running_ && header.streamId == streamId_) {
        // The unsigned difference stays right when numbers wrap to 0. With 10 processed, 11 gives
        // 1 and passes, 12 gives 2 and is held, and 9 gives 4294967295, which is dropped as late.
        const uint32_t ahead = header.number - expected_;
        if (ahead == 1) {
            Process(datagram, length, sink);
        } else if (ahead == 0 || ahead >= kWindow) {
            return; // late, repeated, or too far ahead to belong to this stream's gap
        } else {
            // A number already held is ignored; a datagram too long for a slot is lost.
            held_.Store(static_cast<uint16_t>(header.number), datagram, length, 0);
            // With 11 missing, holding 12 to 139 makes 128 and ends the wait.
            if (held_.Count() >= kGiveUpHeld) {
                running_ = false; // the gap will not be filled: wait for a key datagram
                ++givenUp_;
            }
        }
        return;
    }
    if (header.frameType != kUdpKeyFrame) {
        return; // a stream starts only at a key datagram
    }
    // A refusal changes no state here, so a stream already running goes on.
    if (!sink.OnStreamStart(header)) {
        return;
    }
    // Must come before Process, which would otherwise pass on the old stream's leftovers wherever
    // their numbers match.
    held_.Clear();
    streamId_ = header.streamId;
    running_ = true;
    Process(datagram, length, sink);
}

} // namespace vlnet
