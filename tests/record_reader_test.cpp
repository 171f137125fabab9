// Reading record files written by the project's own recorder, damaged ones, legacy files and
// device AVI files built here byte by byte; and reading them frame by frame for playback. The
// record layer alone: no client.
#include "platform/file_system.h"
#include "record/record_frame_reader.h"
#include "record/record_reader.h"
#include "record/recorder.h"
#include "support/basics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

namespace rf = vlnet::record;
using testsupport::FakeClock;

std::vector<uint8_t> KeyOrNot(size_t size, bool key) {
    std::vector<uint8_t> f(size, 0x33);
    f[0] = 0, f[1] = 0, f[2] = 0, f[3] = 1, f[4] = key ? 0x65 : 0x41;
    return f;
}

// A recorder whose notices nobody reads.
class Quiet final : public rf::RecorderEvents {
public:
    void RecordingOpen(rf::RecordingKind, bool) override {}
    void RecordNotice(int32_t) override {}
};

// A recorder writing one normal recording into a temporary folder.
class TestRecording {
public:
    explicit TestRecording(uint8_t videoCodec = 96, uint32_t frameRate = 25)
        : header_{videoCodec, 1, 704, 576, 1, static_cast<uint8_t>(frameRate)} {
        EXPECT_TRUE(recorder_.AllocateBuffers());
        EXPECT_EQ(recorder_.Start(rf::RecordingKind::Normal, path_.c_str(), 0, 0), 1);
    }
    void Video(const std::vector<uint8_t> &frame, bool key, uint32_t frameType) {
        if (key) {
            recorder_.KeyPoint(header_);
        }
        recorder_.RecordVideo({}, frame, frameType, key, 704, 576, rf::LimitRule::Reach);
    }
    void Audio(const std::vector<uint8_t> &voice, uint32_t timestamp) {
        recorder_.RecordAudio(voice, 1, timestamp);
    }
    std::vector<uint8_t> Finish() {
        recorder_.Stop(rf::RecordingKind::Normal);
        return testsupport::ReadFile(path_);
    }

private:
    testsupport::TempDir dir_;
    std::string path_ = dir_.File("r.264");
    Quiet quiet_;
    rf::Recorder recorder_{quiet_};
    rf::StreamHeader header_;
};

// Records 150 frames at 25 per second: key frames at 0, 2, 4 s.
std::vector<uint8_t> WriteRecording(uint8_t videoCodec = 96, uint32_t frameRate = 25) {
    FakeClock clock(50000);
    TestRecording recording(videoCodec, frameRate);
    for (int i = 0; i < 150; ++i) {
        const bool key = i % 50 == 0;
        recording.Video(KeyOrNot(500, key), key, key ? 7 : 1);
        clock.Advance(40);
    }
    return recording.Finish();
}

std::optional<rf::FileInfo> Open(const std::vector<uint8_t> &bytes, rf::OpenError *error = nullptr) {
    const rf::MemorySource source(bytes);
    return rf::OpenRecordFile(source, error);
}

TEST(RecordReader, ReadsHeaderAndTrailerOfARecording) {
    const auto bytes = WriteRecording();
    const auto info = Open(bytes);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->kind, rf::FileKind::H264);
    EXPECT_EQ(info->videoCodec, 96);
    EXPECT_EQ(info->audioCodec, 1);
    EXPECT_EQ(info->width, 704);
    EXPECT_EQ(info->height, 576);
    EXPECT_EQ(info->serverBanner, 1);
    EXPECT_EQ(info->frameRate, 25u);
    EXPECT_FALSE(info->scanned);
    ASSERT_EQ(info->index.size(), 3u);
    EXPECT_EQ(info->index[0].offset, 39);
    EXPECT_EQ(info->baseTimestamp, 50000u);
    EXPECT_EQ(info->totalSeconds, 4u);
}

TEST(RecordReader, FileWithoutTrailerIsIndexedByScanning) {
    auto bytes = WriteRecording();
    const auto withTrailer = Open(bytes);
    ASSERT_TRUE(withTrailer);
    bytes.resize(bytes.size() - 70 - 300); // trailer gone, and the last frame cut in two
    const auto info = Open(bytes);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->scanned);
    ASSERT_EQ(info->index.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(info->index[i].offset, withTrailer->index[i].offset);
        EXPECT_EQ(info->index[i].timestamp, withTrailer->index[i].timestamp);
    }
    EXPECT_EQ(info->totalSeconds, 4u);
}

// A Motion JPEG recording cut off by a kill: every picture is an index point (record type 0, a
// JPEG's start), as the recorder wrote them, and a picture split into continuation records
// counts once.
TEST(RecordReader, MotionJpegWithoutTrailerIsIndexedAtEachPicture) {
    FakeClock clock(50000);
    TestRecording recording(26);
    for (int i = 0; i < 20; ++i) {
        std::vector<uint8_t> jpeg(i == 5 ? rf::kMaxPayload + 5000 : 700, 0x44);
        jpeg[0] = 0xff, jpeg[1] = 0xd8;
        recording.Video(jpeg, true, 0);
        clock.Advance(40);
    }
    auto bytes = recording.Finish();
    const auto withTrailer = Open(bytes);
    ASSERT_TRUE(withTrailer);
    ASSERT_EQ(withTrailer->index.size(), 20u);
    bytes.resize(bytes.size() - (10 + 4 + 8 + 20 * 16) - 300); // the trailer and a picture's end
    const auto info = Open(bytes);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->scanned);
    ASSERT_EQ(info->index.size(), 20u);
    for (size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(info->index[i].offset, withTrailer->index[i].offset) << i;
        EXPECT_EQ(info->index[i].timestamp, withTrailer->index[i].timestamp) << i;
    }
}

TEST(RecordReader, DamagedTrailersFallBackToScanning) {
    const auto good = WriteRecording();
    const size_t n = good.size();
    struct Case {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> damage;
    };
    const Case cases[] = {
        {"count larger than the file", [&](auto &b) { rf::PutLe32(b.data() + n - 12, 0x10000000); }},
        {"BEGININDEX missing", [&](auto &b) { b[n - 70] = 'X'; }},
        {"entry past the end",
         [&](auto &b) { rf::PutLe32(b.data() + n - 70 + 10, static_cast<uint32_t>(n + 5)); }},
        {"entry inside the file header", [&](auto &b) { rf::PutLe32(b.data() + n - 70 + 10, 3); }},
        {"entry inside the trailer",
         [&](auto &b) { rf::PutLe32(b.data() + n - 70 + 26, static_cast<uint32_t>(n - 20)); }},
    };
    for (const Case &c : cases) {
        auto bytes = good;
        c.damage(bytes);
        const auto info = Open(bytes);
        ASSERT_TRUE(info) << c.what;
        EXPECT_TRUE(info->scanned) << c.what;
        EXPECT_EQ(info->index.size(), 3u) << c.what;
    }
}

TEST(RecordReader, RefusedFiles) {
    auto emptyIndex = WriteRecording();
    rf::PutLe32(emptyIndex.data() + emptyIndex.size() - 12, 0);
    const std::vector<uint8_t> notRecord(100, 'x');
    const std::vector<uint8_t> shortMagic = {'V', 'e', 'l'};
    std::vector<uint8_t> shortHeader(40, 0);
    std::memcpy(shortHeader.data(), "Velmarosket", 11);
    shortHeader.resize(30);
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        rf::OpenError want;
    };
    const Case cases[] = {
        {"trailer with N = 0", emptyIndex, rf::OpenError::EmptyIndex},
        {"unknown layout", notRecord, rf::OpenError::NotRecognised},
        {"shorter than the magic", shortMagic, rf::OpenError::Truncated},
        {"stream header cut short", shortHeader, rf::OpenError::Truncated},
        {"empty file", {}, rf::OpenError::Truncated},
    };
    for (const Case &c : cases) {
        rf::OpenError error = rf::OpenError::None;
        EXPECT_FALSE(Open(c.bytes, &error)) << c.what;
        EXPECT_EQ(error, c.want) << c.what;
    }
}

TEST(RecordReader, FrameRateByteOutsideOneToThirtyMeansThirty) {
    for (const auto &[written, want] : {std::pair{0u, 30u}, {45u, 30u}, {1u, 1u}, {30u, 30u}}) {
        auto bytes = WriteRecording(96, 25);
        bytes[38] = static_cast<uint8_t>(written);
        const auto info = Open(bytes);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->frameRate, want) << written;
    }
    auto mjpeg = WriteRecording(26, 25);
    ASSERT_TRUE(Open(mjpeg));
    EXPECT_EQ(Open(mjpeg)->kind, rf::FileKind::Mjpeg);
}

TEST(RecordReader, LegacyLayoutIsRecognisedWithoutCodec) {
    std::vector<uint8_t> bytes(rf::kLegacyMagic, rf::kLegacyMagic + 38);
    bytes.push_back(12); // frames per second
    const size_t first = bytes.size();
    for (uint32_t i = 0; i < 3; ++i) { // three key frames of 4 bytes, 8-byte headers
        uint8_t header[8];
        rf::PutLe32(header, 0 | 7u << 2 | 4u << 12);
        rf::PutLe32(header + 4, 1000 + i * 2000);
        bytes.insert(bytes.end(), header, header + 8);
        bytes.insert(bytes.end(), {0, 0, 1, 0x65});
    }
    bytes.insert(bytes.end(), rf::kIndexBegin, rf::kIndexBegin + 10);
    for (uint32_t i = 0; i < 3; ++i) {
        uint8_t entry[8];
        rf::PutLe32(entry, static_cast<uint32_t>(first + i * 12));
        rf::PutLe32(entry + 4, 1000 + i * 2000);
        bytes.insert(bytes.end(), entry, entry + 8);
    }
    uint8_t count[4];
    rf::PutLe32(count, 3);
    bytes.insert(bytes.end(), count, count + 4);
    bytes.insert(bytes.end(), rf::kIndexEnd, rf::kIndexEnd + 8);

    const auto info = Open(bytes);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->kind, rf::FileKind::Legacy);
    EXPECT_EQ(info->videoCodec, 0);
    EXPECT_EQ(info->frameRate, 12u);
    EXPECT_FALSE(info->scanned);
    ASSERT_EQ(info->index.size(), 3u);
    EXPECT_EQ(info->index[2].offset, static_cast<int64_t>(first + 24));
    EXPECT_EQ(info->totalSeconds, 4u);

    bytes.resize(bytes.size() - 8); // no trailer end: scanned with 8-byte headers
    const auto scanned = Open(bytes);
    ASSERT_TRUE(scanned);
    EXPECT_TRUE(scanned->scanned);
    EXPECT_EQ(scanned->index.size(), 3u);
}

std::vector<uint8_t> BuildAvi(uint32_t totalFrames, uint32_t rate, uint32_t videoChunks) {
    std::vector<testsupport::AviChunk> chunks;
    for (uint32_t i = 0; i < videoChunks; ++i) {
        chunks.push_back({"00dc", KeyOrNot(64, i == 0)});
    }
    return testsupport::BuildDeviceAvi(totalFrames, rate, chunks);
}

TEST(AviReader, RecognisesWalksAndReadsEntries) {
    const auto bytes = BuildAvi(2500, 25, 3);
    const auto info = Open(bytes);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->kind, rf::FileKind::Avi);
    EXPECT_EQ(info->videoCodec, 96);
    EXPECT_EQ(info->frameRate, 25u);
    EXPECT_EQ(info->totalSeconds, 100u);

    const rf::MemorySource source(bytes);
    const auto index = rf::FindAviIndex(source);
    ASSERT_TRUE(index);
    for (int i = 0; i < 3; ++i) {
        const auto entry = rf::ReadAviEntry(source, *index + 16 * i);
        ASSERT_TRUE(entry);
        EXPECT_EQ(std::string(entry->id, 4), "00dc");
        EXPECT_EQ(entry->length, 64u);
        ASSERT_LE(entry->offset + 8 + entry->length, bytes.size());
        EXPECT_EQ(std::memcmp(bytes.data() + entry->offset, "00dc", 4), 0);
        EXPECT_EQ(bytes[entry->offset + 8 + 3], 1); // the frame's start code
    }
    EXPECT_FALSE(rf::ReadAviEntry(source, *index + 16 * 3)); // past the last entry
}

TEST(AviReader, RefusesRateZeroAndStopsAtBadSizes) {
    rf::OpenError error = rf::OpenError::None;
    EXPECT_FALSE(Open(BuildAvi(2500, 0, 1), &error));
    EXPECT_EQ(error, rf::OpenError::AviFrameRateZero);

    auto bytes = BuildAvi(25, 25, 1);
    rf::PutLe32(bytes.data() + 16, 0xFFFFFFF0); // hdrl size far past the end
    const rf::MemorySource source(bytes);
    EXPECT_FALSE(rf::FindAviIndex(source));
}

TEST(FileSource, ReadsAFileAtOffsets) {
    testsupport::TempDir dir;
    const auto bytes = WriteRecording();
    const std::string path = dir.File("f.264");
    {
        FILE *f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    const int fd = vlnet::OpenForReading(path.c_str());
    ASSERT_GE(fd, 0);
    const rf::FileSource source(fd);
    EXPECT_EQ(source.Size(), static_cast<int64_t>(bytes.size()));
    const auto info = rf::OpenRecordFile(source);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->index.size(), 3u);
    uint8_t tail[16];
    EXPECT_EQ(source.ReadAt(source.Size() - 8, tail, sizeof tail), 8u);
    vlnet::CloseDescriptor(fd);
}

// What a record file reader hands out, one line each: "V <length> <timestamp> key|-" for video,
// "A <length>" for audio.
std::vector<std::string> ReadItems(const std::vector<uint8_t> &bytes, size_t bufferSize,
                                   std::vector<std::vector<uint8_t>> *videoPayloads = nullptr) {
    const rf::MemorySource source(bytes);
    std::vector<uint8_t> buffer(bufferSize);
    rf::RecordFrameReader reader(source, buffer);
    reader.Seek(rf::kFileHeaderSize);
    std::vector<std::string> items;
    while (const auto item = reader.Next()) {
        if (item->frameKind == rf::kVideo) {
            items.push_back("V " + std::to_string(item->payload.size()) + " " +
                            std::to_string(item->header.timestamp) +
                            (item->keyFrame ? " key" : " -"));
            if (videoPayloads != nullptr) {
                videoPayloads->emplace_back(item->payload.begin(), item->payload.end());
            }
        } else {
            items.push_back("A " + std::to_string(item->payload.size()));
        }
        if (items.size() > 100) {
            break; // a reader that never ends fails here rather than hanging
        }
    }
    return items;
}

// A frame recorded packet by packet, with sound between its pieces, comes out whole; the sound
// comes out as it was met; a frame too long for more than one record is joined again.
TEST(RecordFrameReader, JoinsContinuationsAcrossAudioAndSplitRecords) {
    FakeClock clock(1000);
    TestRecording recording;
    auto first = KeyOrNot(300, true);
    std::vector<uint8_t> piece(200, 0x44); // no start code: it continues the frame
    const std::vector<uint8_t> voice = {0x00, 0x01, 0x02, 0x00, 1, 2, 3, 4};
    recording.Video(first, true, 7);
    recording.Audio(voice, 1);
    clock.Advance(5);
    recording.Video(piece, false, 1);
    recording.Audio(voice, 2);
    clock.Advance(35);
    auto big = KeyOrNot(rf::kMaxPayload + 5000, false); // two records
    recording.Video(big, false, 1);
    recording.Audio(voice, 3);
    // A standard server's 1024-sample packet, as the live paths record it.
    std::vector<uint8_t> longVoice(1024 + 4, 0x55);
    recording.Audio(longVoice, 4);
    const auto bytes = recording.Finish();

    std::vector<std::vector<uint8_t>> frames;
    EXPECT_EQ(ReadItems(bytes, 2 * rf::kMaxPayload, &frames),
              (std::vector<std::string>{"A 8", "A 8", "V 500 1000 key", "A 8", "A 1028",
                                        "V " + std::to_string(big.size()) + " 1040 -"}));
    ASSERT_EQ(frames.size(), 2u);
    first.insert(first.end(), piece.begin(), piece.end());
    EXPECT_EQ(frames[0], first);
    EXPECT_EQ(frames[1], big);
}

// Frames longer than the reader's buffer are passed over whole; a file cut inside a record ends
// before that record.
TEST(RecordFrameReader, PassesOverLongFramesAndStopsAtACut) {
    FakeClock clock(0);
    TestRecording recording;
    recording.Video(KeyOrNot(100, true), true, 7);
    clock.Advance(40);
    recording.Video(KeyOrNot(3000, false), false, 1); // too long for the buffer below
    clock.Advance(40);
    recording.Video(KeyOrNot(120, false), false, 1);
    clock.Advance(40);
    recording.Video(KeyOrNot(140, false), false, 1);
    auto bytes = recording.Finish();
    EXPECT_EQ(ReadItems(bytes, 1000),
              (std::vector<std::string>{"V 100 0 key", "V 120 80 -", "V 140 120 -"}));

    // Cut inside the last frame's payload (trailer gone too): the file ends before it.
    const auto info = Open(bytes);
    ASSERT_TRUE(info);
    const size_t lastFrameAt = rf::kFileHeaderSize + 3 * rf::kFrameHeaderSize + 100 + 3000 + 120;
    bytes.resize(lastFrameAt + rf::kFrameHeaderSize + 70);
    EXPECT_EQ(ReadItems(bytes, 1000),
              (std::vector<std::string>{"V 100 0 key", "V 120 80 -"}));
}

} // namespace

