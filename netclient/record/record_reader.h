// The reading side of record files and device AVI files: recognising a file, reading its header,
// and finding or rebuilding its index. Pure code over a ByteSource, so that tests and fuzzers
// feed it memory and the file source feeds it the played file. Malformed input gives an error or
// an index that only names frame headers inside the file; nothing reads out of bounds.
#pragma once

#include "record_format.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vlnet::record {

// Random access to the bytes of a file.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual int64_t Size() const = 0;
    // Copies up to n bytes from offset; returns how many were copied (short at the end).
    virtual size_t ReadAt(int64_t offset, void *buffer, size_t n) const = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
    size_t ReadAt(int64_t offset, void *buffer, size_t n) const override;

private:
    std::span<const uint8_t> bytes_;
};

// Reads an open file with pread; the file stays owned by the caller.
class FileSource final : public ByteSource {
public:
    explicit FileSource(int fd) : fd_(fd) {}
    int64_t Size() const override;
    size_t ReadAt(int64_t offset, void *buffer, size_t n) const override;

private:
    int fd_;
};

enum class FileKind : int32_t { Legacy = 0, Avi = 1, H264 = 2, Mjpeg = 3 };

inline constexpr char kLegacyMagic[] = "Velmarosket video server record format"; // 38 bytes
inline constexpr int64_t kAviMagicOffset = 336;

struct FileInfo {
    FileKind kind = FileKind::H264;
    uint8_t videoCodec = 0; // 0 for legacy files: their header names no codec
    uint8_t audioCodec = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t serverBanner = 0;
    uint32_t frameRate = 30;
    uint32_t totalSeconds = 0;
    uint32_t baseTimestamp = 0;
    bool scanned = false;                // the index was rebuilt by scanning the frames
    // Record files: where the frames end (the trailer's place, or after a scan the end of the
    // last whole record).
    int64_t dataEnd = 0;
    std::vector<RecordIndexEntry> index; // record files only
};

// Why a file was refused.
enum class OpenError {
    None,
    NotRecognised,   // neither AVI, legacy nor a record file
    Truncated,       // the header is cut short
    EmptyIndex,      // the trailer says N = 0
    AviFrameRateZero // the total time cannot be computed
};

// Recognises the layout, reads the header and finds or builds the index.
std::optional<FileInfo> OpenRecordFile(const ByteSource &source, OpenError *error = nullptr);

// Frame headers of the legacy layout are 8 bytes (word and time stamp), record files' 12.
size_t FrameHeaderSizeOf(FileKind kind);

// The position of the first idx1 entry of a device AVI file, walking the chunk sizes from
// offset 16; nullopt when a size leads outside the file.
std::optional<int64_t> FindAviIndex(const ByteSource &source);

struct AviIndexEntry {
    char id[4];
    uint32_t flags;
    uint32_t offset; // absolute offset of the chunk header; its data starts 8 bytes later
    uint32_t length;
};

// Reads the 16-byte idx1 entry at position; nullopt when it is cut short.
std::optional<AviIndexEntry> ReadAviEntry(const ByteSource &source, int64_t position);

// A device AVI video chunk where playback may start (seeks resume there): its fifth data byte is
// the devices' key mark.
inline constexpr uint8_t kAviKeyMark = 0x61;
inline bool IsAviKeyChunk(std::span<const uint8_t> data) {
    return data.size() > 4 && data[4] == kAviKeyMark;
}

} // namespace vlnet::record
