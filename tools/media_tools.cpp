#include "media_tools.h"

#include "platform/file_system.h"
#include "platform/ticks.h"
#include "record/record_frame_reader.h"
#include "record/record_reader.h"
#include "record/recorder.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace vlnet::tools {
namespace {

// Offsets of the start codes (00 00 01, also inside 00 00 00 01) and the payload that follows.
struct Nal {
    size_t start; // first byte of the start code
    size_t payload;
};

std::vector<Nal> FindNals(const Bytes &s) {
    std::vector<Nal> nals;
    for (size_t i = 0; i + 3 <= s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            const size_t start = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
            nals.push_back({start, i + 3});
            i += 2;
        }
    }
    return nals;
}

std::vector<Bytes> CutAt(const Bytes &s, const std::vector<size_t> &cuts) {
    std::vector<Bytes> frames;
    for (size_t k = 0; k < cuts.size(); ++k) {
        const size_t end = k + 1 < cuts.size() ? cuts[k + 1] : s.size();
        frames.emplace_back(s.begin() + static_cast<long>(cuts[k]),
                            s.begin() + static_cast<long>(end));
    }
    return frames;
}

std::atomic<uint32_t> builderClock{0};
uint32_t BuilderTicks() { return builderClock.load(); }

// The builder wants no notices: it learns the outcome from the file itself.
class QuietEvents final : public record::RecorderEvents {
public:
    void RecordingOpen(record::RecordingKind, bool) override {}
    void RecordNotice(int32_t) override {}
};

} // namespace

std::vector<Bytes> SplitH264AccessUnits(const Bytes &stream) {
    std::vector<size_t> cuts;
    for (const Nal &nal : FindNals(stream)) {
        if (nal.payload < stream.size() && (stream[nal.payload] & 0x1F) == 9) {
            cuts.push_back(nal.start);
        }
    }
    return CutAt(stream, cuts);
}

bool IsH264KeyFrame(const Bytes &frame) {
    for (const Nal &nal : FindNals(frame)) {
        if (nal.payload < frame.size() && (frame[nal.payload] & 0x1F) == 5) {
            return true;
        }
    }
    return false;
}

std::vector<Bytes> SplitJpegImages(const Bytes &stream) {
    std::vector<size_t> cuts;
    for (size_t i = 0; i + 2 < stream.size(); ++i) {
        // Start of image followed by another marker; inside entropy-coded data FF is stuffed.
        if (stream[i] == 0xFF && stream[i + 1] == 0xD8 && stream[i + 2] == 0xFF) {
            cuts.push_back(i);
        }
    }
    return CutAt(stream, cuts);
}

std::vector<Bytes> SplitMpeg4Frames(const Bytes &stream) {
    std::vector<size_t> cuts;
    bool first = true;
    for (const Nal &nal : FindNals(stream)) {
        if (nal.payload < stream.size() && stream[nal.payload] == 0xB6) {
            cuts.push_back(first ? 0 : nal.payload - 3);
            first = false;
        }
    }
    return CutAt(stream, cuts);
}

bool IsMpeg4KeyFrame(const Bytes &frame) {
    for (const Nal &nal : FindNals(frame)) {
        if (nal.payload + 1 < frame.size() && frame[nal.payload] == 0xB6) {
            return (frame[nal.payload + 1] >> 6) == 0; // vop_coding_type I
        }
    }
    return false;
}

Bytes ReadWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<Bytes> MakeVoiceFrames(const Bytes &coded, size_t bytesPerFrame) {
    std::vector<Bytes> frames;
    for (size_t at = 0; at + bytesPerFrame <= coded.size(); at += bytesPerFrame) {
        const auto words = static_cast<uint16_t>(bytesPerFrame / 2);
        Bytes frame = {0x00, 0x01, static_cast<uint8_t>(words), static_cast<uint8_t>(words >> 8)};
        frame.insert(frame.end(), coded.begin() + static_cast<long>(at),
                     coded.begin() + static_cast<long>(at + bytesPerFrame));
        frames.push_back(std::move(frame));
    }
    return frames;
}

struct RecordBuilder::Impl {
    QuietEvents events;
    record::Recorder recorder{events};
    record::StreamHeader header{};
    std::string path;
    uint32_t frameMs = 40;
    bool open = false;
};

RecordBuilder::RecordBuilder() : impl(std::make_unique<Impl>()) {}

RecordBuilder::~RecordBuilder() {
    if (impl->open) {
        Close();
    }
}

bool RecordBuilder::Open(const std::string &path, const Stream &stream) {
    impl->header = record::StreamHeader{
        stream.videoCodec, stream.audioCodec, stream.width, stream.height, 0,
        record::FrameRateInRange(stream.frameRate)};
    impl->path = path;
    impl->frameMs = stream.frameRate > 0 ? 1000 / stream.frameRate : 40;
    if (!impl->recorder.AllocateBuffers()) {
        return false;
    }
    builderClock = stream.startTick;
    SetTickSource(&BuilderTicks);
    impl->open = impl->recorder.Start(record::RecordingKind::Normal, path.c_str(),
                                      stream.startTick, 0) == 1;
    if (!impl->open) {
        SetTickSource(nullptr);
    }
    return impl->open;
}

void RecordBuilder::AddVideo(const Bytes &frame, bool key) {
    const bool mjpeg = impl->header.videoCodec == 26;
    if (key || mjpeg) {
        impl->recorder.KeyPoint(impl->header); // every JPEG image is a key point
    }
    impl->recorder.RecordVideo({}, frame, mjpeg ? 0 : (key ? 7 : 1), key || mjpeg,
                               impl->header.width, impl->header.height,
                               record::LimitRule::Reach);
    builderClock += impl->frameMs;
}

void RecordBuilder::AddAudio(const Bytes &voiceFrame) {
    impl->recorder.RecordAudio(voiceFrame, impl->header.audioCodec, builderClock.load());
}

bool RecordBuilder::SwitchTo(const std::string &path) {
    if (!impl->open || impl->recorder.Switch(record::RecordingKind::Normal, path.c_str()) != 1) {
        return false;
    }
    impl->path = path;
    return true;
}
bool RecordBuilder::Close() {
    if (!impl->open) {
        return false;
    }
    impl->open = false;
    impl->recorder.Stop(record::RecordingKind::Normal);
    impl->recorder.FreeBuffers();
    SetTickSource(nullptr);
    std::FILE *file = std::fopen(impl->path.c_str(), "rb");
    if (file == nullptr) {
        return false; // no key frame came: the recorder deleted the file
    }
    std::fclose(file);
    return true;
}

std::optional<RecordFileSummary> SummariseRecordFile(const std::string &path,
                                                     std::string &why) {
    const int fd = OpenForReading(path.c_str());
    if (fd < 0) {
        why = "cannot be opened";
        return std::nullopt;
    }
    const record::FileSource source(fd);
    RecordFileSummary summary;
    record::OpenError error = record::OpenError::None;
    const auto info = record::OpenRecordFile(source, &error);
    if (info && info->kind != record::FileKind::Avi && info->kind != record::FileKind::Legacy) {
        // What the records themselves hold: the header names an audio codec even when none
        // was recorded, and the index's whole seconds are not the length. Video records carry
        // the recorder's milliseconds; a voice record keeps its source's own time stamp, except
        // in a recording without video, where the recorder's milliseconds are the voice's.
        const bool soundOnly = info->videoCodec == record::kNoVideoCodec;
        std::vector<uint8_t> buffer(size_t{4} << 20);
        record::RecordFrameReader reader(source, buffer);
        bool any = false;
        uint32_t first = 0;
        uint32_t last = 0;
        while (const auto item = reader.Next()) {
            if (item->frameKind == record::kAudio) {
                ++summary.audioRecords;
                if (!soundOnly) {
                    continue;
                }
            } else {
                ++summary.videoFrames;
            }
            const uint32_t at = item->header.timestamp;
            first = any ? std::min(first, at) : at;
            last = any ? std::max(last, at) : at;
            any = true;
        }
        summary.videoFrames += reader.FramesPassedOver();
        summary.durationMs = any ? last - first : 0;
        summary.timed = true;
    }
    CloseDescriptor(fd);
    if (!info) {
        static const char *const reasons[] = {"", "not a record or device AVI file",
                                              "its header is cut short", "its index is empty",
                                              "its frame rate is 0"};
        why = reasons[static_cast<int>(error)];
        return std::nullopt;
    }
    switch (info->kind) {
    case record::FileKind::Legacy:
        summary.kind = "legacy record file";
        break;
    case record::FileKind::Avi:
        summary.kind = "device AVI file";
        summary.avi = true;
        break;
    case record::FileKind::H264:
        summary.kind = "record file";
        break;
    case record::FileKind::Mjpeg:
        summary.kind = "record file (Motion JPEG)";
        break;
    }
    summary.videoCodec = info->videoCodec;
    summary.audioCodec = info->audioCodec;
    summary.width = info->width;
    summary.height = info->height;
    summary.frameRate = info->frameRate;
    summary.indexPoints = info->index.size();
    summary.scanned = info->scanned;
    summary.totalSeconds = info->totalSeconds;
    return summary;
}

RepairResult RepairRecordFile(const std::string &path, std::string &why, size_t &indexPoints,
                              uint64_t &cutBytes) {
    indexPoints = 0;
    cutBytes = 0;
    const int fd = OpenForUpdate(path.c_str());
    if (fd < 0) {
        why = "cannot be opened for writing";
        return RepairResult::Failed;
    }
    const record::FileSource source(fd);
    record::OpenError error = record::OpenError::None;
    auto info = record::OpenRecordFile(source, &error);
    const auto fail = [&](const char *reason) {
        CloseDescriptor(fd);
        why = reason;
        return RepairResult::Failed;
    };
    if (!info) {
        return fail(error == record::OpenError::EmptyIndex ? "its index is empty"
                                                           : "not a record file");
    }
    if (info->kind != record::FileKind::H264 && info->kind != record::FileKind::Mjpeg) {
        return fail("only record files written by this library can be repaired");
    }
    if (!info->scanned) {
        CloseDescriptor(fd);
        indexPoints = info->index.size();
        return RepairResult::AlreadyWhole;
    }
    // An index point whose record was cut off cannot be played: it is left out with the bytes.
    std::erase_if(info->index, [&](const record::RecordIndexEntry &entry) {
        return entry.offset + static_cast<int64_t>(record::kFrameHeaderSize) > info->dataEnd;
    });
    if (info->index.empty()) {
        return fail("it holds no whole key frame to index");
    }
    const std::vector<uint8_t> trailer = record::EncodeTrailer(info->index);
    const int64_t size = source.Size();
    size_t written = 0;
    while (written < trailer.size()) {
        const int64_t n = WriteAt(fd, trailer.data() + written, trailer.size() - written,
                                  info->dataEnd + static_cast<int64_t>(written));
        if (n <= 0) {
            return fail("the trailer could not be written (disk full?)");
        }
        written += static_cast<size_t>(n);
    }
    const int64_t newSize = info->dataEnd + static_cast<int64_t>(trailer.size());
    if ((newSize < size && !Truncate(fd, newSize)) || !SyncToDisk(fd)) {
        return fail("the file could not be completed");
    }
    CloseDescriptor(fd);
    indexPoints = info->index.size();
    cutBytes = static_cast<uint64_t>(size - info->dataEnd);
    return RepairResult::Repaired;
}

} // namespace vlnet::tools
