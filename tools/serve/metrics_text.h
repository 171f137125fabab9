// The gateway's figures for an operator's scraper, in Prometheus' text format (version 0.0.4):
// a snapshot of plain numbers in, the page's text out (pure). The names and their units are the
// format's conventions: counters end in _total, sizes are bytes, times seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vlnet::serve {

// A camera's stream of the two it may have.
struct StreamRow {
    bool open = false;
    double kbps = 0;
    uint64_t pictures = 0;
};

struct CameraFigures {
    std::string name;
    std::string state; // as the page shows it: "playing", "connecting", "lost", ...
    double kbps = 0;
    uint64_t pictures = 0; // received
    uint64_t packetsReceived = 0;
    uint64_t packetsLost = 0;
    uint64_t reconnects = 0;
    bool recording = false;      // a normal (continuous or the page's) recording
    bool eventRecording = false; // an alarm or event recording
    uint64_t bytesRecorded = 0;
    // Segments closed, and the time from asking for a cut to the closed file's row.
    uint64_t segmentsClosed = 0;
    double segmentCloseSeconds = 0; // their sum
    // A camera with a wall stream: each stream's own (stream="main", stream="wall").
    std::optional<StreamRow> mainStream = std::nullopt;
    std::optional<StreamRow> wallStream = std::nullopt;
};

struct DiskFigures {
    std::string path;
    bool available = false;
    uint64_t freeBytes = 0;
    uint64_t bytesWritten = 0;
    uint64_t segments = 0;
};

struct MetricsSnapshot {
    std::vector<CameraFigures> cameras;
    std::vector<DiskFigures> disks;
    std::optional<uint64_t> catalogSegments; // none without a catalog
};

// The states a camera's state gauge lists, each 1 or 0.
inline constexpr const char *kCameraStates[] = {"connecting", "playing", "lost", "retrying",
                                                "gave up",    "stopped", "idle"};

std::string MetricsText(const MetricsSnapshot &snapshot);
// A label's value as the format writes it: backslash, double quote and line feed escaped.
std::string EscapeLabelValue(const std::string &value);

inline constexpr const char *kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

} // namespace vlnet::serve
