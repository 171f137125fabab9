/*
 * Turns clock readings and recorded sizes into recording decisions, keeping no clock of its own. A
 * cutter is told of each segment through Began, and AskNow then answers true once when the due
 * time is reached. An event window is opened by Event or Hold, but its cuts and its end are
 * reported by Tick, so the caller must keep ticking. The other functions place a closed segment,
 * detect a clock step, find a free path and measure a rate.
 */
#include "archive/recording_rules.h"

#include <algorithm>

namespace vlnet::archive {

std::optional<RecordMode> ParseRecordMode(std::string_view text) {
    if (text == "continuous") {
        return RecordMode::Continuous;
    }
    if (text == "events") {
        return RecordMode::Events;
    }
    if (text == "off") {
        return RecordMode::Off;
    }
    return std::nullopt;
}

const char *RecordModeName(RecordMode mode) {
    switch (mode) {
    case RecordMode::Continuous:
        return "continuous";
    case RecordMode::Events:
        return "events";
    case RecordMode::Off:
        break;
    }
    return "off";
}

void SegmentCutter::NewRecording() {
    originUs_.reset();
    dueUs_.reset();
    asked_ = false;
}

void SegmentCutter::Began(int64_t steadyUs) {
    // A reading before the origin becomes the origin, so `passed` is never negative.
    if (!originUs_ || steadyUs < *originUs_) {
        originUs_ = steadyUs;
    }
    // With a length of 60 s, an origin of 0 and a segment begun at 61.5 s, passed is 1 and the cut
    // is due at 120 s, not 121.5 s. The length divides, so it must not be zero.
    const int64_t passed = (steadyUs - *originUs_) / lengthUs_;
    dueUs_ = *originUs_ + (passed + 1) * lengthUs_;
    asked_ = false;
}

bool SegmentCutter::AskNow(int64_t steadyUs) {
    if (!dueUs_ || asked_ || steadyUs < *dueUs_) {
        return false;
    }
    asked_ = true;
    return true;
}

EventWindow::Action EventWindow::Event(int64_t nowUs) {
    endUs_ = std::max(endUs_, nowUs + postRollUs_);
    if (open_) {
        return Action::None;
    }
    open_ = true;
    pieceStartUs_ = nowUs;
    // Set afresh, so that an end left by an earlier window cannot stretch this one.
    endUs_ = nowUs + postRollUs_;
    return Action::Start;
}

EventWindow::Action EventWindow::Hold(bool on, int64_t nowUs) {
    if (!on) {
        if (held_) {
            held_ = false;
            // Release only fixes the end; the Stop comes from the first Tick at or after it.
            endUs_ = std::max(endUs_, nowUs);
        }
        return Action::None;
    }
    held_ = true;
    if (open_) {
        return Action::None;
    }
    open_ = true;
    pieceStartUs_ = nowUs;
    endUs_ = nowUs;
    return Action::Start;
}

EventWindow::Action EventWindow::Tick(int64_t nowUs) {
    if (!open_) {
        return Action::None;
    }
    // Tested before the cap, so a window that is over is not cut into one more piece.
    if (!held_ && nowUs >= endUs_) {
        open_ = false;
        return Action::Stop;
    }
    if (nowUs - pieceStartUs_ >= capUs_) {
        pieceStartUs_ = nowUs;
        return Action::Cut;
    }
    return Action::None;
}

void EventWindow::Close() {
    open_ = false;
    held_ = false;
}

SegmentPlace PlaceSegment(int64_t startWallUs, int64_t leadUs, int64_t durationUs,
                          std::optional<int64_t> previousEndUs) {
    int64_t start = startWallUs - std::max<int64_t>(leadUs, 0);
    if (previousEndUs && start < *previousEndUs) {
        // The whole segment moves and keeps its duration: start 100 s, lead 5 s, duration 65 s and
        // a previous end of 97 s give 97 to 162 s.
        start = *previousEndUs;
    }
    return {start, start + std::max<int64_t>(durationUs, 0)};
}

std::optional<int64_t> ClockWatch::Look(int64_t wallUs, int64_t steadyUs) {
    const int64_t offset = wallUs - steadyUs;
    const std::optional<int64_t> last = offsetUs_;
    // Replaced on every look, so a step is reported once.
    offsetUs_ = offset;
    if (!last) {
        return std::nullopt;
    }
    const int64_t step = offset - *last;
    if (step > toleranceUs_ || step < -toleranceUs_) {
        return step;
    }
    return std::nullopt;
}

std::string NextSegmentPath(const CameraIdentity &camera, SegmentType type,
                            const std::string &disk, const vlsearch::Moment &start,
                            const std::function<bool(const std::string &)> &taken) {
    vlsearch::RecordName name = vlsearch::NameRecord(
        camera.name, camera.address, camera.channel, start,
        type == SegmentType::Event ? vlsearch::RecordType::Alarm : vlsearch::RecordType::Normal);
    // A clock set back an hour meets every second of that hour already written: enough room.
    constexpr int kMostInOneSecond = 100000;
    for (int sequence = 1; sequence <= kMostInOneSecond; ++sequence) {
        name.sequence = sequence;
        std::string path = vlsearch::RecordFilePath(disk, name);
        if (!taken(path)) {
            return path;
        }
    }
    return {};
}

double MeasuredBytesPerHour(std::span<const Segment> segments, int64_t nowUs, int64_t windowUs) {
    double bytes = 0;
    int64_t covered = 0;
    for (const Segment &segment : segments) {
        if (segment.endUs <= nowUs - windowUs || segment.endUs <= segment.startUs) {
            continue;
        }
        bytes += static_cast<double>(segment.bytes);
        // Divides by recorded time, not by the window, so gaps do not lower the rate: two 60 s
        // segments of 30 MB each give 1.8 GB per hour.
        covered += segment.endUs - segment.startUs;
    }
    if (covered <= 0) {
        return 0;
    }
    return bytes * 3600.0 * 1000000.0 / static_cast<double>(covered);
}

} // namespace vlnet::archive
