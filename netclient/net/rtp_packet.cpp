/*
 * Turns a raw datagram into an RtpPacket whose payload points into that datagram, so the buffer
 * must outlive the packet.
 */
#include "net/rtp_packet.h"

namespace vlnet {

bool ParseRtp(const uint8_t *datagram, size_t length, RtpPacket &packet) {
    if (length < 12 || (datagram[0] >> 6) != 2) {
        return false;
    }
    size_t offset = 12 + static_cast<size_t>(datagram[0] & 0x0F) * 4; // the CSRC list
    if ((datagram[0] & 0x10) != 0) {                                 // a header extension
        if (length < offset + 4) {
            return false;
        }
        // The extension counts 32-bit words after its own 4 bytes: two CSRCs and a count of 3 give
        // 20 + 4 + 12 = 36.
        offset += 4 + (static_cast<size_t>(datagram[offset + 2]) << 8 | datagram[offset + 3]) * 4;
    }
    size_t end = length;
    if ((datagram[0] & 0x20) != 0) { // padding: its count is the last byte
        const size_t padding = datagram[length - 1];
        // The count includes its own byte, so 0 is malformed.
        if (padding == 0 || padding > length) {
            return false;
        }
        end -= padding;
    }
    // Equality passes and gives an empty payload.
    if (offset > end) {
        return false;
    }
    packet.sequence = static_cast<uint16_t>(datagram[2] << 8 | datagram[3]);
    packet.timestamp = static_cast<uint32_t>(datagram[4]) << 24 |
                       static_cast<uint32_t>(datagram[5]) << 16 |
                       static_cast<uint32_t>(datagram[6]) << 8 | datagram[7];
    packet.marker = (datagram[1] & 0x80) != 0;
    packet.payload = datagram + offset;
    packet.length = end - offset;
    return true;
}

} // namespace vlnet
