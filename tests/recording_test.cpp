// Recording: the record file bytes, the index, time limits, alarm extension, directory
// creation, write errors, and the recording exports on a source.
#include "platform/create_full_path.h"
#include "record/record_format.h"
#include "record/record_reader.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <type_traits>

namespace {

namespace rf = vlnet::record;
using rf::LimitRule;
using rf::RecordingKind;
using testsupport::FakeClock;
using testsupport::NotificationLog;
using Codes = std::vector<std::pair<int32_t, int32_t>>;

struct ParsedRecord {
    rf::RecordFrameHeader header;
    int64_t offset; // of the frame header
    std::vector<uint8_t> payload;
};

struct ParsedFile {
    std::vector<uint8_t> fileHeader;
    std::vector<ParsedRecord> records;
    std::vector<rf::RecordIndexEntry> index;
    size_t trailerSize = 0;
};

// Reads a finished record file the way a player must: header, trailer from the end, records.
ParsedFile Parse(const std::vector<uint8_t> &bytes) {
    ParsedFile out;
    EXPECT_GE(bytes.size(), rf::kFileHeaderSize + rf::kTrailerFixedSize);
    if (bytes.size() < rf::kFileHeaderSize + rf::kTrailerFixedSize) {
        return out;
    }
    out.fileHeader.assign(bytes.begin(), bytes.begin() + rf::kFileHeaderSize);
    EXPECT_EQ(std::string(bytes.end() - 8, bytes.end()), "ENDINDEX");
    const uint32_t n = rf::GetLe32(bytes.data() + bytes.size() - 12);
    out.trailerSize = rf::kTrailerFixedSize + n * rf::kIndexEntrySize;
    const size_t trailerAt = bytes.size() - out.trailerSize;
    EXPECT_EQ(std::string(bytes.begin() + static_cast<long>(trailerAt),
                          bytes.begin() + static_cast<long>(trailerAt) + 10),
              "BEGININDEX");
    for (uint32_t i = 0; i < n; ++i) {
        out.index.push_back(rf::DecodeIndexEntry(bytes.data() + trailerAt + 10 + 16 * i));
    }
    size_t at = rf::kFileHeaderSize;
    while (at < trailerAt) {
        ParsedRecord record{rf::DecodeFrameHeader(bytes.data() + at), static_cast<int64_t>(at), {}};
        at += rf::kFrameHeaderSize;
        EXPECT_LE(at + record.header.payloadLength, trailerAt);
        if (at + record.header.payloadLength > trailerAt) {
            break;
        }
        record.payload.assign(bytes.begin() + static_cast<long>(at),
                              bytes.begin() + static_cast<long>(at + record.header.payloadLength));
        at += record.header.payloadLength;
        out.records.push_back(std::move(record));
    }
    return out;
}

std::vector<uint8_t> Frame(size_t size, bool key, uint32_t seed) {
    std::vector<uint8_t> f(size);
    for (size_t i = 0; i < size; ++i) {
        f[i] = static_cast<uint8_t>((seed * 131 + i * 7) | 0x10); // never 00 or 01: no start codes
    }
    if (size >= 5) {
        f[0] = 0, f[1] = 0, f[2] = 0, f[3] = 1, f[4] = key ? 0x65 : 0x41;
    }
    return f;
}

class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        client_ = testsupport::MakeRecordingClient();
        ASSERT_TRUE(client_);
        source_ = client_->source.get();
    }
    void TearDown() override {
        if (client_ && client_->source) {
            client_->source->Stop();
            client_->source->Release();
        }
    }
    // What a live source does with one complete H.264 frame.
    void Video(const std::vector<uint8_t> &frame, bool key, LimitRule rule = LimitRule::Reach) {
        testsupport::RecordFrame(*client_, frame, key, rule);
    }
    // The writer thread writes and closes the files, and reports the recordings it closed for
    // the library: wait for it before looking at a file or at those notices.
    void Settle() { source_->Recorder().WaitWritten(); }
    uint32_t AlarmLimit() const { return source_->Recorder().LimitMs(RecordingKind::Alarm); }
    std::string Start(const std::string &name, int32_t seconds = 0) {
        const std::string path = dir_.File(name);
        EXPECT_EQ(VLNET_ClientStartRecord(testsupport::Expose(*client_), path.c_str(), seconds), 1);
        return path;
    }

    FakeClock clock_;
    NotificationLog log_;
    testsupport::TempDir dir_;
    std::unique_ptr<vlnet::ClientContext> client_;
    CAVSource *source_ = nullptr;
};

TEST_F(RecordingTest, FileHeaderFramesAndThreeKeyFrameTrailer) {
    const std::string path = Start("a/b/rec.264");
    EXPECT_TRUE(log_.Codes().empty()); // nothing is written before the first key point

    // Audio before the header is not recorded.
    const uint8_t voice[] = {0x00, 0x01, 0x02, 0x00, 0xAA, 0xBB, 0xCC, 0xDD};
    testsupport::RecordVoice(*client_, voice, 555);

    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 9; ++i) {
        const bool key = i % 3 == 0;
        sent.push_back(Frame(1000 + static_cast<size_t>(i), key, static_cast<uint32_t>(i)));
        clock_.Advance(40);
        Video(sent.back(), key);
        if (i == 4) {
            testsupport::RecordVoice(*client_, voice, 555);
        }
    }
    EXPECT_EQ(VLNET_ClientStopRecord(testsupport::Expose(*client_)), 1);
    EXPECT_EQ(log_.Codes(), (Codes{{6, 0}, {6, 1}}));

    const auto bytes = testsupport::ReadFile(path);
    const ParsedFile file = Parse(bytes);
    // Header: magic, codecs, size, banner, 20 zero bytes, frame rate.
    const uint8_t wantHeader[39] = {'V', 'e', 'l', 'm', 'a', 'r', 'o', 's', 'k', 'e', 't',
                                    96,  1,   0xC0, 0x02, 0x40, 0x02, 1, 0, 0, 0, 0, 0, 0,
                                    0,   0,   0,   0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 25};
    EXPECT_EQ(file.fileHeader, std::vector<uint8_t>(wantHeader, wantHeader + 39));
    EXPECT_EQ(file.trailerSize, 70u);
    EXPECT_EQ(rf::GetLe32(bytes.data() + bytes.size() - 12), 3u);

    ASSERT_EQ(file.records.size(), 10u);
    size_t video = 0;
    for (const ParsedRecord &r : file.records) {
        if (r.header.frameKind == rf::kAudio) {
            EXPECT_EQ(r.header.frameType, 1u); // the audio codec
            EXPECT_EQ(r.header.timestamp, 555u);
            EXPECT_EQ(r.payload, std::vector<uint8_t>(voice, voice + sizeof voice));
            continue;
        }
        EXPECT_EQ(r.payload, sent[video]);
        EXPECT_EQ(r.header.frameType, video % 3 == 0 ? 7u : 1u);
        EXPECT_EQ(r.header.width, 704);
        EXPECT_EQ(r.header.height, 576);
        EXPECT_EQ(r.header.timestamp, 1000u + 40u * (video + 1));
        ++video;
    }
    ASSERT_EQ(file.index.size(), 3u);
    for (const auto &entry : file.index) {
        const auto it = std::find_if(file.records.begin(), file.records.end(),
                                     [&](const ParsedRecord &r) { return r.offset == entry.offset; });
        ASSERT_NE(it, file.records.end()) << "index entry points between records";
        EXPECT_EQ(it->header.frameType, 7u);
        EXPECT_EQ(it->header.timestamp, entry.timestamp);
        EXPECT_EQ(entry.zero, 0u);
    }
}

TEST_F(RecordingTest, TenThousandFramesReadBackByteForByte) {
    const std::string path = Start("big.264");
    std::vector<std::vector<uint8_t>> sent;
    size_t total = 0;
    for (int i = 0; i < 10000; ++i) {
        const bool key = i % 50 == 0;
        // Sizes chosen so that frames straddle the 512 KiB buffer boundaries in many ways.
        sent.push_back(Frame(20 + static_cast<size_t>((i * 2654435761u) % 3000), key,
                             static_cast<uint32_t>(i)));
        total += sent.back().size();
        clock_.Advance(40);
        Video(sent.back(), key);
    }
    ASSERT_GT(total, 3 * rf::Recorder::kBufferSize);
    EXPECT_EQ(VLNET_ClientStopRecord(testsupport::Expose(*client_)), 1);
    const ParsedFile file = Parse(testsupport::ReadFile(path));
    ASSERT_EQ(file.records.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(file.records[i].payload, sent[i]) << "frame " << i;
    }
    ASSERT_EQ(file.index.size(), 200u);
    for (size_t k = 0; k < file.index.size(); ++k) {
        EXPECT_EQ(file.index[k].offset, file.records[k * 50].offset) << "index point " << k;
    }
}

TEST_F(RecordingTest, FrameOverOneMebibyteContinuesInFurtherRecords) {
    const std::string path = Start("split.264");
    auto big = Frame(2 * 1024 * 1024, true, 3);
    // Put a start code exactly where the first record must end: the continuation may not begin
    // with it, or a reader would cut the frame in two there.
    const size_t cut = rf::kMaxPayload;
    big[cut] = 0, big[cut + 1] = 0, big[cut + 2] = 0, big[cut + 3] = 1, big[cut + 4] = 0x65;
    Video(big, true);
    const auto small = Frame(500, false, 4);
    Video(small, false);
    EXPECT_EQ(VLNET_ClientStopRecord(testsupport::Expose(*client_)), 1);

    const ParsedFile file = Parse(testsupport::ReadFile(path));
    ASSERT_EQ(file.records.size(), 4u);
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < 3; ++i) {
        const ParsedRecord &r = file.records[i];
        EXPECT_LE(r.header.payloadLength, rf::kMaxPayload);
        EXPECT_EQ(r.header.frameKind, rf::kVideo);
        EXPECT_EQ(rf::LooksLikeFrameStart(r.payload.data(), r.payload.size()), i == 0) << i;
        EXPECT_EQ(r.header.frameType, i == 0 ? 7u : 1u) << "only the first record is a key point";
        joined.insert(joined.end(), r.payload.begin(), r.payload.end());
    }
    EXPECT_EQ(joined, big);
    EXPECT_EQ(file.records[3].payload, small);
    ASSERT_EQ(file.index.size(), 1u);
    EXPECT_EQ(file.index[0].offset, 39);
}

TEST_F(RecordingTest, RecordingWithoutKeyFrameIsDeleted) {
    const std::string path = Start("nokey.264");
    Video(Frame(300, false, 1), false); // no header yet: not recorded
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(VLNET_ClientStopRecord(testsupport::Expose(*client_)), 1);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(log_.Codes(), (Codes{{6, 1}}));
    // Stopping again changes nothing and says nothing.
    EXPECT_EQ(VLNET_ClientStopRecord(testsupport::Expose(*client_)), 1);
    EXPECT_TRUE(log_.Codes().empty());
}

TEST_F(RecordingTest, TimeLimitStopsAtTheFirstFrameThatReachesIt) {
    const std::string path = Start("limit.264", 10);
    for (int ms = 0; ms <= 9960; ms += 40) {
        Video(Frame(200, ms % 2000 == 0, 1), ms % 2000 == 0);
        clock_.Advance(40);
    }
    EXPECT_EQ(source_->IsRecording(), 1);
    EXPECT_EQ(log_.Codes(), (Codes{{6, 0}}));
    // The clock now stands at 10 000 ms after the start: this frame is written, then the stop.
    Video(Frame(200, false, 2), false);
    EXPECT_EQ(source_->IsRecording(), 0);
    Settle();
    EXPECT_EQ(log_.Codes(), (Codes{{6, 1}, {6, 4}}));
    const ParsedFile file = Parse(testsupport::ReadFile(path));
    EXPECT_EQ(file.records.size(), 251u);
    EXPECT_EQ(file.index.size(), 5u);
}

// A stream without video: the first voice frame opens the recording, one a second is an index
// point, the frames carry the tick, the time limit applies, and a reader that has lost the
// trailer finds the same index points by scanning.
TEST_F(RecordingTest, SoundOnlyStreamOpensIndexesAndEndsItsRecording) {
    const std::string path = Start("sound.rec", 3);
    const rf::StreamHeader header{rf::kNoVideoCodec, 1, 0, 0, 0, 0};
    const uint8_t voice[] = {0x00, 0x01, 0x02, 0x00, 0xAA, 0xBB, 0xCC, 0xDD};
    int sent = 0;
    while (source_->IsRecording() == 1 && sent < 200) {
        source_->Recorder().RecordSoundOnly(voice, header, LimitRule::Reach);
        clock_.Advance(40);
        ++sent;
    }
    EXPECT_EQ(sent, 76); // 0 to 3000 ms: the frame that reaches the limit is the last
    Settle();
    EXPECT_EQ(log_.Codes(), (Codes{{6, 0}, {6, 1}, {6, 4}}));
    const auto bytes = testsupport::ReadFile(path);
    const ParsedFile file = Parse(bytes);
    EXPECT_EQ(file.fileHeader[11], 0); // no video codec
    EXPECT_EQ(file.fileHeader[12], 1);
    ASSERT_EQ(file.records.size(), 76u);
    for (size_t i = 0; i < file.records.size(); ++i) {
        EXPECT_EQ(file.records[i].header.frameKind, rf::kAudio);
        EXPECT_EQ(file.records[i].header.timestamp, 1000u + 40u * i);
    }
    const std::vector<uint32_t> stamps = {1000, 2000, 3000, 4000};
    ASSERT_EQ(file.index.size(), stamps.size());
    for (size_t i = 0; i < stamps.size(); ++i) {
        EXPECT_EQ(file.index[i].timestamp, stamps[i]);
        EXPECT_EQ(file.index[i].offset, file.records[25 * i].offset);
    }
    const std::vector<uint8_t> cut(bytes.begin(), bytes.end() - static_cast<long>(file.trailerSize));
    const auto scanned = rf::OpenRecordFile(rf::MemorySource(cut));
    ASSERT_TRUE(scanned);
    EXPECT_TRUE(scanned->scanned);
    ASSERT_EQ(scanned->index.size(), file.index.size());
    for (size_t i = 0; i < file.index.size(); ++i) {
        EXPECT_EQ(scanned->index[i].offset, file.index[i].offset);
        EXPECT_EQ(scanned->index[i].timestamp, file.index[i].timestamp);
    }
    EXPECT_EQ(scanned->totalSeconds, 3u);
}

// Continuous recording in segments: each switch cuts at the next key frame, the earlier file
// complete with its index, the next one beginning with that key frame; a switch asked again
// before its key frame only takes the newer path. Across the cuts every frame and voice frame
// is in exactly one file, in order.
TEST_F(RecordingTest, SwitchCutsAtTheNextKeyFrameLosingAndDoublingNothing) {
    VLNET_HANDLE handle = testsupport::Expose(*client_);
    EXPECT_EQ(VLNET_ClientSwitchRecord(handle, dir_.File("seg/x.264").c_str()), 0); // not recording
    const std::string first = Start("seg/0.264");
    EXPECT_EQ(VLNET_ClientSwitchRecord(handle, ""), 0);
    // When the switch is asked for (before frame N) and the file it names.
    const std::pair<int, std::string> switches[] = {
        {7, "seg/1.264"}, {12, "seg/2.264"}, {13, "seg/3.264"}, {16, "seg/4.264"}};
    std::vector<std::vector<uint8_t>> sent;
    int voices = 0;
    for (int i = 0; i < 30; ++i) {
        for (const auto &[at, name] : switches) {
            if (at == i) {
                EXPECT_EQ(VLNET_ClientSwitchRecord(handle, dir_.File(name).c_str()), 1);
            }
        }
        const bool key = i % 5 == 0;
        sent.push_back(Frame(500 + static_cast<size_t>(i), key, static_cast<uint32_t>(i)));
        clock_.Advance(40);
        Video(sent.back(), key);
        const uint8_t voice[] = {0x00, 0x01, 0x02, 0x00, static_cast<uint8_t>(i), 1, 2, 3};
        testsupport::RecordVoice(*client_, voice, 100U + static_cast<uint32_t>(i));
        ++voices;
    }
    EXPECT_EQ(VLNET_ClientStopRecord(handle), 1);
    Settle();
    // One header a file, one close a cut (reported once the file is complete), then the stop.
    Codes codes = log_.Codes();
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (Codes{{6, 0}, {6, 0}, {6, 0}, {6, 0}, {6, 1}, {6, 6}, {6, 6}, {6, 6}}));

    EXPECT_FALSE(std::filesystem::exists(dir_.File("seg/2.264"))); // replaced before its cut
    const std::pair<std::string, std::pair<int, int>> files[] = {
        {first, {0, 10}}, {dir_.File("seg/1.264"), {10, 15}},
        {dir_.File("seg/3.264"), {15, 20}}, {dir_.File("seg/4.264"), {20, 30}}};
    int videoSeen = 0;
    int voiceSeen = 0;
    for (const auto &[path, range] : files) {
        const ParsedFile file = Parse(testsupport::ReadFile(path));
        ASSERT_FALSE(file.records.empty()) << path;
        EXPECT_EQ(file.records.front().header.frameKind, rf::kVideo) << path;
        EXPECT_EQ(file.records.front().header.frameType, 7u) << path << " begins at a key frame";
        EXPECT_EQ(file.index.size(), static_cast<size_t>((range.second - range.first + 4) / 5))
            << path;
        for (const ParsedRecord &r : file.records) {
            if (r.header.frameKind == rf::kAudio) {
                EXPECT_EQ(r.payload[4], voiceSeen) << path << ": voice frames in order, once";
                ++voiceSeen;
                continue;
            }
            ASSERT_LT(videoSeen, range.second) << path;
            EXPECT_GE(videoSeen, range.first) << path;
            EXPECT_EQ(r.payload, sent[static_cast<size_t>(videoSeen)]) << path;
            ++videoSeen;
        }
        EXPECT_EQ(videoSeen, range.second) << path;
    }
    EXPECT_EQ(videoSeen, 30);
    EXPECT_EQ(voiceSeen, voices);
}

// A switch whose file cannot be made ends the recording at that key frame, as a full disk does,
// and leaves the file before it complete.
TEST_F(RecordingTest, SwitchToAFileThatCannotBeMadeEndsTheRecording) {
    const std::string path = Start("whole.264");
    std::ofstream(dir_.File("plain")) << "a file, not a folder";
    VLNET_HANDLE handle = testsupport::Expose(*client_);
    Video(Frame(300, true, 1), true);
    Video(Frame(300, false, 2), false);
    EXPECT_EQ(VLNET_ClientSwitchRecord(handle, dir_.File("plain/next.264").c_str()), 1);
    Video(Frame(300, false, 3), false);
    EXPECT_EQ(source_->IsRecording(), 1); // the cut waits for a key frame
    Video(Frame(300, true, 4), true);
    EXPECT_EQ(source_->IsRecording(), 0);
    Settle();
    EXPECT_EQ(log_.Codes(), (Codes{{6, 0}, {6, 1}, {6, 4}}));
    EXPECT_EQ(Parse(testsupport::ReadFile(path)).records.size(), 3u);
}

// Without video, the cut comes at the next index record, one a second.
TEST_F(RecordingTest, SoundOnlyRecordingSwitchesAtItsNextIndexRecord) {
    const std::string first = Start("sound0.rec");
    const std::string second = dir_.File("sound1.rec");
    const rf::StreamHeader header{rf::kNoVideoCodec, 1, 0, 0, 0, 0};
    const uint8_t voice[] = {0x00, 0x01, 0x02, 0x00, 0xAA, 0xBB, 0xCC, 0xDD};
    for (int i = 0; i < 75; ++i) { // 40 ms apart: index records at 0, 25 and 50
        if (i == 30) {
            EXPECT_EQ(VLNET_ClientSwitchRecord(testsupport::Expose(*client_), second.c_str()), 1);
        }
        source_->Recorder().RecordSoundOnly(voice, header, LimitRule::Reach);
        clock_.Advance(40);
    }
    EXPECT_EQ(VLNET_ClientStopRecord(testsupport::Expose(*client_)), 1);
    const ParsedFile a = Parse(testsupport::ReadFile(first));
    const ParsedFile b = Parse(testsupport::ReadFile(second));
    EXPECT_EQ(a.records.size(), 50u);
    EXPECT_EQ(b.records.size(), 25u);
    EXPECT_EQ(b.fileHeader[11], 0); // no video codec, as the first file's
    ASSERT_EQ(b.index.size(), 1u);
    EXPECT_EQ(b.index[0].offset, b.records[0].offset);
}

// A frame that carries its number where the tests can read it back (never a start code).
std::vector<uint8_t> Numbered(uint32_t n, bool key) {
    std::vector<uint8_t> f = Frame(200 + n % 300, key, n);
    f[5] = static_cast<uint8_t>(0x80 | ((n >> 14U) & 0x7f));
    f[6] = static_cast<uint8_t>(0x80 | ((n >> 7U) & 0x7f));
    f[7] = static_cast<uint8_t>(0x80 | (n & 0x7f));
    return f;
}
uint32_t NumberOf(const std::vector<uint8_t> &f) {
    return ((f[5] & 0x7fU) << 14U) | ((f[6] & 0x7fU) << 7U) | (f[7] & 0x7fU);
}

// A normal recording holds the stream from its first key frame when it is asked before the stream
// runs, and also when it is asked late, within the stream's first three seconds: the recorder
// keeps the stream's beginning until then, every frame and voice frame once. Asked later, it
// begins at the next key frame, as before. The stream joins mid-interval: five frames, then a
// key frame a second.
TEST_F(RecordingTest, ARecordingAskedAsTheStreamStartsHoldsItFromItsFirstKeyFrame) {
    const struct {
        uint32_t askedAfter; // frames received before the recording is asked for
        uint32_t firstFrame; // the file's first picture
        bool headerAtOnce;   // (6, 0) from the start itself
    } cases[] = {
        {0, 5, false},    // before the stream: at its first key frame, as it comes
        {3, 5, false},    // before its first key frame
        {60, 5, true},    // 2.2 s after it: from it all the same
        {85, 105, false}, // 3.2 s after it: let go, the next key frame
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.askedAfter);
        TearDown();
        SetUp();
        clock_.Set(1000);
        const auto send = [&](uint32_t i) {
            clock_.Advance(40);
            const bool key = i % 25 == 5;
            Video(Numbered(i, key), key);
            const uint8_t voice[] = {0x00, 0x01, 0x02, 0x00, static_cast<uint8_t>(i), 1, 2, 3};
            testsupport::RecordVoice(*client_, voice, i);
        };
        for (uint32_t i = 0; i < c.askedAfter; ++i) {
            send(i);
        }
        log_.Codes();
        const std::string path = Start("start" + std::to_string(c.askedAfter) + ".264");
        EXPECT_EQ(log_.Codes(), (c.headerAtOnce ? Codes{{6, 0}} : Codes{}));
        for (uint32_t i = c.askedAfter; i < 140; ++i) {
            send(i);
        }
        EXPECT_EQ(VLNET_ClientStopRecord(testsupport::Expose(*client_)), 1);
        const ParsedFile file = Parse(testsupport::ReadFile(path));
        ASSERT_FALSE(file.records.empty());
        uint32_t video = c.firstFrame;
        uint32_t voice = c.firstFrame;
        for (const ParsedRecord &r : file.records) {
            if (r.header.frameKind == rf::kAudio) {
                EXPECT_EQ(r.payload[4], static_cast<uint8_t>(voice));
                ++voice;
                continue;
            }
            EXPECT_EQ(voice, video) << "each voice frame follows its picture";
            EXPECT_EQ(NumberOf(r.payload), video);
            EXPECT_EQ(r.header.timestamp, 1000 + 40 * (video + 1)) << video;
            ++video;
        }
        EXPECT_EQ(video, 140U);
        EXPECT_EQ(voice, 140U);
        ASSERT_FALSE(file.index.empty());
        EXPECT_EQ(file.index[0].offset, file.records[0].offset);
        EXPECT_EQ(file.index.size(), (140 - c.firstFrame + 24) / 25);
    }
}

// An alarm recording begins with the pre-roll: from the newest key frame at least the span old,
// every frame and voice frame once, with the times they came at, then on with the live ones.
TEST_F(RecordingTest, AlarmRecordingBeginsWithThePreRollFromAKeyFrame) {
    VLNET_HANDLE handle = testsupport::Expose(*client_);
    EXPECT_EQ(VLNET_ClientSetPreRoll(handle, 61), 0);
    ASSERT_EQ(VLNET_ClientSetPreRoll(handle, 2), 1);
    const auto send = [&](uint32_t i) {
        clock_.Advance(40);
        Video(Numbered(i, i % 25 == 0), i % 25 == 0); // a key frame a second
        const uint8_t voice[] = {0x00, 0x01, 0x02, 0x00, static_cast<uint8_t>(i), 1, 2, 3};
        testsupport::RecordVoice(*client_, voice, i);
    };
    for (uint32_t i = 0; i < 125; ++i) {
        send(i);
    }
    // Now 6000: the newest key frame at least 2 s old is frame 50, which came at 3040.
    const std::string path = dir_.File("event.264");
    ASSERT_EQ(VLNET_ClientStartAlarmRecord(handle, path.c_str(), 30), 1);
    EXPECT_EQ(log_.Codes(), (Codes{{6, 2}})); // its header is written at once
    for (uint32_t i = 125; i < 135; ++i) {
        send(i);
    }
    EXPECT_EQ(VLNET_ClientStopAlarmRecord(handle), 1);
    EXPECT_EQ(log_.Codes(), (Codes{{6, 3}}));
    const ParsedFile file = Parse(testsupport::ReadFile(path));
    uint32_t video = 50;
    uint32_t voice = 50;
    for (const ParsedRecord &r : file.records) {
        if (r.header.frameKind == rf::kAudio) {
            EXPECT_EQ(r.payload[4], static_cast<uint8_t>(voice));
            EXPECT_EQ(r.header.timestamp, voice);
            ++voice;
            continue;
        }
        EXPECT_EQ(voice, video) << "each voice frame follows its picture";
        EXPECT_EQ(NumberOf(r.payload), video);
        EXPECT_EQ(r.header.timestamp, 1000 + 40 * (video + 1)) << video;
        EXPECT_EQ(r.header.frameType, video % 25 == 0 ? 7U : 1U);
        ++video;
    }
    EXPECT_EQ(video, 135U);
    EXPECT_EQ(voice, 135U);
    ASSERT_EQ(file.index.size(), 4U); // frames 50, 75, 100, 125
    EXPECT_EQ(file.index[0].offset, file.records[0].offset);
    EXPECT_EQ(file.index[0].timestamp, 3040U);
    // Turned off, nothing is kept: the next alarm recording waits for a key frame as before.
    ASSERT_EQ(VLNET_ClientSetPreRoll(handle, 0), 1);
    ASSERT_EQ(VLNET_ClientStartAlarmRecord(handle, dir_.File("late.264").c_str(), 30), 1);
    EXPECT_TRUE(log_.Codes().empty());
    send(136);
    send(150);
    EXPECT_EQ(log_.Codes(), (Codes{{6, 2}}));
    EXPECT_EQ(VLNET_ClientStopAlarmRecord(handle), 1);
}

TEST(PreRoll, KeepsWholeKeyFrameIntervalsWithinItsSpanAndItsBytes) {
    using Held = rf::PreRoll::Held;
    rf::PreRoll preRoll(10000);
    const auto add = [&](uint32_t now, bool key, size_t size) {
        const std::vector<uint8_t> bytes(size, 0x22);
        preRoll.Add(rf::RecordFrameHeader{rf::kVideo, key ? 7U : 1U, 0, 0, 0, now}, key, now, {},
                    bytes);
    };
    const auto front = [&] { return preRoll.Records().front().arrival; };
    add(0, true, 100); // off: nothing is kept
    EXPECT_TRUE(preRoll.Records().empty());
    preRoll.SetSpanMs(1000);
    add(10, false, 100); // no key point yet: nothing to start from
    EXPECT_TRUE(preRoll.Records().empty());
    add(100, true, 100);
    add(600, true, 100);
    add(1099, false, 100); // the key at 100 is the newest at least 1 s old... not yet
    EXPECT_EQ(front(), 100U);
    add(1600, false, 100); // the key at 600 now is, and the one before it goes
    EXPECT_EQ(front(), 600U);
    EXPECT_EQ(preRoll.Records().size(), 3U);
    EXPECT_EQ(preRoll.Bytes(), 300U);
    // Beyond its bytes, whole intervals go from the front; one that alone is too large goes
    // whole, and nothing is kept until the next key point.
    add(1700, true, 4000);
    add(1800, false, 5000); // 9300 held: within
    EXPECT_EQ(front(), 600U);
    add(1900, false, 1000); // 10300: the interval from 600 goes
    EXPECT_EQ(front(), 1700U);
    EXPECT_EQ(preRoll.Bytes(), 10000U);
    add(2000, false, 1); // over, and no later key point: all goes
    EXPECT_TRUE(preRoll.Records().empty());
    add(2100, false, 1);
    EXPECT_TRUE(preRoll.Records().empty());
    add(2200, true, 1);
    EXPECT_EQ(preRoll.Records().size(), 1U);
    preRoll.SetSpanMs(0);
    EXPECT_TRUE(preRoll.Records().empty());
    EXPECT_EQ(preRoll.Bytes(), 0U);
    static_assert(std::is_same_v<decltype(preRoll.Records().front()), const Held &>);
}

TEST_F(RecordingTest, ExceedRuleWaitsForAFrameBeyondTheLimit) {
    Start("exceed.264", 10);
    Video(Frame(200, true, 1), true, LimitRule::Exceed);
    clock_.Advance(10000);
    Video(Frame(200, false, 1), false, LimitRule::Exceed);
    EXPECT_EQ(source_->IsRecording(), 1);
    clock_.Advance(1);
    Video(Frame(200, false, 1), false, LimitRule::Exceed);
    EXPECT_EQ(source_->IsRecording(), 0);
    Settle();
    EXPECT_EQ(log_.Codes(), (Codes{{6, 0}, {6, 1}, {6, 4}}));
}

TEST_F(RecordingTest, AlarmRecordingExtendsWithinThirtyMinutes) {
    const std::string path = dir_.File("alarm/a.264");
    ASSERT_EQ(VLNET_ClientStartAlarmRecord(testsupport::Expose(*client_), path.c_str(), 60), 1);
    EXPECT_EQ(AlarmLimit(), 60000u);
    Video(Frame(100, true, 1), true);
    EXPECT_EQ(log_.Codes(), (Codes{{6, 2}}));

    clock_.Advance(50000);
    // A new alarm 50 s in: the path is ignored, the end moves to 60 s from now.
    ASSERT_EQ(VLNET_ClientStartAlarmRecord(testsupport::Expose(*client_), "/ignored/x.264", 60), 1);
    EXPECT_EQ(AlarmLimit(), 110000u);
    EXPECT_FALSE(std::filesystem::exists("/ignored/x.264"));

    clock_.Advance(60000); // 110 s: reached, not exceeded
    Video(Frame(100, false, 2), false);
    EXPECT_EQ(source_->IsAlarmRecording(), 1);
    clock_.Advance(1);
    Video(Frame(100, false, 3), false);
    EXPECT_EQ(source_->IsAlarmRecording(), 0);
    Settle();
    EXPECT_EQ(log_.Codes(), (Codes{{6, 3}, {6, 5}}));
    EXPECT_EQ(Parse(testsupport::ReadFile(path)).records.size(), 3u);

    // Extensions never reach past 30 minutes after the start; the first limit is not capped.
    ASSERT_EQ(VLNET_ClientStartAlarmRecord(testsupport::Expose(*client_), path.c_str(), 3600), 1);
    EXPECT_EQ(AlarmLimit(), 3600000u);
    clock_.Advance(1000);
    ASSERT_EQ(VLNET_ClientStartAlarmRecord(testsupport::Expose(*client_), path.c_str(), 1799), 1);
    EXPECT_EQ(AlarmLimit(), 1800000u);
    ASSERT_EQ(VLNET_ClientStartAlarmRecord(testsupport::Expose(*client_), path.c_str(), 10), 1);
    EXPECT_EQ(AlarmLimit(), 11000u);
    EXPECT_EQ(VLNET_ClientStopAlarmRecord(testsupport::Expose(*client_)), 1);
    EXPECT_EQ(VLNET_ClientStopAlarmRecord(testsupport::Expose(*client_)), 1);
}

TEST_F(RecordingTest, NormalAndAlarmRecordingsRunIndependently) {
    const std::string normal = Start("n.264");
    const std::string alarm = dir_.File("al.264");
    Video(Frame(100, true, 1), true);
    ASSERT_EQ(VLNET_ClientStartAlarmRecord(testsupport::Expose(*client_), alarm.c_str(), 0), 1);
    Video(Frame(100, false, 2), false); // the alarm file waits for a key point
    Video(Frame(100, true, 3), true);
    EXPECT_EQ(VLNET_ClientStopRecord(testsupport::Expose(*client_)), 1);
    Video(Frame(100, false, 4), false);
    EXPECT_EQ(VLNET_ClientStopAlarmRecord(testsupport::Expose(*client_)), 1);
    EXPECT_EQ(log_.Codes(), (Codes{{6, 0}, {6, 2}, {6, 1}, {6, 3}}));
    EXPECT_EQ(Parse(testsupport::ReadFile(normal)).records.size(), 3u);
    EXPECT_EQ(Parse(testsupport::ReadFile(alarm)).records.size(), 2u);
}

TEST_F(RecordingTest, StartRecordExportRules) {
    EXPECT_EQ(VLNET_ClientStartRecord(testsupport::Expose(*client_), "", 0), 0);
    EXPECT_EQ(VLNET_ClientStartRecord(testsupport::Expose(*client_), nullptr, 0), 0);
    EXPECT_EQ(VLNET_ClientStartAlarmRecord(testsupport::Expose(*client_), "", 0), 0);
    const std::string longPath = "/tmp/" + std::string(251, 'x'); // 256 characters
    EXPECT_EQ(VLNET_ClientStartRecord(testsupport::Expose(*client_), longPath.c_str(), 0), 0);
    EXPECT_EQ(source_->IsRecording(), 0);

    const std::string first = Start("first.264", 5);
    EXPECT_EQ(source_->Recorder().LimitMs(RecordingKind::Normal), 5000u);
    EXPECT_EQ(source_->Recorder().StartTick(RecordingKind::Normal), FakeClock::Now());
    const std::string second = dir_.File("second.264");
    EXPECT_EQ(VLNET_ClientStartRecord(testsupport::Expose(*client_), second.c_str(), 0), 1);
    EXPECT_FALSE(std::filesystem::exists(second));
}

TEST_F(RecordingTest, StoppingTheSourceClosesOpenRecordingsWithTheirIndex) {
    ASSERT_TRUE(client_->source->StartThread());
    const std::string path = Start("stop.264");
    const std::string alarm = dir_.File("stop-alarm.264");
    ASSERT_EQ(VLNET_ClientStartAlarmRecord(testsupport::Expose(*client_), alarm.c_str(), 0), 1);
    Video(Frame(400, true, 1), true);
    Video(Frame(400, false, 2), false);
    client_->source->Stop();
    EXPECT_FALSE(client_->source->IsRunning());
    for (const std::string &p : {path, alarm}) {
        const auto bytes = testsupport::ReadFile(p);
        ASSERT_GE(bytes.size(), 8u);
        EXPECT_EQ(std::string(bytes.end() - 8, bytes.end()), "ENDINDEX");
        EXPECT_EQ(Parse(bytes).records.size(), 2u);
    }
}

TEST_F(RecordingTest, MissingDirectoriesAreCreatedAndBadPathsLogged) {
    const std::string logPath = dir_.File("log.txt");
    setenv("VLNET_LOG_FILE", logPath.c_str(), 1);
    EXPECT_EQ(VLNET_ClientStartRecord(testsupport::Expose(*client_), "no-separator.264", 0), 0);
    // A plain file where a directory must go.
    std::ofstream(dir_.File("blocker")) << "x";
    const std::string blocked = dir_.File("blocker/sub/rec.264");
    EXPECT_EQ(VLNET_ClientStartRecord(testsupport::Expose(*client_), blocked.c_str(), 0), 0);
    unsetenv("VLNET_LOG_FILE");

    std::ifstream in(logPath);
    std::string line;
    int failures = 0;
    while (std::getline(in, line)) {
        EXPECT_NE(line.find("CreateFullPath failed!error : "), std::string::npos) << line;
        ++failures;
    }
    EXPECT_EQ(failures, 2);
    EXPECT_EQ(source_->IsRecording(), 0);
}

TEST(CreateFullPath, Cases) {
    testsupport::TempDir dir;
    const std::string base = dir.Path().string();
    struct Case {
        std::string path;
        bool ok;
        std::string mustExist;
    };
    std::ofstream(base + "/file") << "x";
    const Case cases[] = {
        {base + "/one/two/three/rec.264", true, base + "/one/two/three"},
        {base + "/one/rec.264", true, base + "/one"}, // already there
        {base + "/rec.264", true, base},
        {"/rec.264", true, "/"},
        {"plain-name.264", false, ""},
        {base + "/file/sub/rec.264", false, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vlnet::CreateFullPath(c.path.c_str()), c.ok) << c.path;
        if (!c.mustExist.empty()) {
            EXPECT_TRUE(std::filesystem::is_directory(c.mustExist)) << c.path;
        }
    }
}

// A disk that fills up during a recording: the recording ends at once with its notices, the file
// keeps what could be written and opens (its index found by scanning), and recording can start
// again afterwards.
TEST_F(RecordingTest, WriteErrorEndsTheRecordingKeepsWhatWasWrittenAndRecovers) {
    const std::string logPath = dir_.File("log.txt");
    setenv("VLNET_LOG_FILE", logPath.c_str(), 1);
    const std::string path = Start("full.264");

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 3 * rf::Recorder::kBufferSize / 2; // room for one 512 KiB write only
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int framesTaken = 0;
    for (int i = 0; i < 400 && source_->IsRecording() != 0; ++i, ++framesTaken) {
        Video(Frame(8000, i % 25 == 0, static_cast<uint32_t>(i)), i % 25 == 0);
        Settle(); // each full buffer written before the next frame
    }
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, previousHandler);
    unsetenv("VLNET_LOG_FILE");

    // The second buffer's write failed: the recording ended there (when the writer was quicker
    // than the rest of that frame) or at the next frame, not at the host's stop.
    const int filling = static_cast<int>(2 * rf::Recorder::kBufferSize / 8012) + 1;
    EXPECT_GE(framesTaken, filling);
    EXPECT_LE(framesTaken, filling + 1);
    EXPECT_EQ(source_->IsRecording(), 0);
    EXPECT_EQ(log_.Codes(), (Codes{{6, 0}, {6, 1}, {6, 4}}));
    EXPECT_EQ(VLNET_ClientStopRecord(testsupport::Expose(*client_)), 1); // nothing left to stop
    EXPECT_TRUE(log_.Codes().empty());
    const auto bytes = testsupport::ReadFile(path);
    EXPECT_GE(bytes.size(), rf::Recorder::kBufferSize);
    EXPECT_LE(bytes.size(), small.rlim_cur);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 11), "Velmarosket");
    std::ifstream in(logPath);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_NE(line.find("StopRecord error:27"), std::string::npos) << line; // EFBIG
    const rf::MemorySource source(bytes);
    const auto info = rf::OpenRecordFile(source);
    ASSERT_TRUE(info.has_value());
    EXPECT_TRUE(info->scanned);
    EXPECT_EQ(info->index.size(), 4U); // the key frames 0, 25, 50 and 75 reached the file

    // The recording machinery is whole again.
    const std::string next = Start("after.264");
    Video(Frame(100, true, 1), true);
    EXPECT_EQ(VLNET_ClientStopRecord(testsupport::Expose(*client_)), 1);
    EXPECT_EQ(Parse(testsupport::ReadFile(next)).records.size(), 1u);
}

// A stop whose last bytes (the buffered frames and the trailer) the file does not take reports
// the failure (0), for either recording, after its notice; the file keeps what fitted.
TEST_F(RecordingTest, StopReportsATrailerThatCouldNotBeWritten) {
    struct Case {
        RecordingKind kind;
        int32_t (*start)(VLNET_HANDLE, const char *, uint32_t);
        int32_t (*stop)(VLNET_HANDLE);
        int32_t stoppedNotice;
    };
    const auto startNormal = [](VLNET_HANDLE h, const char *p, uint32_t s) {
        return VLNET_ClientStartRecord(h, p, static_cast<int32_t>(s));
    };
    const Case cases[] = {
        {RecordingKind::Normal, startNormal, VLNET_ClientStopRecord, 1},
        {RecordingKind::Alarm, VLNET_ClientStartAlarmRecord, VLNET_ClientStopAlarmRecord, 3},
    };
    const std::string logPath = dir_.File("log.txt");
    setenv("VLNET_LOG_FILE", logPath.c_str(), 1);
    for (const Case &c : cases) {
        const std::string path = dir_.File("cut" + std::to_string(static_cast<int>(c.kind)));
        ASSERT_EQ(c.start(testsupport::Expose(*client_), path.c_str(), 0), 1);
        Video(Frame(5000, true, 1), true);
        log_.Codes();
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        small.rlim_cur = 1000; // the frame and the trailer are still in the buffer: they do not fit
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const int32_t stopped = c.stop(testsupport::Expose(*client_));
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
        std::signal(SIGXFSZ, previousHandler);
        EXPECT_EQ(stopped, 0);
        EXPECT_EQ(log_.Codes(), (Codes{{6, c.stoppedNotice}}));
        EXPECT_EQ(testsupport::ReadFile(path).size(), 1000u);
        // Recording goes on working: the next file is whole and its stop succeeds.
        ASSERT_EQ(c.start(testsupport::Expose(*client_), path.c_str(), 0), 1);
        Video(Frame(5000, true, 2), true);
        EXPECT_EQ(c.stop(testsupport::Expose(*client_)), 1);
        EXPECT_EQ(Parse(testsupport::ReadFile(path)).records.size(), 1u);
    }
    unsetenv("VLNET_LOG_FILE");
    std::ifstream in(logPath);
    std::string line;
    ASSERT_TRUE(std::getline(in, line)); // the normal recording logs it, the alarm one does not
    EXPECT_NE(line.find("StopRecord error:27"), std::string::npos) << line; // EFBIG
    EXPECT_FALSE(std::getline(in, line)) << line;
}

// A host that answers the end of a recording (reported from the writer's thread) by starting
// and stopping one at once: neither waits for the thread it runs on, and the ended file is whole.
struct RestartingHost {
    static inline VLNET_HANDLE client = nullptr;
    static inline std::string next;
    static inline std::atomic<int> started{-1};
    static inline std::atomic<int> stopped{-1};
    static void VLNET_CALL Callback(VLNET_HANDLE, int32_t code, int32_t value, uint32_t) {
        if (code == VLNET_NOTIFY_RECORD && value == VLNET_RECORD_ENDED) {
            started = VLNET_ClientStartRecord(client, next.c_str(), 0);
            stopped = VLNET_ClientStopRecord(client);
        }
    }
};

TEST_F(RecordingTest, HostCallbackOnAnEndingStartsAndStopsARecording) {
    RestartingHost::client = testsupport::Expose(*client_);
    RestartingHost::next = dir_.File("next.264");
    VLNET_Startup(0, 0, &RestartingHost::Callback, 0);
    const std::string path = Start("ending.264", 1);
    Video(Frame(300, true, 1), true);
    clock_.Advance(1000);
    Video(Frame(300, false, 2), false); // the limit: the writer closes the file, then reports
    EXPECT_TRUE(testsupport::WaitFor([] { return RestartingHost::stopped.load() != -1; }, 5));
    Settle();
    VLNET_Startup(0, 0, nullptr, 0);
    EXPECT_EQ(RestartingHost::started.load(), 1);
    EXPECT_EQ(RestartingHost::stopped.load(), 1);
    EXPECT_EQ(source_->IsRecording(), 0);
    EXPECT_EQ(Parse(testsupport::ReadFile(path)).records.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(RestartingHost::next)); // no key frame came: deleted
}

// A slow stream fills the 512 KiB buffer only after minutes: what it holds still reaches the
// file two seconds after the last write, so a crash loses at most that much.
TEST_F(RecordingTest, BufferReachesTheFileEveryTwoSeconds) {
    const std::string path = Start("slow.264");
    Video(Frame(500, true, 0), true);
    EXPECT_EQ(testsupport::ReadFile(path).size(), 0U);
    clock_.Advance(rf::Recorder::kFlushIntervalMs - 1);
    Video(Frame(500, false, 1), false);
    Settle();
    EXPECT_EQ(testsupport::ReadFile(path).size(), 0U);
    clock_.Advance(1);
    Video(Frame(500, false, 2), false);
    Settle();
    const size_t recordSize = rf::kFrameHeaderSize + 500;
    EXPECT_EQ(testsupport::ReadFile(path).size(), rf::kFileHeaderSize + 3 * recordSize);
    // The interval counts from that write.
    clock_.Advance(rf::Recorder::kFlushIntervalMs - 1);
    Video(Frame(500, false, 3), false);
    Settle();
    EXPECT_EQ(testsupport::ReadFile(path).size(), rf::kFileHeaderSize + 3 * recordSize);
    // What a killed process leaves opens, its index rebuilt by scanning.
    const auto bytes = testsupport::ReadFile(path);
    const rf::MemorySource source(bytes);
    const auto info = rf::OpenRecordFile(source);
    ASSERT_TRUE(info.has_value());
    EXPECT_TRUE(info->scanned);
    EXPECT_EQ(info->index.size(), 1U);
    EXPECT_EQ(VLNET_ClientStopRecord(testsupport::Expose(*client_)), 1);
    EXPECT_EQ(Parse(testsupport::ReadFile(path)).records.size(), 4U);
}

// A receiver thread records while the host starts and stops recordings: every file that comes
// out is well formed, whatever the interleaving.
TEST(RecordingConcurrency, StartStopWhileFramesArrive) {
    NotificationLog log;
    testsupport::TempDir dir;
    auto client = testsupport::MakeRecordingClient();
    ASSERT_TRUE(client);
    CAVSource *source = client->source.get();
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        uint32_t i = 0;
        while (!done) {
            const bool key = i % 10 == 0;
            const auto frame = Frame(300 + i % 700, key, i);
            testsupport::RecordFrame(*client, frame, key);
            const uint8_t voice[] = {0x00, 0x01, 0x01, 0x00, 0x11, 0x22};
            testsupport::RecordVoice(*client, voice, i);
            ++i;
        }
    });
    std::vector<std::string> paths;
    for (int round = 0; round < 40; ++round) {
        paths.push_back(dir.File("r" + std::to_string(round) + ".264"));
        ASSERT_EQ(VLNET_ClientStartRecord(testsupport::Expose(*client), paths.back().c_str(), 0), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(VLNET_ClientStopRecord(testsupport::Expose(*client)), 1);
    }
    done = true;
    receiver.join();
    source->Stop();
    source->Release();
    for (const std::string &p : paths) {
        if (!std::filesystem::exists(p)) {
            continue; // no key frame came in time: deleted, as it should be
        }
        const ParsedFile file = Parse(testsupport::ReadFile(p));
        ASSERT_FALSE(file.records.empty()) << p;
        EXPECT_EQ(file.records.front().header.frameType, 7u) << p;
        for (const auto &entry : file.index) {
            EXPECT_TRUE(std::any_of(file.records.begin(), file.records.end(),
                                    [&](const ParsedRecord &r) { return r.offset == entry.offset; }))
                << p;
        }
    }
}

// Alarm recordings started and stopped while frames arrive on another thread, with a pre-roll:
// each file begins at a key frame and holds consecutive frames, none twice, none left out.
TEST(RecordingConcurrency, PreRollStartsWhileFramesArriveHoldEachFrameOnce) {
    NotificationLog log;
    testsupport::TempDir dir;
    auto client = testsupport::MakeRecordingClient();
    ASSERT_TRUE(client);
    CAVSource *source = client->source.get();
    ASSERT_EQ(VLNET_ClientSetPreRoll(testsupport::Expose(*client), 1), 1);
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        for (uint32_t i = 0; !done; ++i) {
            const bool key = i % 10 == 0;
            testsupport::RecordFrame(*client, Numbered(i, key), key);
            if (i % 5 == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<std::string> paths;
    for (int round = 0; round < 100; ++round) {
        paths.push_back(dir.File("e" + std::to_string(round) + ".264"));
        VLNET_HANDLE handle = testsupport::Expose(*client);
        ASSERT_EQ(VLNET_ClientStartAlarmRecord(handle, paths.back().c_str(), 30), 1);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        ASSERT_EQ(VLNET_ClientStopAlarmRecord(handle), 1);
    }
    done = true;
    receiver.join();
    source->Stop();
    source->Release();
    for (const std::string &p : paths) {
        ASSERT_TRUE(std::filesystem::exists(p)) << p << ": the pre-roll held a key frame";
        const ParsedFile file = Parse(testsupport::ReadFile(p));
        ASSERT_FALSE(file.records.empty()) << p;
        EXPECT_EQ(file.records.front().header.frameType, 7u) << p;
        uint32_t expected = NumberOf(file.records.front().payload);
        for (const ParsedRecord &r : file.records) {
            ASSERT_EQ(NumberOf(r.payload), expected) << p;
            ++expected;
        }
    }
}

} // namespace
