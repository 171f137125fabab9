// The timeline of the recordings, pure: the catalog's spans and events over a range turned into
// what the page draws, per camera: the spans recorded (continuous and event recordings apart),
// the gaps where nothing was, and the events, all merged at a resolution, the smallest gap worth
// showing, so that a month of one-minute segments is a few spans and not 43,200 rows. The
// catalog's Spans, asked with the resolution as the join, has merged most already; a segment
// row is a span of one.
#pragma once

#include "archive/catalog.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace vlnet::archive {

struct TimelineRange {
    int64_t fromUs = 0; // [fromUs, toUs), microseconds since 1970
    int64_t toUs = 0;
    int64_t resolutionUs = 0; // pieces closer than this are one; see FitResolution
    int64_t nowUs = 0;        // no gap is drawn past it (what is later is not yet recorded)
};

// The most pieces a row holds, whatever the resolution asked: the range over this is the
// smallest resolution used.
inline constexpr int64_t kTimelineMostPieces = 2000;
int64_t FitResolution(int64_t fromUs, int64_t toUs, int64_t askedUs);

struct TimelineSpan {
    int64_t startUs = 0; // clipped to the range
    int64_t endUs = 0;
    SegmentType type = SegmentType::Continuous;
    uint64_t segments = 0; // how many were merged into it
    bool operator==(const TimelineSpan &) const = default;
};

struct TimelineGap {
    int64_t startUs = 0;
    int64_t endUs = 0;
    bool operator==(const TimelineGap &) const = default;
};

// Events of one kind closer than the resolution, as one mark.
struct TimelineMark {
    int64_t startUs = 0; // the first's time
    int64_t endUs = 0;   // the last's
    std::string kind;
    size_t count = 0;
    bool operator==(const TimelineMark &) const = default;
};

struct CameraTimeline {
    std::string camera;
    std::vector<TimelineSpan> spans; // by start; continuous and event spans may overlap
    std::vector<TimelineGap> gaps;   // where neither kind recorded, longer than the resolution
    std::vector<TimelineMark> events;
};

struct Timeline {
    int64_t resolutionUs = 0; // as used
    std::vector<CameraTimeline> cameras;
    std::vector<TimelineMark> serverEvents; // those of no camera (clock steps, disks)
};

// `cameras` first, in their order (a camera without a span is all gap), then any other camera
// the spans or events name, by name. Spans in any order; what lies outside the range is passed
// over.
Timeline BuildTimeline(std::span<const Span> recorded, std::span<const EventRow> events,
                       std::span<const std::string> cameras, const TimelineRange &range);

// Which recording plays from a moment, as a rank (lower is better) of one that ends after it:
// one that holds the moment before one that begins after it; among those that hold it,
// continuous before event; among those after it, the earliest start, continuous first at the
// same start. Segments and spans are both chosen by it.
inline std::tuple<bool, int64_t, bool> PlayRank(int64_t startUs, SegmentType type, int64_t atUs) {
    const bool after = startUs > atUs;
    return {after, after ? startUs : 0, type != SegmentType::Continuous};
}

// Playing a camera's recordings from a moment, among rows of that camera (any order), by
// PlayRank. Nothing when every row ends by then.
std::optional<SegmentRow> SegmentToPlay(std::span<const SegmentRow> rows, int64_t atUs);
// What plays after `current`: the row that begins within `joinUs` of its end (before or after)
// and ends after it; of the same type first, then the earliest. Nothing where the recording stops
// (an event recording begun long before the end is not run into: it would play its start again).
std::optional<SegmentRow> NextSegment(std::span<const SegmentRow> rows, const SegmentRow &current,
                                      int64_t joinUs);

} // namespace vlnet::archive
