#include "record_frame_reader.h"

#include <algorithm>

namespace vlnet::record {

RecordFrameReader::RecordFrameReader(const ByteSource &source, std::span<uint8_t> frameBuffer)
    : source_(source), frame_(frameBuffer) {}

void RecordFrameReader::Seek(int64_t position) {
    position_ = position;
    joining_ = false;
    overflow_ = false;
    length_ = 0;
    metVideo_ = false;
}

bool RecordFrameReader::ReadHeader(int64_t at, RecordFrameHeader &header, uint8_t *start,
                                   size_t &startLength) {
    uint8_t bytes[kFrameHeaderSize + 4];
    const size_t got = source_.ReadAt(at, bytes, sizeof bytes);
    if (got < kFrameHeaderSize) {
        return false;
    }
    header = DecodeFrameHeader(bytes);
    startLength = std::min<size_t>(got - kFrameHeaderSize, header.payloadLength);
    std::copy_n(bytes + kFrameHeaderSize, startLength, start);
    return true;
}

std::optional<RecordFrameReader::Item> RecordFrameReader::Next() {
    const auto finished = [this]() -> std::optional<Item> {
        joining_ = false;
        if (overflow_ || length_ == 0) {
            passedOver_ += overflow_ ? 1 : 0;
            overflow_ = false;
            return std::nullopt;
        }
        return Item{kVideo,
                    first_,
                    frame_.first(length_),
                    first_.frameType == kKeyFrameType || first_.frameType == 0,
                    0,
                    false};
    };
    while (true) {
        RecordFrameHeader header{};
        uint8_t start[4];
        size_t startLength = 0;
        if (!ReadHeader(position_, header, start, startLength)) {
            return joining_ ? finished() : std::nullopt;
        }
        const int64_t payloadAt = position_ + static_cast<int64_t>(kFrameHeaderSize);
        const int64_t next = payloadAt + static_cast<int64_t>(header.payloadLength);
        if (header.frameKind == kAudio) {
            position_ = next;
            if (header.payloadLength > kMaxAudioPayload ||
                source_.ReadAt(payloadAt, audio_, header.payloadLength) != header.payloadLength) {
                continue;
            }
            return Item{
                kAudio, header,          std::span<const uint8_t>(audio_, header.payloadLength),
                false,  lastVideoStamp_, metVideo_};
        }
        if (header.frameKind != kVideo) {
            position_ = next;
            continue;
        }
        if (joining_ && LooksLikeFrameStart(start, startLength)) {
            // This record begins the next frame: the one joined so far is whole. The record
            // is read again by the next call.
            if (auto item = finished()) {
                return item;
            }
            continue;
        }
        position_ = next;
        lastVideoStamp_ = header.timestamp;
        metVideo_ = true;
        if (!joining_) {
            joining_ = true;
            overflow_ = false;
            first_ = header;
            length_ = 0;
        }
        if (overflow_ || header.payloadLength > frame_.size() - length_) {
            overflow_ = true;
            continue;
        }
        if (source_.ReadAt(payloadAt, frame_.data() + length_, header.payloadLength) !=
            header.payloadLength) {
            return finished(); // cut off inside this record: the file ends before it
        }
        length_ += header.payloadLength;
    }
}

} // namespace vlnet::record
