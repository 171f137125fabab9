#include "record_reader.h"

#include "platform/file_system.h"

#include <algorithm>
#include <cstring>

namespace vlnet::record {
namespace {

constexpr size_t kLegacyMagicSize = 38;
constexpr size_t kLegacyEntrySize = 8;

bool ReadExact(const ByteSource &source, int64_t offset, void *buffer, size_t n) {
    return offset >= 0 && source.ReadAt(offset, buffer, n) == n;
}

std::optional<uint32_t> ReadLe32(const ByteSource &source, int64_t offset) {
    uint8_t bytes[4];
    if (!ReadExact(source, offset, bytes, 4)) {
        return std::nullopt;
    }
    return GetLe32(bytes);
}


void SetTimes(FileInfo &info) {
    info.baseTimestamp = 0;
    info.totalSeconds = 0;
    if (!info.index.empty()) {
        info.baseTimestamp = info.index.front().timestamp;
        info.totalSeconds = (info.index.back().timestamp - info.index.front().timestamp) / 1000;
    }
}

enum class TrailerResult { Read, Missing, EmptyIndex };

// Reads the index from the trailer. Entries must name a whole frame header before the trailer,
// or the trailer counts as damaged and the index is rebuilt by scanning.
TrailerResult ReadTrailer(const ByteSource &source, FileInfo &info) {
    const int64_t size = source.Size();
    const bool legacy = info.kind == FileKind::Legacy;
    const size_t entrySize = legacy ? kLegacyEntrySize : kIndexEntrySize;
    char end[8];
    if (size < 12 || !ReadExact(source, size - 8, end, 8) || std::memcmp(end, kIndexEnd, 8) != 0) {
        return TrailerResult::Missing;
    }
    const auto count = ReadLe32(source, size - 12);
    if (!count) {
        return TrailerResult::Missing;
    }
    if (*count == 0) {
        return TrailerResult::EmptyIndex;
    }
    const int64_t trailerSize = static_cast<int64_t>(*count) * static_cast<int64_t>(entrySize) + 22;
    const int64_t trailerAt = size - trailerSize;
    char begin[10];
    if (trailerAt < 0 || !ReadExact(source, trailerAt, begin, 10) ||
        std::memcmp(begin, kIndexBegin, 10) != 0) {
        return TrailerResult::Missing;
    }
    const int64_t dataStart = legacy ? static_cast<int64_t>(kLegacyMagicSize + 1)
                                     : static_cast<int64_t>(kFileHeaderSize);
    std::vector<uint8_t> entries(static_cast<size_t>(*count) * entrySize);
    if (!ReadExact(source, trailerAt + 10, entries.data(), entries.size())) {
        return TrailerResult::Missing;
    }
    std::vector<RecordIndexEntry> index;
    index.reserve(*count);
    for (uint32_t i = 0; i < *count; ++i) {
        const uint8_t *p = entries.data() + static_cast<size_t>(i) * entrySize;
        const RecordIndexEntry entry =
            legacy ? RecordIndexEntry{GetLe32(p), GetLe32(p + 4), 0} : DecodeIndexEntry(p);
        if (entry.offset < dataStart ||
            entry.offset > trailerAt - static_cast<int64_t>(FrameHeaderSizeOf(info.kind))) {
            return TrailerResult::Missing;
        }
        index.push_back(entry);
    }
    info.index = std::move(index);
    info.dataEnd = trailerAt;
    return TrailerResult::Read;
}

// Rebuilds the index from the key frames' headers; a file cut off inside a frame ends at the
// last complete header.
void ScanIndex(const ByteSource &source, FileInfo &info) {
    const size_t headerSize = FrameHeaderSizeOf(info.kind);
    const int64_t size = source.Size();
    int64_t at = info.kind == FileKind::Legacy ? static_cast<int64_t>(kLegacyMagicSize + 1)
                                               : static_cast<int64_t>(kFileHeaderSize);
    info.index.clear();
    info.dataEnd = at;
    const bool soundOnly = info.kind != FileKind::Legacy && info.videoCodec == kNoVideoCodec;
    uint8_t header[kFrameHeaderSize];
    while (at + static_cast<int64_t>(headerSize) <= size &&
           ReadExact(source, at, header, headerSize)) {
        const uint32_t word = GetLe32(header);
        const uint32_t timestamp = headerSize == kFrameHeaderSize ? GetLe32(header + 8)
                                                                  : GetLe32(header + 4);
        bool keyFrame = (word & 3) == kVideo && ((word >> 2) & 15) == kKeyFrameType;
        if (info.kind == FileKind::Mjpeg && (word & 3) == kVideo && !keyFrame) {
            // Every Motion JPEG picture is an index point (record type 0), written so by the
            // recorder; a record that continues a picture is not one.
            uint8_t start[4] = {};
            const size_t length = std::min<size_t>(sizeof start, word >> 12);
            keyFrame = length > 0 && ReadExact(source, at + static_cast<int64_t>(headerSize),
                                               start, length) &&
                       LooksLikeFrameStart(start, length);
        }
        // A recording without video has its sound indexed, as the recorder chose the points.
        const bool soundPoint = soundOnly && (word & 3) == kAudio &&
                                (info.index.empty() ||
                                 timestamp - info.index.back().timestamp >= kSoundIndexIntervalMs);
        if (keyFrame || soundPoint) {
            info.index.push_back({at, timestamp, 0});
        }
        at += static_cast<int64_t>(headerSize) + (word >> 12);
        if (at <= size) {
            info.dataEnd = at;
        }
    }
    info.scanned = true;
}

std::optional<FileInfo> Fail(OpenError *error, OpenError why) {
    if (error != nullptr) {
        *error = why;
    }
    return std::nullopt;
}

} // namespace

size_t MemorySource::ReadAt(int64_t offset, void *buffer, size_t n) const {
    if (offset < 0 || static_cast<uint64_t>(offset) >= bytes_.size()) {
        return 0;
    }
    const size_t available = bytes_.size() - static_cast<size_t>(offset);
    const size_t count = std::min(n, available);
    if (count > 0) {
        std::memcpy(buffer, bytes_.data() + offset, count);
    }
    return count;
}

int64_t FileSource::Size() const {
    return FileSize(fd_);
}

size_t FileSource::ReadAt(int64_t offset, void *buffer, size_t n) const {
    size_t done = 0;
    while (done < n) {
        const int64_t got = vlnet::ReadAt(fd_, static_cast<uint8_t *>(buffer) + done, n - done,
                                          offset + static_cast<int64_t>(done));
        if (got <= 0) {
            break; // end of file, or a read error that counts as one
        }
        done += static_cast<size_t>(got);
    }
    return done;
}

size_t FrameHeaderSizeOf(FileKind kind) { return kind == FileKind::Legacy ? 8 : kFrameHeaderSize; }

std::optional<FileInfo> OpenRecordFile(const ByteSource &source, OpenError *error) {
    if (error != nullptr) {
        *error = OpenError::None;
    }
    FileInfo info;
    char riff[4];
    char magic[kMagicSize];
    if (ReadExact(source, 0, riff, 4) && std::memcmp(riff, "RIFF", 4) == 0 &&
        ReadExact(source, kAviMagicOffset, magic, kMagicSize) &&
        std::memcmp(magic, kMagic, kMagicSize) == 0) {
        const auto frames = ReadLe32(source, 48);
        const auto rate = ReadLe32(source, 132);
        if (!frames || !rate) {
            return Fail(error, OpenError::Truncated);
        }
        if (*rate == 0) {
            return Fail(error, OpenError::AviFrameRateZero);
        }
        info.kind = FileKind::Avi;
        info.videoCodec = 96;
        info.frameRate = *rate;
        info.totalSeconds = *frames / *rate;
        return info;
    }

    char legacy[kLegacyMagicSize];
    if (!ReadExact(source, 0, legacy, kLegacyMagicSize)) {
        return Fail(error, OpenError::Truncated);
    }
    if (std::memcmp(legacy, kLegacyMagic, kLegacyMagicSize) == 0) {
        uint8_t rate = 0;
        if (!ReadExact(source, kLegacyMagicSize, &rate, 1)) {
            return Fail(error, OpenError::Truncated);
        }
        info.kind = FileKind::Legacy;
        info.frameRate = FrameRateInRange(rate);
    } else {
        if (std::memcmp(legacy, kMagic, kMagicSize) != 0) {
            return Fail(error, OpenError::NotRecognised);
        }
        uint8_t stream[kStreamHeaderSize];
        if (!ReadExact(source, kMagicSize, stream, kStreamHeaderSize)) {
            return Fail(error, OpenError::Truncated);
        }
        info.videoCodec = stream[0];
        info.audioCodec = stream[1];
        info.width = static_cast<uint16_t>(GetLe16(stream + 2));
        info.height = static_cast<uint16_t>(GetLe16(stream + 4));
        info.serverBanner = stream[6];
        info.frameRate = FrameRateInRange(stream[27]);
        info.kind = info.videoCodec == 26 ? FileKind::Mjpeg : FileKind::H264;
    }

    switch (ReadTrailer(source, info)) {
    case TrailerResult::EmptyIndex:
        return Fail(error, OpenError::EmptyIndex);
    case TrailerResult::Missing:
        ScanIndex(source, info);
        break;
    case TrailerResult::Read:
        break;
    }
    SetTimes(info);
    return info;
}

std::optional<int64_t> FindAviIndex(const ByteSource &source) {
    const int64_t size = source.Size();
    int64_t at = 16; // the hdrl list's size field
    // hdrl list, the one chunk after it, the movi list: each skipped by its size.
    for (int step = 0; step < 3; ++step) {
        const auto chunk = ReadLe32(source, at);
        if (!chunk) {
            return std::nullopt;
        }
        at += static_cast<int64_t>(*chunk) + 4 + 4; // past the data, then the next size field
        if (at > size) {
            return std::nullopt;
        }
    }
    // `at` is now idx1's size field; the entries follow it.
    if (!ReadLe32(source, at)) {
        return std::nullopt;
    }
    return at + 4;
}

std::optional<AviIndexEntry> ReadAviEntry(const ByteSource &source, int64_t position) {
    uint8_t bytes[16];
    if (!ReadExact(source, position, bytes, sizeof bytes)) {
        return std::nullopt;
    }
    AviIndexEntry entry{};
    std::memcpy(entry.id, bytes, 4);
    entry.flags = GetLe32(bytes + 4);
    entry.offset = GetLe32(bytes + 8);
    entry.length = GetLe32(bytes + 12);
    return entry;
}

} // namespace vlnet::record
