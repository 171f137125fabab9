/*
 * Turns recorded spans and events into the rows of a timeline, and picks which segment plays at a
 * moment or after another. BuildTimeline clips the input to the range and sorts it into one Row
 * per camera; Lay then makes each Row's spans, gaps and marks through Merge, Gaps and Marks. One
 * resolution from FitResolution serves them all, so that a hole Merge bridges is not also drawn as
 * a gap. While it works, the build holds pointers and views into the caller's spans, events and
 * names, so these must stay unchanged until it returns. The two segment pickers stand apart: each
 * scans its rows once for the lowest rank and needs no order.
 */
#include "archive/timeline.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <tuple>
#include <unordered_map>

namespace vlnet::archive {

namespace {

// A recorded span after clipping to the range, the common input of the three merges in Lay.
struct Piece {
    int64_t startUs;
    int64_t endUs;
    SegmentType type;
    uint64_t segments;
};

// Joins sorted pieces that touch or lie closer than the resolution; `keep` says which take part.
template <typename Keep>
std::vector<TimelineSpan> Merge(const std::vector<Piece> &pieces, int64_t resolutionUs,
                                SegmentType type, Keep keep) {
    std::vector<TimelineSpan> spans;
    for (const Piece &piece : pieces) {
        if (!keep(piece)) {
            continue;
        }
        // Overlapping pieces give a negative distance and join too. With a resolution of 10,
        // [0,60) and [65,120) become [0,120), while [140,200) starts a new span. A distance of
        // exactly the resolution joins, which matches Gaps asking for more than it.
        if (!spans.empty() && piece.startUs - spans.back().endUs <= resolutionUs) {
            // The larger end is kept because a piece may lie inside the span: [20,50) after
            // [0,100) must not shorten it.
            spans.back().endUs = std::max(spans.back().endUs, piece.endUs);
            spans.back().segments += piece.segments;
        } else {
            spans.push_back({piece.startUs, piece.endUs, type, piece.segments});
        }
    }
    return spans;
}

// The rest of [from, until) once `covered` (sorted, merged) is taken out, each gap longer than
// the resolution.
std::vector<TimelineGap> Gaps(const std::vector<TimelineSpan> &covered, int64_t fromUs,
                              int64_t untilUs, int64_t resolutionUs) {
    std::vector<TimelineGap> gaps;
    // The end of what is covered so far. For [0,100), a resolution of 10 and covered [20,50) and
    // [70,120), the gaps are [0,20) and [50,70); `at` is then 120 and the closing call adds none.
    // With nothing covered, the whole range is one gap.
    int64_t at = fromUs;
    const auto gap = [&](int64_t endUs) {
        // Spans may begin after `untilUs`, and a gap must not reach past it.
        endUs = std::min(endUs, untilUs);
        if (endUs - at > resolutionUs) {
            gaps.push_back({at, endUs});
        }
    };
    for (const TimelineSpan &span : covered) {
        gap(span.startUs);
        at = std::max(at, span.endUs);
    }
    gap(untilUs);
    return gaps;
}

std::vector<TimelineMark> Marks(std::vector<const EventRow *> &events, int64_t resolutionUs) {
    // Sorts the caller's vector in place; events of the same time keep the order they came in.
    std::stable_sort(events.begin(), events.end(),
                     [](const EventRow *a, const EventRow *b) { return a->timeUs < b->timeUs; });
    std::vector<TimelineMark> marks;
    // Indexes, since `marks` moves its elements as it grows; the keys view the events' own strings
    // for the same reason. Keeping the last mark per kind lets a kind go on as one mark though
    // other kinds fall in between.
    std::map<std::string_view, size_t> lastOfKind; // into marks
    for (const EventRow *event : events) {
        const auto last = lastOfKind.find(event->kind);
        // Measured from the mark's last event, so a steady run stays one mark however long: with a
        // resolution of 10, times 0, 8 and 16 give one mark of 3, and 30 starts the next.
        if (last != lastOfKind.end() && event->timeUs - marks[last->second].endUs <= resolutionUs) {
            marks[last->second].endUs = event->timeUs;
            ++marks[last->second].count;
            continue;
        }
        lastOfKind[event->kind] = marks.size();
        marks.push_back({event->timeUs, event->timeUs, event->kind, 1});
    }
    return marks;
}

// What BuildTimeline collects for one camera; the events point into the caller's span.
struct Row {
    std::string camera;
    std::vector<Piece> pieces;
    std::vector<const EventRow *> events;
};

CameraTimeline Lay(Row &row, const TimelineRange &range, int64_t resolutionUs) {
    // Merge compares each piece only with the last span, so it needs them by start.
    std::sort(row.pieces.begin(), row.pieces.end(),
              [](const Piece &a, const Piece &b) { return a.startUs < b.startUs; });
    CameraTimeline line;
    line.camera = row.camera;
    line.spans = Merge(row.pieces, resolutionUs, SegmentType::Continuous,
                       [](const Piece &p) { return p.type == SegmentType::Continuous; });
    const auto events = Merge(row.pieces, resolutionUs, SegmentType::Event,
                              [](const Piece &p) { return p.type == SegmentType::Event; });
    // Both types merged together, so that a gap is drawn only where neither recorded. The type
    // passed is a filler, as Gaps reads only the bounds.
    const auto covered = Merge(row.pieces, resolutionUs, SegmentType::Continuous,
                               [](const Piece &) { return true; });
    line.spans.insert(line.spans.end(), events.begin(), events.end());
    std::stable_sort(
        line.spans.begin(), line.spans.end(),
        [](const TimelineSpan &a, const TimelineSpan &b) { return a.startUs < b.startUs; });
    // Ends the gaps at now when it lies inside the range. A range wholly in the future gives
    // `until` equal to `fromUs` and so no gap. std::clamp needs `fromUs` not above `toUs`.
    const int64_t until = std::clamp(range.nowUs, range.fromUs, range.toUs);
    line.gaps = Gaps(covered, range.fromUs, until, resolutionUs);
    line.events = Marks(row.events, resolutionUs);
    return line;
}

} // namespace

int64_t FitResolution(int64_t fromUs, int64_t toUs, int64_t askedUs) {
    // One day is 86,400 s, and over 2000 pieces that is 43.2 s, so a request for 1 s is raised to
    // 43.2 s and one for 60 s stands. An empty or reversed range sets no least, and a negative
    // request becomes 0.
    const int64_t least = toUs > fromUs ? (toUs - fromUs) / kTimelineMostPieces : 0;
    return std::max({askedUs, least, int64_t{0}});
}

Timeline BuildTimeline(std::span<const Span> recorded, std::span<const EventRow> events,
                       std::span<const std::string> cameras, const TimelineRange &range) {
    Timeline timeline;
    timeline.resolutionUs = FitResolution(range.fromUs, range.toUs, range.resolutionUs);
    std::vector<Row> rows;
    std::unordered_map<std::string_view, size_t> byName; // views of the callers' strings
    // Finds a camera's row or adds it. The reference holds only until the next call, which may
    // grow `rows` and move them.
    const auto rowOf = [&](const std::string &camera) -> Row & {
        const auto [found, added] = byName.try_emplace(camera, rows.size());
        if (added) {
            rows.push_back({camera, {}, {}});
        }
        return rows[found->second];
    };
    // Entered first to fix their order and to give a row to cameras that recorded nothing; a name
    // given twice gets one row.
    for (const std::string &camera : cameras) {
        rowOf(camera);
    }
    const size_t configured = rows.size();
    for (const Span &span : recorded) {
        // Clipped to the range: for [100,200), a span [50,120) becomes [100,120).
        const int64_t start = std::max(span.startUs, range.fromUs);
        const int64_t end = std::min(span.endUs, range.toUs);
        if (end > start ||
            (span.startUs == span.endUs && start >= range.fromUs && start < range.toUs)) {
            rowOf(span.camera)
                .pieces.push_back(
                    {start, std::max(start, end), span.type, std::max<uint64_t>(span.segments, 1)});
        }
    }
    std::vector<const EventRow *> server;
    for (const EventRow &event : events) {
        if (event.timeUs < range.fromUs || event.timeUs >= range.toUs) {
            continue;
        }
        if (event.camera.empty()) {
            server.push_back(&event);
        } else {
            rowOf(event.camera).events.push_back(&event);
        }
    }
    // Only the rows added beyond the configured cameras are sorted. This breaks the indexes in
    // `byName`, so `rowOf` must not be called from here on.
    std::sort(rows.begin() + static_cast<std::ptrdiff_t>(configured), rows.end(),
              [](const Row &a, const Row &b) { return a.camera < b.camera; });
    for (Row &row : rows) {
        timeline.cameras.push_back(Lay(row, range, timeline.resolutionUs));
    }
    timeline.serverEvents = Marks(server, timeline.resolutionUs);
    return timeline;
}

std::optional<SegmentRow> SegmentToPlay(std::span<const SegmentRow> rows, int64_t atUs) {
    const SegmentRow *best = nullptr;
    const auto rank = [atUs](const SegmentRow &row) {
        return PlayRank(row.startUs, row.type, atUs);
    };
    for (const SegmentRow &row : rows) {
        // The end is exclusive: a row that ends exactly at `atUs` has nothing left to play.
        if (row.endUs <= atUs) {
            continue;
        }
        // At 100, a continuous [80,120) ranks before an event [90,110), and both before a row that
        // begins at 105. On equal ranks the first row stays.
        if (best == nullptr || rank(row) < rank(*best)) {
            best = &row;
        }
    }
    return best != nullptr ? std::optional(*best) : std::nullopt;
}

std::optional<SegmentRow> NextSegment(std::span<const SegmentRow> rows, const SegmentRow &current,
                                      int64_t joinUs) {
    const SegmentRow *best = nullptr;
    const auto rank = [&current](const SegmentRow &row) {
        // False sorts before true, so a row of the same type wins even over an earlier start of
        // the other type.
        return std::tuple(row.type != current.type, row.startUs);
    };
    for (const SegmentRow &row : rows) {
        // With an end of 100 and a join of 5, starts from 95 to 105 pass, both included. The row
        // must also end after 100, so repeated calls move strictly forward and cannot circle
        // between overlapping rows.
        if (row.id == current.id || row.startUs < current.endUs - joinUs ||
            row.startUs > current.endUs + joinUs || row.endUs <= current.endUs) {
            continue;
        }
        if (best == nullptr || rank(row) < rank(*best)) {
            best = &row;
        }
    }
    return best != nullptr ? std::optional(*best) : std::nullopt;
}

} // namespace vlnet::archive
