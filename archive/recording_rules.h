// What a server that records around the clock decides for each camera, fed its clocks and
// what it has seen: when a segment is due to be cut, when an event recording starts, is cut
// and ends, where a closed segment lies on the wall clock, when the system clock stepped, and
// the next segment's path. Pure: the recorder's shell (recorder.h) brings the clocks, the
// library's notifications and the disks, and acts on what these say.
#pragma once

#include "archive/retention.h"
#include "search/record_path.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vlnet::archive {

enum class RecordMode { Off, Continuous, Events };
// "continuous", "events", "off"; nothing for another word.
std::optional<RecordMode> ParseRecordMode(std::string_view text);
const char *RecordModeName(RecordMode mode);

// A camera's recording settings, as the configuration gives them (these defaults).
struct RecordSettings {
    RecordMode mode = RecordMode::Off;
    int segmentSeconds = 60;  // 1 to 86400
    int preRollSeconds = 5;   // 0 to 60, what the library keeps at most
    int postRollSeconds = 10; // 0 to 3600
    std::optional<int> keepDays;
    std::optional<int> keepEventDays;
    bool operator==(const RecordSettings &) const = default;
};
inline constexpr int kMaxSegmentSeconds = 86400;
inline constexpr int kMaxPreRollSeconds = 60;
inline constexpr int kMaxPostRollSeconds = 3600;

// An event recording is cut into pieces of at most this long, or the segment's length when that
// is longer: the library's alarm recording cannot switch files, so a cut is a stop and a start,
// which begins again with a short pre-roll; pieces much shorter than this would repeat too much.
inline constexpr int kEventPieceSeconds = 300;
// The pre-roll the piece after such a cut begins with: enough to reach back over the stop, so
// that nothing between the two files is lost, and little that the first file holds too.
inline constexpr int kCutPreRollSeconds = 1;

// When a continuous segment is cut: every `segmentSeconds` of the steady clock from its
// recording's start (a step of the system clock neither hastens nor delays a cut). The library
// makes the cut at the stream's next key frame, so a segment runs a little past its due time and
// the next one's due time counts from the recording's start, not from that late cut: segments
// are `segmentSeconds` long on average. The switch is asked once per segment.
class SegmentCutter {
public:
    explicit SegmentCutter(int segmentSeconds) : lengthUs_(int64_t{segmentSeconds} * 1000000) {}
    // A new recording: the next Began counts the due times from there.
    void NewRecording();
    // A segment began (its first key frame was written); its cut is due at the first due time
    // after it.
    void Began(int64_t steadyUs);
    // Whether the switch is to be asked now; true once per segment.
    bool AskNow(int64_t steadyUs);
    // Until the next Began: the segment's end is not asked again.
    bool Asked() const { return asked_; }

private:
    int64_t lengthUs_;
    std::optional<int64_t> originUs_; // the recording's first segment's start
    std::optional<int64_t> dueUs_;
    bool asked_ = false;
};

// An event recording's window. A motion or alarm event opens it (the recording begins with the
// pre-roll); each further event moves its end to `postRollSeconds` after that event; a hold
// (the page's "rec") keeps it open until released. A piece that has run for the cap is cut
// while the window stays open, so that an endless alarm still makes files of bounded size.
class EventWindow {
public:
    enum class Action { None, Start, Cut, Stop };
    EventWindow(int postRollSeconds, int capSeconds)
        : postRollUs_(int64_t{postRollSeconds} * 1000000), capUs_(int64_t{capSeconds} * 1000000) {}
    // An event at `nowUs` (steady clock): Start when the window was closed, else None.
    Action Event(int64_t nowUs);
    // The hold on or off: Start when it opens a closed window; released, the window ends at the
    // later of now and the post-roll of the last event.
    Action Hold(bool on, int64_t nowUs);
    // Every so often: Stop once the window's end has passed, Cut once the piece is as long as
    // the cap (the next piece counts from now), else None.
    Action Tick(int64_t nowUs);
    // The recording could not be started (or ended by itself): the window is closed.
    void Close();
    bool IsOpen() const { return open_; }
    bool Held() const { return held_; }

private:
    int64_t postRollUs_;
    int64_t capUs_;
    bool open_ = false;
    bool held_ = false;
    int64_t endUs_ = 0;
    int64_t pieceStartUs_ = 0;
};

// A closed segment's place on the wall clock: it begins at the system clock's reading when its
// first frame was recorded (less `leadUs`, what of the stream came before that moment: an event
// recording's pre-roll), and lasts the stream's own duration. It never begins before the end of
// the previous segment of the same camera and type, so that a clock set back makes no overlap,
// and is never of negative length.
struct SegmentPlace {
    int64_t startUs = 0;
    int64_t endUs = 0;
    bool operator==(const SegmentPlace &) const = default;
};
SegmentPlace PlaceSegment(int64_t startWallUs, int64_t leadUs, int64_t durationUs,
                          std::optional<int64_t> previousEndUs);

// The system clock's steps: between two looks, the system clock moved by more or less than the
// steady clock, beyond the tolerance (a clock set by hand, or stepped by NTP). A slow slew never
// adds up to a step, since each look compares with the one before.
class ClockWatch {
public:
    explicit ClockWatch(int64_t toleranceUs = 2000000) : toleranceUs_(toleranceUs) {}
    // The step in microseconds (positive: set forward), or nothing.
    std::optional<int64_t> Look(int64_t wallUs, int64_t steadyUs);

private:
    int64_t toleranceUs_;
    std::optional<int64_t> offsetUs_; // wall minus steady at the last look
};

// The camera as its record files name it.
struct CameraIdentity {
    std::string name;
    std::string address;
    int channel = 1;
};
// The next segment's path on `disk`, named by its start (local time) through the record files'
// own naming rule; when a file of that name is taken (on the disk, or one this server is about
// to write), the further names of that second ("_2", "_3", ...). Empty when none is free.
std::string NextSegmentPath(const CameraIdentity &camera, SegmentType type,
                            const std::string &disk, const vlsearch::Moment &start,
                            const std::function<bool(const std::string &)> &taken);

// A camera's recorded bytes per hour, from its latest closed segments (at most the last
// `windowUs` before `nowUs`); 0 when they cover no time.
double MeasuredBytesPerHour(std::span<const Segment> segments, int64_t nowUs,
                            int64_t windowUs = 3600LL * 1000000);

} // namespace vlnet::archive
