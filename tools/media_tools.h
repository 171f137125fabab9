// Tools around the library for the command line and the tests: cutting elementary streams made
// by other programs into frames, writing them into a record file through the library's own
// recorder, and describing a record file through its own reader (both from the record layer,
// which knows no client).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vlnet::tools {

using Bytes = std::vector<uint8_t>;

// H.264 byte stream with an access unit delimiter in front of every access unit (ffmpeg's
// h264_metadata=aud=insert): one frame per access unit, delimiters kept.
std::vector<Bytes> SplitH264AccessUnits(const Bytes &stream);
// True when the access unit holds an IDR slice.
bool IsH264KeyFrame(const Bytes &frame);
// Concatenated JPEG images: one frame per image.
std::vector<Bytes> SplitJpegImages(const Bytes &stream);
// MPEG-4 Part 2 elementary stream: one frame per VOP; the headers before the first VOP go with it.
std::vector<Bytes> SplitMpeg4Frames(const Bytes &stream);
// True for a VOP coded as an I-VOP.
bool IsMpeg4KeyFrame(const Bytes &frame);

Bytes ReadWholeFile(const std::string &path);

// Writes a record file as a live client would have recorded it: a video frame every 1000 / fps
// ms of its own clock, audio voice frames in between.
class RecordBuilder {
public:
    struct Stream {
        uint8_t videoCodec = 96;
        uint8_t audioCodec = 1;
        uint16_t width = 0;
        uint16_t height = 0;
        uint32_t frameRate = 25;
        uint32_t startTick = 100000;
    };
    RecordBuilder();
    ~RecordBuilder();
    RecordBuilder(const RecordBuilder &) = delete;
    RecordBuilder &operator=(const RecordBuilder &) = delete;

    // False when the file cannot be created.
    bool Open(const std::string &path, const Stream &stream);
    // One frame; key frames start the recording and become index points. Advances the clock.
    void AddVideo(const Bytes &frame, bool key);
    // One voice frame (0x0100, word count, coded bytes), e.g. from MakeVoiceFrames.
    void AddAudio(const Bytes &voiceFrame);
    // The recording goes on in the file at `path` from the next key frame, as a server's
    // segments do (the recorder's Switch); false when it is not open.
    bool SwitchTo(const std::string &path);
    // Writes the trailer and closes the file; false when nothing could be kept.
    bool Close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// What a record or device AVI file holds, as `vlnet info` shows it.
struct RecordFileSummary {
    std::string kind; // "record file", "device AVI file", ...
    bool avi = false;
    int videoCodec = 0;
    int audioCodec = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned frameRate = 0;
    size_t indexPoints = 0;
    bool scanned = false; // the index was rebuilt by scanning: the file has no trailer
    unsigned totalSeconds = 0; // the index's whole seconds
    // Read from the records of a record file (not an AVI or legacy file):
    bool timed = false;
    size_t audioRecords = 0;
    size_t videoFrames = 0; // whole pictures, however many records each took
    uint32_t durationMs = 0; // from the first video record's time stamp to the last one's
};
// Nothing, with the reason in `why`, for a file that cannot be read or is refused.
std::optional<RecordFileSummary> SummariseRecordFile(const std::string &path, std::string &why);

// What `vlnet repair` did to a record file.
enum class RepairResult {
    Repaired,     // the index trailer was written
    AlreadyWhole, // the file had its trailer: nothing changed
    Failed,       // nothing changed; the reason is in `why`
};
// Gives a record file that has no index trailer (a recording cut off by a crash, a kill or a
// full disk) the trailer that a scan of its frames rebuilds, in place: the scan is made first,
// then the trailer is written where the last whole record ends (over a cut-off record's bytes,
// which no reader can use) and the file is synced. An interruption leaves a file that is still
// read by scanning and can be repaired again. `indexPoints` and `cutBytes` report what was done.
RepairResult RepairRecordFile(const std::string &path, std::string &why, size_t &indexPoints,
                              uint64_t &cutBytes);

// Cuts G.711 or G.726 coded bytes into voice frames of `bytesPerFrame` coded bytes.
std::vector<Bytes> MakeVoiceFrames(const Bytes &coded, size_t bytesPerFrame);

} // namespace vlnet::tools
