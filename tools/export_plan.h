// What a range export reads: which record files, which of their pictures, and where each file's
// pictures go on the MP4's one time line. Pure: segments, index times and picture times in,
// decisions out; tools/mp4_export.cpp reads and writes around it.
//
// A camera's continuous segments follow each other (each is cut at a key frame and the next
// begins with it), so together they hold every picture once; event recordings fill in where no
// continuous segment covers a part of the range. Wall times come from the catalog (to the
// microsecond) or from a file's name (to the second), so two segments whose wall times meet
// within kJoinToleranceUs are taken as one recording: the second's first picture comes right
// after the first's last. Anything further apart is a gap, kept as a jump of the MP4's times.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vlnet::tools {

enum class SegmentKind { Continuous, Event };

// A recorded file as the catalog or the folder layout lists it.
struct RecordSegment {
    std::string path;
    std::string camera;
    int64_t startUs = 0; // wall clock of its first key frame, microseconds since 1970
    int64_t endUs = 0;   // its start plus its own duration
    SegmentKind kind = SegmentKind::Continuous;
    bool operator==(const RecordSegment &) const = default;
};

inline constexpr int64_t kJoinToleranceUs = 2'000'000;

// Where a piece's first picture is, among the file's key frames.
enum class StartAt {
    KeyAtOrBefore, // the range's start: the key frame that makes it decodable
    KeyAtOrAfter,  // a file taken on from its beginning, or from where another one stopped
};

// One file's part of an export. Times in the file's own milliseconds from its first key frame.
struct ExportPiece {
    std::string path;
    int64_t startUs = 0; // the segment's wall start: that of its first key frame
    int64_t fromMs = 0;
    StartAt startAt = StartAt::KeyAtOrAfter;
    std::optional<int64_t> toMs; // pictures before it; none: to the file's end
    // Goes on from the piece before without a gap; otherwise its pictures keep their distance
    // from the export's first one in wall time.
    bool joined = false;
    bool operator==(const ExportPiece &) const = default;
};

struct RecordingGap {
    int64_t fromUs = 0;
    int64_t toUs = 0;
    bool operator==(const RecordingGap &) const = default;
};

struct ExportPlan {
    std::vector<ExportPiece> pieces; // in the order of the time line
    std::vector<RecordingGap> gaps;  // the parts of the range nothing covers
};

// Segments listed by the folders, whose names give their starts to the second: one that begins
// before the one before it of its kind ended, by less than a second, began where that one ended
// (a name rounds its start down), and is moved there, so that the files of one second keep
// their order and none overlaps the next. In their order of the names, each kind by its start.
void FollowNamedStarts(std::vector<RecordSegment> &segments);

// The pieces of `camera`'s segments that cover [fromUs, toUs): continuous segments first, event
// recordings where none does. Nothing, with why, for an empty range or one with nothing in it.
std::optional<ExportPlan> PlanExport(std::span<const RecordSegment> segments,
                                     const std::string &camera, int64_t fromUs, int64_t toUs,
                                     std::string &why);

// The key frame a piece starts at, given the times of the file's index points in file order
// (several points of one time are one key frame recorded packet by packet: the first of them is
// taken); nothing when the piece has no key frame in its part of the file.
std::optional<size_t> StartingKey(std::span<const int64_t> keyMs, const ExportPiece &piece);

// The files' own times made one time line, in milliseconds from the export's first picture:
// every picture later than the one before, a joined piece's first picture one picture's step
// after the last one, another piece's where its wall time says (never earlier).
class ExportTimeLine {
public:
    // Before a piece's first picture: its file time, and the step to assume after the last
    // picture when no two pictures have shown one yet.
    void BeginPiece(const ExportPiece &piece, int64_t firstMs, int64_t defaultStepMs);
    // A picture of the current piece by its file time.
    int64_t At(int64_t fileMs);
    // Where the current piece's first picture went.
    int64_t PieceStart() const { return pieceStart; }

private:
    bool started = false;
    int64_t anchorUs = 0;             // the wall time of the export's first picture
    int64_t offset = 0;               // added to a file time
    int64_t last = -1;                // the last picture's place
    std::optional<int64_t> pieceLast; // the current piece's last picture's file time
    int64_t step = 0;                 // between the current piece's last two pictures
    int64_t pieceStart = 0;
};

} // namespace vlnet::tools
