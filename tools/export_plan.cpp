#include "tools/export_plan.h"

#include <algorithm>
#include <limits>

namespace vlnet::tools {

namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

constexpr int64_t kNameStepUs = 1'000'000; // a name's start is to the second

// Where a segment's pictures end: a segment of one picture still lasts.
int64_t EndOf(const RecordSegment &segment) {
    return std::max(segment.endUs, segment.startUs + 1);
}

// The segment that covers `at` (starting no later than the tolerance after it, ending after it),
// the earliest first; nothing when none does.
const RecordSegment *Covering(std::span<const RecordSegment *const> sorted, int64_t at) {
    for (const RecordSegment *segment : sorted) {
        if (segment->startUs > at + kJoinToleranceUs) {
            break;
        }
        if (EndOf(*segment) > at) {
            return segment;
        }
    }
    return nullptr;
}

// The first start after `at`, or kNever.
int64_t NextStart(std::span<const RecordSegment *const> sorted, int64_t at) {
    for (const RecordSegment *segment : sorted) {
        if (segment->startUs > at) {
            return segment->startUs;
        }
    }
    return kNever;
}

std::vector<const RecordSegment *> Sorted(std::span<const RecordSegment> segments,
                                          const std::string &camera, SegmentKind kind) {
    std::vector<const RecordSegment *> sorted;
    for (const RecordSegment &segment : segments) {
        if (segment.camera == camera && segment.kind == kind && segment.endUs >= segment.startUs) {
            sorted.push_back(&segment);
        }
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto *a, const auto *b) { return a->startUs < b->startUs; });
    return sorted;
}

// Builds the plan by a cursor that moves from the range's start to its end.
class Planner {
public:
    Planner(std::span<const RecordSegment> segments, const std::string &camera, int64_t from,
            int64_t to)
        : continuous(Sorted(segments, camera, SegmentKind::Continuous)),
          events(Sorted(segments, camera, SegmentKind::Event)), cursor(from), fromUs(from),
          toUs(to) {}

    ExportPlan Run() {
        while (cursor < toUs) {
            if (const RecordSegment *segment = Covering(continuous, cursor)) {
                Take(*segment, toUs);
                continue;
            }
            // Nothing continuous here: an event recording fills in up to where one resumes.
            const int64_t resumes = std::min(NextStart(continuous, cursor), toUs);
            const RecordSegment *event = Covering(events, cursor);
            if (event != nullptr && event->startUs < resumes) {
                Take(*event, resumes);
                continue;
            }
            const int64_t next = std::min(resumes, NextStart(events, cursor));
            if (next - cursor > kJoinToleranceUs) {
                plan.gaps.push_back({cursor, next}); // less is a picture's length at an end
            }
            cursor = next;
            afterGap = true;
        }
        return std::move(plan);
    }

private:
    // The segment's part from the cursor up to `limit`.
    void Take(const RecordSegment &segment, int64_t limit) {
        ExportPiece piece;
        piece.path = segment.path;
        piece.startUs = segment.startUs;
        if (plan.pieces.empty()) {
            piece.fromMs = (fromUs - segment.startUs) / 1000;
            piece.startAt = StartAt::KeyAtOrBefore;
        } else if (segment.startUs >= cursor - kJoinToleranceUs) {
            piece.joined = !afterGap; // its start is where the last piece ended
        } else {
            // It began well before: the part already covered is left out.
            piece.fromMs = (cursor - segment.startUs) / 1000;
        }
        if (limit < segment.endUs) {
            piece.toMs = (limit - segment.startUs) / 1000;
            cursor = limit;
        } else {
            cursor = EndOf(segment);
        }
        plan.pieces.push_back(std::move(piece));
        afterGap = false;
    }

    std::vector<const RecordSegment *> continuous;
    std::vector<const RecordSegment *> events;
    int64_t cursor;
    int64_t fromUs;
    int64_t toUs;
    bool afterGap = false;
    ExportPlan plan;
};

} // namespace

void FollowNamedStarts(std::vector<RecordSegment> &segments) {
    const RecordSegment *last[2] = {nullptr, nullptr}; // of each kind
    for (RecordSegment &segment : segments) {
        const RecordSegment *&before = last[segment.kind == SegmentKind::Continuous ? 0 : 1];
        if (before != nullptr && before->camera == segment.camera &&
            before->endUs > segment.startUs && before->endUs < segment.startUs + kNameStepUs) {
            const int64_t shift = before->endUs - segment.startUs;
            segment.startUs += shift;
            segment.endUs += shift;
        }
        before = &segment;
    }
}

std::optional<ExportPlan> PlanExport(std::span<const RecordSegment> segments,
                                     const std::string &camera, int64_t fromUs, int64_t toUs,
                                     std::string &why) {
    if (toUs <= fromUs) {
        why = "the end of the range is not after its start";
        return std::nullopt;
    }
    ExportPlan plan = Planner(segments, camera, fromUs, toUs).Run();
    if (plan.pieces.empty()) {
        why = "nothing of " + camera + " is recorded in that range";
        return std::nullopt;
    }
    return plan;
}

std::optional<size_t> StartingKey(std::span<const int64_t> keyMs, const ExportPiece &piece) {
    std::optional<size_t> chosen;
    for (size_t i = 0; i < keyMs.size(); ++i) {
        if (i > 0 && keyMs[i] == keyMs[i - 1]) {
            continue; // another packet of the same key frame
        }
        if (piece.startAt == StartAt::KeyAtOrBefore) {
            if (keyMs[i] > piece.fromMs && chosen) {
                break;
            }
            chosen = i; // the first one stands in when none is at or before the start
        } else if (keyMs[i] >= piece.fromMs) {
            chosen = i;
            break;
        }
    }
    if (chosen && piece.toMs && keyMs[*chosen] >= *piece.toMs) {
        return std::nullopt;
    }
    return chosen;
}

void ExportTimeLine::BeginPiece(const ExportPiece &piece, int64_t firstMs, int64_t defaultStepMs) {
    const int64_t wallUs = piece.startUs + firstMs * 1000;
    if (!started) {
        started = true;
        anchorUs = wallUs;
        pieceStart = 0;
    } else {
        const int64_t next = last + std::max<int64_t>(step > 0 ? step : defaultStepMs, 1);
        pieceStart = piece.joined ? next : std::max(next, (wallUs - anchorUs) / 1000);
    }
    offset = pieceStart - firstMs;
    step = 0;
    pieceLast.reset();
}

int64_t ExportTimeLine::At(int64_t fileMs) {
    int64_t at = fileMs + offset;
    if (last >= 0 && at <= last) {
        at = last + 1; // times that do not move on still give every picture its own place
    }
    if (pieceLast && fileMs > *pieceLast) {
        step = fileMs - *pieceLast; // by the file's clock, not the places made to move on
    }
    pieceLast = fileMs;
    last = at;
    return at;
}

} // namespace vlnet::tools
