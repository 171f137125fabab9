// Bytes of a record file: a 39-byte file header, frame records (12-byte header + payload), and
// an index trailer. All integers little-endian. Pure code, used by the writer and the reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vlnet::record {

inline constexpr char kMagic[] = "Velmarosket"; // written without its terminator
inline constexpr size_t kMagicSize = 11;
inline constexpr size_t kStreamHeaderSize = 28;
inline constexpr size_t kFileHeaderSize = kMagicSize + kStreamHeaderSize; // 39
inline constexpr size_t kFrameHeaderSize = 12;
inline constexpr size_t kIndexEntrySize = 16;
inline constexpr uint32_t kMaxPayload = 0xFFFFF; // 20 bits of length
inline constexpr char kIndexBegin[] = "BEGININDEX";  // 10 bytes on disk
inline constexpr char kIndexEnd[] = "ENDINDEX";      // 8 bytes on disk
inline constexpr size_t kTrailerFixedSize = 10 + 4 + 8;

enum FrameKind : uint32_t { kVideo = 0, kAudio = 1 };
inline constexpr uint32_t kKeyFrameType = 7;
// A recording of a stream without video (the header's video codec 0) indexes its first voice
// record and then one every this many milliseconds; its voice records carry the recorder's tick
// as video records do, so the index and the length come from them.
inline constexpr uint32_t kSoundIndexIntervalMs = 1000;
inline constexpr uint8_t kNoVideoCodec = 0;

struct RecordFrameHeader {
    uint32_t frameKind;     // 0 video, 1 audio
    uint32_t frameType;     // 4 bits: video 7 key / 1 ordinary / 0 MJPEG; audio the codec
    uint32_t payloadLength; // 20 bits
    uint16_t width;         // video only
    uint16_t height;        // video only
    uint32_t timestamp;     // ms
};

struct RecordIndexEntry {
    int64_t offset; // file offset of the index point's frame header
    uint32_t timestamp;
    uint32_t zero;
};

inline void PutLe16(uint8_t *out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}
inline void PutLe32(uint8_t *out, uint32_t value) {
    PutLe16(out, value & 0xFFFF);
    PutLe16(out + 2, value >> 16);
}
inline uint32_t GetLe16(const uint8_t *in) { return in[0] | static_cast<uint32_t>(in[1]) << 8; }
inline uint32_t GetLe32(const uint8_t *in) { return GetLe16(in) | GetLe16(in + 2) << 16; }

inline std::array<uint8_t, kFrameHeaderSize> EncodeFrameHeader(const RecordFrameHeader &h) {
    std::array<uint8_t, kFrameHeaderSize> out{};
    PutLe32(out.data(), (h.frameKind & 3) | (h.frameType & 15) << 2 | h.payloadLength << 12);
    PutLe16(out.data() + 4, h.width);
    PutLe16(out.data() + 6, h.height);
    PutLe32(out.data() + 8, h.timestamp);
    return out;
}

inline RecordFrameHeader DecodeFrameHeader(const uint8_t *in) {
    const uint32_t word = GetLe32(in);
    return RecordFrameHeader{word & 3,
                             (word >> 2) & 15,
                             word >> 12,
                             static_cast<uint16_t>(GetLe16(in + 4)),
                             static_cast<uint16_t>(GetLe16(in + 6)),
                             GetLe32(in + 8)};
}

inline std::array<uint8_t, kIndexEntrySize> EncodeIndexEntry(const RecordIndexEntry &e) {
    std::array<uint8_t, kIndexEntrySize> out{};
    const auto offset = static_cast<uint64_t>(e.offset);
    PutLe32(out.data(), static_cast<uint32_t>(offset));
    PutLe32(out.data() + 4, static_cast<uint32_t>(offset >> 32));
    PutLe32(out.data() + 8, e.timestamp);
    PutLe32(out.data() + 12, e.zero);
    return out;
}

inline RecordIndexEntry DecodeIndexEntry(const uint8_t *in) {
    const uint64_t offset = GetLe32(in) | static_cast<uint64_t>(GetLe32(in + 4)) << 32;
    return RecordIndexEntry{static_cast<int64_t>(offset), GetLe32(in + 8), GetLe32(in + 12)};
}

// The 28 bytes after the magic text: what the stream is.
// The frame rates a record header holds and playback paces by: 1 to 30; any other rate (none
// stated, or faster than the devices send) counts as 30.
constexpr uint8_t FrameRateInRange(uint32_t rate) {
    return static_cast<uint8_t>(rate >= 1 && rate <= 30 ? rate : 30);
}

struct StreamHeader {
    // The stream's video codec: 26 Motion JPEG, 96 H.264, 98 H.265, 99 MPEG-4 Part 2 (the
    // values of VLNET_VIDEO_*). H.265 frames are Annex B like H.264's, key frames (type 7) at
    // IRAP pictures.
    uint8_t videoCodec;
    uint8_t audioCodec;
    uint16_t width;
    uint16_t height;
    uint8_t serverBanner;
    uint8_t frameRate; // 1 to 30; anything else is written as 30
};

// The index trailer: "BEGININDEX", the entries, their count (LE32), "ENDINDEX".
inline std::vector<uint8_t> EncodeTrailer(const std::vector<RecordIndexEntry> &index) {
    std::vector<uint8_t> out(kIndexBegin, kIndexBegin + 10);
    out.reserve(kTrailerFixedSize + index.size() * kIndexEntrySize);
    for (const auto &entry : index) {
        const auto bytes = EncodeIndexEntry(entry);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    uint8_t count[4];
    PutLe32(count, static_cast<uint32_t>(index.size()));
    out.insert(out.end(), count, count + 4);
    out.insert(out.end(), kIndexEnd, kIndexEnd + 8);
    return out;
}

inline std::array<uint8_t, kStreamHeaderSize> EncodeStreamHeader(const StreamHeader &s) {
    std::array<uint8_t, kStreamHeaderSize> out{};
    out[0] = s.videoCodec;
    out[1] = s.audioCodec;
    PutLe16(out.data() + 2, s.width);
    PutLe16(out.data() + 4, s.height);
    out[6] = s.serverBanner;
    out[27] = FrameRateInRange(s.frameRate);
    return out;
}

// The one rule of where a frame begins in a record file: a video record whose payload begins
// with an H.264 start code (00 00 01, 00 00 00 01) or a JPEG start of image (FF D8) starts a
// frame; any other video record continues the frame before it. The writer never lets a
// continuation begin so, and the reader joins records by it.
inline bool LooksLikeFrameStart(const uint8_t *p, size_t available) {
    if (available >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) {
        return true;
    }
    if (available >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) {
        return true;
    }
    return available >= 2 && p[0] == 0xFF && p[1] == 0xD8;
}

} // namespace vlnet::record
