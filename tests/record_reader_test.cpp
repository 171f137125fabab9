// Reading record files written by the project's own recording, damaged ones, legacy files and
// device AVI files built here byte by byte.
#include "record/record_reader.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <fcntl.h>
#include <unistd.h>

namespace {

namespace rf = vlnet::record;
using testsupport::FakeClock;

std::vector<uint8_t> KeyOrNot(size_t size, bool key) {
    std::vector<uint8_t> f(size, 0x33);
    f[0] = 0, f[1] = 0, f[2] = 0, f[3] = 1, f[4] = key ? 0x65 : 0x41;
    return f;
}

// Records 150 frames at 25 per second through a source: key frames at 0, 2, 4 s.
std::vector<uint8_t> WriteRecording(uint8_t videoCodec = 96, uint32_t frameRate = 25) {
    FakeClock clock(50000);
    testsupport::TempDir dir;
    auto client = testsupport::MakeRecordingClient();
    client->videoCodec = videoCodec;
    client->frameRate = frameRate;
    const std::string path = dir.File("r.264");
    EXPECT_EQ(VLNET_ClientStartRecord(client.get(), path.c_str(), 0), 1);
    for (int i = 0; i < 150; ++i) {
        const bool key = i % 50 == 0;
        if (key) {
            client->source->RecordKeyPoint();
        }
        client->source->RecordVideo({}, KeyOrNot(500, key), key ? 7 : 1, key, LimitRule::Reach);
        clock.Advance(40);
    }
    EXPECT_EQ(VLNET_ClientStopRecord(client.get()), 1);
    client->source->Stop();
    client->source->Release();
    return testsupport::ReadFile(path);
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
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const rf::FileSource source(fd);
    EXPECT_EQ(source.Size(), static_cast<int64_t>(bytes.size()));
    const auto info = rf::OpenRecordFile(source);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->index.size(), 3u);
    uint8_t tail[16];
    EXPECT_EQ(source.ReadAt(source.Size() - 8, tail, sizeof tail), 8u);
    close(fd);
}

} // namespace
