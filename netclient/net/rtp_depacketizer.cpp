#include "net/rtp_depacketizer.h"

#include "net/jpeg_header.h"

#include <cstring>

namespace vlnet {
namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

constexpr unsigned kNalSlice = 1;
constexpr unsigned kNalIdr = 5;
constexpr unsigned kNalSps = 7;
constexpr unsigned kNalFuA = 28;

// RFC 2435 main JPEG header, then the restart marker header for types 64 to 127.
constexpr size_t kJpegMainHeader = 8;
constexpr size_t kRestartHeader = 4;
constexpr size_t kQuantHeader = 4;
constexpr size_t kQuantTable = 64;

} // namespace

FrameAssembler::FrameAssembler(size_t capacity, VideoFrameSink &sink)
    : sink_(sink), buffer_(VideoFrameSink::kHeadroom + capacity), capacity_(capacity) {}

void FrameAssembler::Reset() {
    frameLength_ = 0;
    frameType_ = 0;
    dropping_ = false;
    haveTimestamp_ = false;
}

void FrameAssembler::Boundary(uint32_t rtpTimestamp) {
    if (haveTimestamp_ && rtpTimestamp == currentTimestamp_) {
        return;
    }
    if (frameLength_ > 0) {
        Deliver();
    }
    dropping_ = false;
    currentTimestamp_ = rtpTimestamp;
    haveTimestamp_ = true;
}

bool FrameAssembler::Append(const uint8_t *data, size_t length) {
    if (dropping_) {
        return false;
    }
    if (length > capacity_ - frameLength_) {
        frameLength_ = 0;
        dropping_ = true;
        return false;
    }
    if (length > 0) {
        std::memcpy(Frame() + frameLength_, data, length);
    }
    frameLength_ += length;
    return true;
}

void FrameAssembler::Deliver() {
    const uint32_t type = frameType_ == kNalIdr ? kNalSps : frameType_;
    sink_.OnFrame(Frame(), frameLength_, type, type == 0 || type == kNalSps);
    frameLength_ = 0;
}

void FrameAssembler::Complete() {
    if (frameLength_ > 0) {
        Deliver();
    }
    // A later packet of the dropped frame's timestamp starts a new frame, as after a delivery.
    dropping_ = false;
    haveTimestamp_ = false;
}

H264Depacketizer::H264Depacketizer(VideoFrameSink &sink, size_t capacity)
    : FrameAssembler(capacity, sink) {}

void H264Depacketizer::Feed(const uint8_t *payload, size_t length, uint16_t /*seq*/,
                            uint32_t rtpTimestamp, bool /*marker*/) {
    Boundary(rtpTimestamp);
    if (length == 0) {
        return;
    }
    const unsigned type = payload[0] & 0x1fU;
    if (type >= 1 && type <= 23) {
        if (type == kNalSps) {
            sink_.OnKeyPoint();
        }
        frameType_ = type;
        if (Append(kStartCode, sizeof kStartCode)) {
            Append(payload, length);
        }
        if (type == kNalSlice) {
            Complete();
        }
    } else if (type == kNalFuA) {
        if (length < 2) {
            return;
        }
        const uint8_t fuHeader = payload[1];
        frameType_ = fuHeader & 0x1fU;
        if ((fuHeader & 0x80U) != 0) {
            const uint8_t nalHeader = (payload[0] & 0xe0U) | (fuHeader & 0x1fU);
            if (Append(kStartCode, sizeof kStartCode)) {
                Append(&nalHeader, 1);
            }
        }
        Append(payload + 2, length - 2);
        if ((fuHeader & 0x40U) != 0) {
            Complete();
        }
    }
}

JpegDepacketizer::JpegDepacketizer(VideoFrameSink &sink, size_t capacity)
    : FrameAssembler(capacity, sink) {}

void JpegDepacketizer::Feed(const uint8_t *payload, size_t length, uint16_t /*seq*/,
                            uint32_t rtpTimestamp, bool marker) {
    if (length < kJpegMainHeader) {
        return;
    }
    Boundary(rtpTimestamp);
    const uint32_t offset = (uint32_t{payload[1]} << 16) | (uint32_t{payload[2]} << 8) | payload[3];
    const unsigned type = payload[4];
    const size_t dataStart = type >= 64 ? kJpegMainHeader + kRestartHeader : kJpegMainHeader;
    if (length >= dataStart) {
        if (offset == 0) {
            const size_t tablesEnd = dataStart + kQuantHeader + 2 * kQuantTable;
            // A first fragment without its tables cannot give a decodable frame.
            if (length >= tablesEnd && Capacity() >= kJpegHeaderMaxLength) {
                const uint16_t restart =
                    type >= 64 ? static_cast<uint16_t>((payload[8] << 8) | payload[9]) : 0;
                const uint8_t *luma = payload + dataStart + kQuantHeader;
                const int widthCode = payload[6] == 64 ? 320 : payload[6] == 0 ? 256 : payload[6];
                dropping_ = false;
                frameLength_ = BuildJpegHeader(Frame(), static_cast<int>(type), widthCode,
                                               payload[7], luma, luma + kQuantTable, restart);
                Append(payload + tablesEnd, length - tablesEnd);
            }
        } else {
            const size_t fragment = length - dataStart;
            // Without the first fragment there is no header to append to; a fragment that
            // would land outside the buffer is lost on its own.
            if (frameLength_ > 0 && offset <= Capacity() && fragment <= Capacity() - offset &&
                fragment <= Capacity() - frameLength_) {
                Append(payload + dataStart, fragment);
            }
        }
    }
    if (marker) {
        sink_.OnKeyPoint();
    }
}

} // namespace vlnet
