// Reading an RTP datagram's fixed header. Pure code, used by the receivers' threads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vlnet {

// What an RTP datagram carries once its header is read: the payload after the CSRC list and any
// header extension, without padding. Nothing for a datagram too short or not version 2.
struct RtpPacket {
    uint16_t sequence;
    uint32_t timestamp;
    bool marker;
    const uint8_t *payload;
    size_t length;
};
bool ParseRtp(const uint8_t *datagram, size_t length, RtpPacket &packet);

} // namespace vlnet
