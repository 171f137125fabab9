/*
 * Writes a snapshot of figures as Prometheus text, appending to one string. MetricsText sets the
 * order of the families; PerRow covers those with one sample a row, StreamFamilies the cameras
 * with two streams, and the rest are written out by hand. A Family's constructor writes its header
 * lines at once, so one family's samples must all be out before the next Family is made, and none
 * should be made when there is nothing to sample.
 */
#include "tools/serve/metrics_text.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <utility>

namespace vlnet::serve {

namespace {

// 1500000 comes out as "1500000", where %.6g would give "1.5e+06"; 0.123456789 comes out as
// "0.123457". Below 1e15 a double holds whole numbers exactly, and the text fits the buffer with
// room to spare.
std::string Number(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    char text[32];
    // Whole numbers as integers, so that counters read back exactly.
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        std::snprintf(text, sizeof text, "%.0f", value);
    } else {
        std::snprintf(text, sizeof text, "%.6g", value);
    }
    return text;
}

// One family: its HELP and TYPE lines, then every sample, so that its samples stay together as
// the format asks.
class Family {
public:
    // Keeps a reference to `out` and the bare `name` pointer, so both must outlive the Family; the
    // names passed here are string literals.
    Family(std::string &out, const char *name, const char *type, const char *help)
        : out_(out), name_(name) {
        out_ += "# HELP ";
        out_ += name;
        out_ += ' ';
        out_ += help;
        out_ += "\n# TYPE ";
        out_ += name;
        out_ += ' ';
        out_ += type;
        out_ += '\n';
    }
    // `labels` is the ready text between the braces, already escaped; when it is empty the braces
    // are left out too. `suffix` extends the name for this sample alone, as a summary's _sum and
    // _count need while its HELP and TYPE lines keep the plain name.
    void Sample(const std::string &labels, double value, const char *suffix = "") {
        out_ += name_;
        out_ += suffix;
        if (!labels.empty()) {
            out_ += '{';
            out_ += labels;
            out_ += '}';
        }
        out_ += ' ';
        out_ += Number(value);
        out_ += '\n';
    }

private:
    std::string &out_;
    const char *name_;
};

// Only the value is escaped; the key is written as given and has to be a valid label name.
std::string Label(const char *key, const std::string &value) {
    return std::string(key) + "=\"" + EscapeLabelValue(value) + "\"";
}

// Callers name Row themselves, as in PerRow<C>, because it could not be deduced from a lambda
// passed as a std::function. Without rows it writes nothing, not even the header lines.
template <typename Row>
void PerRow(std::string &out, const std::vector<Row> &rows, const char *name, const char *type,
            const char *help, const char *key, const std::function<std::string(const Row &)> &id,
            const std::function<double(const Row &)> &value) {
    if (rows.empty()) {
        return;
    }
    Family family(out, name, type, help);
    for (const Row &row : rows) {
        family.Sample(Label(key, id(row)), value(row));
    }
}

// Both streams of the cameras that have two.
void StreamFamilies(std::string &out, const std::vector<CameraFigures> &cameras) {
    // The labels are built once and kept with their figures, since the three families below each
    // go through the same streams.
    std::vector<std::pair<std::string, StreamRow>> streams;
    for (const CameraFigures &c : cameras) {
        // A camera with one stream is left out here; its figures are in the plain camera families.
        if (c.mainStream && c.wallStream) {
            streams.emplace_back(Label("camera", c.name) + ",stream=\"main\"", *c.mainStream);
            streams.emplace_back(Label("camera", c.name) + ",stream=\"wall\"", *c.wallStream);
        }
    }
    if (streams.empty()) {
        return;
    }
    // Three loops rather than one: a single loop over the streams would mix the samples of the
    // three families.
    Family open(out, "vlnet_camera_stream_open", "gauge",
                "1 while the stream's client runs (main: the full one, wall: the small one).");
    for (const auto &[labels, row] : streams) {
        open.Sample(labels, row.open ? 1 : 0);
    }
    Family rate(out, "vlnet_camera_stream_bitrate_kbps", "gauge",
                "The stream's bit rate over the last seconds, in kbit/s.");
    for (const auto &[labels, row] : streams) {
        rate.Sample(labels, row.kbps);
    }
    Family pictures(out, "vlnet_camera_stream_pictures_total", "counter",
                    "Pictures received on the stream.");
    for (const auto &[labels, row] : streams) {
        pictures.Sample(labels, static_cast<double>(row.pictures));
    }
}

} // namespace

// Backslash, quote and newline are the characters the format wants escaped in a label value: the
// path C:\rec becomes C:\\rec. All other bytes, UTF-8 included, pass unchanged.
std::string EscapeLabelValue(const std::string &value) {
    std::string escaped;
    escaped.reserve(value.size());
    for (const char c : value) {
        if (c == '\\' || c == '"') {
            escaped += '\\';
            escaped += c;
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string MetricsText(const MetricsSnapshot &snapshot) {
    std::string out;
    using C = CameraFigures;
    const auto &cameras = snapshot.cameras;
    const std::function<std::string(const C &)> camera = [](const C &c) { return c.name; };
    if (!cameras.empty()) {
        // The block around each handmade family ends it before the next begins, and the check
        // before it keeps a header without samples out of the text.
        Family state(out, "vlnet_camera_state", "gauge",
                     "The camera's connection: 1 for its state, 0 for the others.");
        for (const C &c : cameras) {
            // Every camera gets a sample for each known state, so a state it has left reads 0
            // instead of vanishing. A state that is not in kCameraStates leaves all of its samples
            // at 0.
            for (const char *name : kCameraStates) {
                state.Sample(Label("camera", c.name) + "," + Label("state", name),
                             c.state == name ? 1 : 0);
            }
        }
    }
    PerRow<C>(out, cameras, "vlnet_camera_bitrate_kbps", "gauge",
              "The stream's bit rate over the last seconds, in kbit/s.", "camera", camera,
              [](const C &c) { return c.kbps; });
    // Counters are cast to double, the one type Sample takes; whole numbers stay exact up to 2^53.
    PerRow<C>(out, cameras, "vlnet_camera_pictures_total", "counter",
              "Pictures received from the camera.", "camera", camera,
              [](const C &c) { return static_cast<double>(c.pictures); });
    PerRow<C>(out, cameras, "vlnet_camera_packets_received_total", "counter",
              "RTP packets received, video and sound.", "camera", camera,
              [](const C &c) { return static_cast<double>(c.packetsReceived); });
    PerRow<C>(out, cameras, "vlnet_camera_packets_lost_total", "counter",
              "Video packets given up for lost.", "camera", camera,
              [](const C &c) { return static_cast<double>(c.packetsLost); });
    PerRow<C>(out, cameras, "vlnet_camera_reconnects_total", "counter",
              "Times the stream was running again after it was lost.", "camera", camera,
              [](const C &c) { return static_cast<double>(c.reconnects); });
    if (!cameras.empty()) {
        // Two samples a camera, told apart by `kind`, so PerRow does not fit; both can be 1 at the
        // same time.
        Family recording(out, "vlnet_camera_recording", "gauge",
                         "1 while the camera records, per kind of recording.");
        for (const C &c : cameras) {
            recording.Sample(Label("camera", c.name) + ",kind=\"normal\"", c.recording ? 1 : 0);
            recording.Sample(Label("camera", c.name) + ",kind=\"event\"", c.eventRecording ? 1 : 0);
        }
    }
    PerRow<C>(out, cameras, "vlnet_camera_recorded_bytes_total", "counter",
              "Bytes written into record files.", "camera", camera,
              [](const C &c) { return static_cast<double>(c.bytesRecorded); });
    if (!cameras.empty()) {
        // A summary without quantiles: the sum divided by the count is the mean, so 6 seconds over
        // 4 closed segments is 1.5 seconds each.
        Family close(out, "vlnet_camera_segment_close_seconds", "summary",
                     "From asking for a segment's cut to its row in the catalog.");
        for (const C &c : cameras) {
            close.Sample(Label("camera", c.name), c.segmentCloseSeconds, "_sum");
            close.Sample(Label("camera", c.name), static_cast<double>(c.segmentsClosed), "_count");
        }
    }

    StreamFamilies(out, cameras);

    using D = DiskFigures;
    // Disks are told apart by their path, which becomes the `disk` label. With no disks in the
    // snapshot, PerRow leaves out all four families.
    const std::function<std::string(const D &)> disk = [](const D &d) { return d.path; };
    PerRow<D>(out, snapshot.disks, "vlnet_disk_available", "gauge",
              "1 while the record disk is written into.", "disk", disk,
              [](const D &d) { return d.available ? 1.0 : 0.0; });
    PerRow<D>(out, snapshot.disks, "vlnet_disk_free_bytes", "gauge",
              "Free bytes on the record disk.", "disk", disk,
              [](const D &d) { return static_cast<double>(d.freeBytes); });
    PerRow<D>(out, snapshot.disks, "vlnet_disk_written_bytes_total", "counter",
              "Bytes of segments closed on the record disk since the start.", "disk", disk,
              [](const D &d) { return static_cast<double>(d.bytesWritten); });
    PerRow<D>(out, snapshot.disks, "vlnet_disk_segments", "gauge",
              "Segments the catalog has on the record disk.", "disk", disk,
              [](const D &d) { return static_cast<double>(d.segments); });

    // An unset count leaves the family out, which a reader can tell from a catalog with 0 rows.
    // The sample has no labels, as there is one figure for the whole server.
    if (snapshot.catalogSegments) {
        Family(out, "vlnet_catalog_segments", "gauge", "Segment rows in the catalog.")
            .Sample("", static_cast<double>(*snapshot.catalogSegments));
    }
    return out;
}

} // namespace vlnet::serve
