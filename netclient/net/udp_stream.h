// The devices' proprietary UDP stream as pure code: the 68-byte datagram header, its checks, and
// the sequencing that restores the order of a stream's datagrams and says where a stream
// starts. The source's thread feeds each datagram from the device; what to do with it comes
// out through a UdpStreamSink on the same thread. No locks; the reorder pool is allocated once.
//
// Datagram (multi-byte fields big-endian): stream identifier at 4, packet number at 12, packet
// type at 16 (0 video, 1 audio), video codec 17, frame type 18 (7 a key frame), fragment
// position 19 (0 whole, 1 first, 2 middle, 3 last), banner flag 21, audio codec 22, payload
// length 24, picture width 28, height 32, frame rate 36, bit rate 40; the payload at 68.
#pragma once

#include "net/reorder_buffer.h"

#include <cstddef>
#include <cstdint>

namespace vlnet {

struct UdpDatagramHeader {
    uint32_t streamId = 0;
    uint32_t number = 0;
    uint8_t packetType = 0;
    uint8_t videoCodec = 0;
    uint8_t frameType = 0;
    uint8_t position = 0;
    uint8_t serverBanner = 0;
    uint8_t audioCodec = 0;
    uint32_t payloadLength = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frameRate = 0;
    uint32_t bitRate = 0;
};

inline constexpr size_t kUdpHeaderSize = 68;
inline constexpr uint8_t kUdpVideo = 0;
inline constexpr uint8_t kUdpAudio = 1;
inline constexpr uint8_t kUdpKeyFrame = 7;
enum : uint8_t { kUdpWhole = 0, kUdpFirst = 1, kUdpMiddle = 2, kUdpLast = 3 };

enum class UdpCheck {
    Ok,
    TooShort,  // 68 bytes or less
    BadLength, // the payload length field is not the datagram's length less 68
};
// Reads the header; `header` is filled whenever the datagram holds one (also for BadLength).
UdpCheck ParseUdpHeader(const uint8_t *datagram, size_t length, UdpDatagramHeader &header);
// The header's bytes, for senders and tests.
void WriteUdpHeader(const UdpDatagramHeader &header, uint8_t *out);

// What becomes of the datagrams, in stream order.
class UdpStreamSink {
public:
    // A key datagram starts a stream (the first, a new stream identifier, or after the order
    // was given up): false when the stream cannot be shown (no decoder), and the datagram is
    // dropped.
    virtual bool OnStreamStart(const UdpDatagramHeader &header) = 0;
    // One datagram of the running stream, in order: `payload` is valid only during the call.
    virtual void OnDatagram(const UdpDatagramHeader &header, const uint8_t *payload,
                            size_t length) = 0;
    // A fixed text about a datagram that was dropped (the debugger output's line).
    virtual void OnDropped(const char * /*why*/) {}

protected:
    ~UdpStreamSink() = default;
};

class UdpStreamSequencer {
public:
    static constexpr size_t kSlotSize = 3072;
    static constexpr size_t kSlotCount = 256;
    // Held datagrams beyond which the order is given up and a new stream start awaited.
    static constexpr size_t kGiveUpHeld = kSlotCount / 2;
    // Datagrams this far or farther ahead are not held: they cannot belong to the gap.
    static constexpr uint32_t kWindow = 32768;

    // The next datagram must start a stream.
    void Reset();
    // One datagram that came from the device.
    void Push(const uint8_t *datagram, size_t length, UdpStreamSink &sink);
    // Datagrams held for order, and how often the order was given up so far.
    size_t Held() const { return held_.Count(); }
    uint64_t GivenUp() const { return givenUp_; }

private:
    void Process(const uint8_t *datagram, size_t length, UdpStreamSink &sink);

    ReorderBuffer held_{kSlotSize, kSlotCount};
    bool running_ = false;  // false while waiting for a stream start
    uint32_t expected_ = 0; // the last number processed
    uint32_t streamId_ = 0;
    uint64_t givenUp_ = 0;
};

} // namespace vlnet
