#include "net/rtp_depacketizer.h"

#include "net/jpeg_header.h"

#include <cstring>

namespace vlnet {
namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

constexpr unsigned kNalSlice = 1;
constexpr unsigned kNalIdr = 5;
constexpr unsigned kNalSps = 7;
constexpr unsigned kNalStapA = 24;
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

void H264Depacketizer::BeforeIdr() {
    if (!parameterSets_.empty() && !frameHasSps_) {
        sink_.OnKeyPoint();
        Append(parameterSets_.data(), parameterSets_.size());
        frameHasSps_ = true;
    }
}

void H264Depacketizer::Nal(const uint8_t *nal, size_t length) {
    const unsigned type = nal[0] & 0x1fU;
    if (type == kNalSps) {
        sink_.OnKeyPoint();
        frameHasSps_ = true;
    } else if (type == kNalIdr) {
        BeforeIdr();
    }
    frameType_ = type;
    if (Append(kStartCode, sizeof kStartCode)) {
        Append(nal, length);
    }
}

void H264Depacketizer::Feed(const uint8_t *payload, size_t length, uint16_t /*seq*/,
                            uint32_t rtpTimestamp, bool /*marker*/) {
    Boundary(rtpTimestamp);
    if (length == 0) {
        return;
    }
    if (frameLength_ == 0) {
        frameHasSps_ = false; // a new frame
    }
    const unsigned type = payload[0] & 0x1fU;
    if (type >= 1 && type <= 23) {
        Nal(payload, length);
        if (type == kNalSlice) {
            Complete();
        }
    } else if (type == kNalStapA) {
        // Aggregated NAL units, each behind its 16-bit size; a size past the end ends the packet.
        for (size_t at = 1; at + 2 < length;) {
            const size_t size = static_cast<size_t>(payload[at] << 8 | payload[at + 1]);
            at += 2;
            if (size == 0 || size > length - at) {
                break;
            }
            Nal(payload + at, size);
            at += size;
        }
        if (frameType_ == kNalSlice) {
            Complete();
        }
    } else if (type == kNalFuA) {
        if (length < 2) {
            return;
        }
        const uint8_t fuHeader = payload[1];
        frameType_ = fuHeader & 0x1fU;
        if ((fuHeader & 0x80U) != 0) {
            if (frameType_ == kNalIdr) {
                BeforeIdr();
            }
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

Mpeg4Depacketizer::Mpeg4Depacketizer(VideoFrameSink &sink, size_t capacity)
    : FrameAssembler(capacity, sink) {}

void Mpeg4Depacketizer::Feed(const uint8_t *payload, size_t length, uint16_t /*seq*/,
                             uint32_t rtpTimestamp, bool marker) {
    Boundary(rtpTimestamp);
    if (length > 0) {
        const bool frameStart = frameLength_ == 0;
        if (frameStart) {
            frameType_ = kNalSlice;
            // Visual object sequence (B0), visual object (00-1F) or object layer (20-2F) headers
            // in band: the frame carries its own configuration.
            frameHasConfig_ = length >= 4 && payload[0] == 0 && payload[1] == 0 &&
                              payload[2] == 1 && (payload[3] == 0xB0 || payload[3] <= 0x2F);
            if (frameHasConfig_) {
                sink_.OnKeyPoint();
            }
        }
        for (size_t i = 0; i + 4 < length; ++i) {
            if (payload[i] == 0 && payload[i + 1] == 0 && payload[i + 2] == 1 &&
                payload[i + 3] == 0xB6) {
                const bool intra = (payload[i + 4] >> 6) == 0;
                frameType_ = intra ? kNalSps : kNalSlice;
                if (intra && frameStart && !frameHasConfig_ && !config_.empty()) {
                    sink_.OnKeyPoint();
                    Append(config_.data(), config_.size());
                    frameHasConfig_ = true;
                }
                break;
            }
        }
        Append(payload, length);
    }
    if (marker) {
        Complete();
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
