// The recordings' timeline from the catalog against listing the record folders, for
// bench/record.sh:
//   timeline_bench DIR [CAMERAS DAYS]        (default 16 cameras, 30 days)
// Makes in DIR a record disk with one empty record file per camera and minute over the last DAYS
// days (today's folder layout and names), and beside it the catalog (the real SQLite file, WAL,
// as the recorder keeps it) with a row for each, then times, as medians:
//   - one camera-day and every camera over every day, each through the catalog's rows
//     (Segments), its merged spans (Spans, joined at the timeline's resolution), the page's whole
//     answer (those spans, the events and BuildTimeline), and through the folder search that
//     `vlnet find` runs (SearchRecordings: the date folders walked, every name read, every
//     file's times taken);
//   - what the recorder pays to add one row (a commit of its own, synced), over a few rows.
// The search takes files by their creation time, so the folders are the last DAYS days up to
// today, every file is made today, and the camera-day timed is today.
#include "archive/catalog.h"
#include "archive/timeline.h"
#include "search/record_path.h"
#include "search/record_search.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace archive = vlnet::archive;

constexpr int64_t kMinuteUs = 60'000'000;
constexpr int64_t kDayUs = 1440 * kMinuteUs;
constexpr int64_t kFrameUs = 40'000; // a segment is a minute less its last frame interval

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The median of `runs` timings of `work`, in milliseconds; `size` is what the last run found.
double MedianMs(int runs, const std::function<size_t()> &work, size_t &size) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        size = work();
        times.push_back(MillisecondsSince(start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::string CameraName(int camera) {
    return "cam" + std::to_string(camera + 1);
}

std::string CameraAddress(int camera) {
    return "192.168.1." + std::to_string(10 + camera);
}

// Midnight, local time, `daysBack` days before today.
std::time_t DayStart(int daysBack) {
    const std::time_t now = std::time(nullptr);
    std::tm local = vlsearch::LocalTime(now);
    local.tm_mday -= daysBack;
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

struct Layout {
    std::string disk;
    int cameras = 0;
    int days = 0;
    std::time_t first = 0; // the first day's midnight
    // Day `day`'s midnight (0 is the first, days - 1 today).
    std::time_t Day(int day) const { return DayStart(days - 1 - day); }
};

archive::SegmentRow Row(const Layout &layout, int camera, std::time_t start) {
    archive::SegmentRow row;
    row.camera = CameraName(camera);
    row.disk = layout.disk;
    const vlsearch::RecordName name =
        vlsearch::NameRecord(row.camera, CameraAddress(camera), 1, vlsearch::LocalMoment(start),
                             vlsearch::RecordType::Normal);
    row.path = vlsearch::RecordFilePath(layout.disk, name);
    row.startUs = static_cast<int64_t>(start) * 1'000'000;
    row.endUs = row.startUs + kMinuteUs - kFrameUs;
    row.bytes = 30'000'000; // a minute at 4 Mbit/s
    row.frames = 1500;
    row.videoCodec = 96;
    row.width = 1920;
    row.height = 1080;
    return row;
}

// One day of every camera at a time: the files, then their rows in one transaction.
bool Fill(archive::Catalog &catalog, const Layout &layout, double &filesMs, double &rowsMs) {
    filesMs = 0;
    rowsMs = 0;
    std::vector<archive::SegmentRow> rows;
    std::vector<int64_t> ids;
    for (int day = 0; day < layout.days; ++day) {
        rows.clear();
        for (int camera = 0; camera < layout.cameras; ++camera) {
            for (int minute = 0; minute < 1440; ++minute) {
                rows.push_back(Row(layout, camera, layout.Day(day) + minute * 60L));
            }
        }
        auto start = Clock::now();
        std::filesystem::create_directories(std::filesystem::path(rows.front().path).parent_path());
        for (const archive::SegmentRow &row : rows) {
            if (!std::ofstream(row.path)) {
                std::fprintf(stderr, "timeline_bench: %s cannot be made\n", row.path.c_str());
                return false;
            }
        }
        filesMs += MillisecondsSince(start);
        start = Clock::now();
        std::string why;
        if (!catalog.AddSegments(rows, ids, why)) {
            std::fprintf(stderr, "timeline_bench: the rows were refused: %s\n", why.c_str());
            return false;
        }
        rowsMs += MillisecondsSince(start);
        if (isatty(2) != 0) {
            std::fprintf(stderr, "\rfilled %d of %d days", day + 1, layout.days);
        }
    }
    if (isatty(2) != 0) {
        std::fprintf(stderr, "\n");
    }
    return true;
}

// The recorder's way: a row a commit. The median of `count` commits, in milliseconds; the rows
// lie tomorrow, outside every range timed (no file is needed for a row).
double SingleAdds(archive::Catalog &catalog, const Layout &layout, int count) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const archive::SegmentRow row = Row(layout, i % layout.cameras, DayStart(-1) + i * 60L);
        const auto start = Clock::now();
        std::string why;
        if (catalog.AddSegment(row, why) == 0) {
            std::fprintf(stderr, "timeline_bench: a row was refused: %s\n", why.c_str());
            return -1;
        }
        times.push_back(MillisecondsSince(start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

vlsearch::SearchCriteria Criteria(const Layout &layout, std::time_t from, std::time_t to,
                                  const std::string &address) {
    vlsearch::SearchCriteria criteria;
    criteria.disks = {layout.disk};
    criteria.start = vlsearch::LocalMoment(from);
    criteria.end = vlsearch::LocalMoment(to - 1);
    criteria.address = address;
    criteria.fileType = 1;
    return criteria;
}

struct Query {
    const char *name;
    std::string camera; // empty: every camera
    std::time_t from;
    std::time_t to;
    int runs;
    int listRuns;
};

void Time(const archive::Catalog &catalog, const Layout &layout, const Query &query) {
    const int64_t fromUs = static_cast<int64_t>(query.from) * 1'000'000;
    const int64_t toUs = static_cast<int64_t>(query.to) * 1'000'000;
    const int64_t joinUs = archive::FitResolution(fromUs, toUs, 0);
    size_t rows = 0;
    size_t spans = 0;
    size_t files = 0;
    const double rowsMs = MedianMs(
        query.runs, [&] { return catalog.Segments(query.camera, fromUs, toUs).size(); }, rows);
    const double spansMs = MedianMs(
        query.runs, [&] { return catalog.Spans(query.camera, fromUs, toUs, joinUs).size(); },
        spans);
    // The page's answer: the spans joined at the timeline's resolution, the events, the merge.
    std::vector<std::string> cameras;
    for (int i = 0; i < layout.cameras; ++i) {
        if (query.camera.empty() || query.camera == CameraName(i)) {
            cameras.push_back(CameraName(i));
        }
    }
    size_t drawn = 0;
    const double timelineMs = MedianMs(
        query.runs,
        [&] {
            const auto spansNow = catalog.Spans(query.camera, fromUs, toUs, joinUs);
            const auto events = catalog.Events(query.camera, fromUs, toUs);
            const archive::Timeline timeline =
                archive::BuildTimeline(spansNow, events, cameras, {fromUs, toUs, 0, toUs});
            size_t pieces = 0;
            for (const archive::CameraTimeline &row : timeline.cameras) {
                pieces += row.spans.size() + row.gaps.size();
            }
            return pieces;
        },
        drawn);
    const int camera = query.camera.empty() ? -1 : std::atoi(query.camera.c_str() + 3) - 1;
    const vlsearch::SearchCriteria criteria =
        Criteria(layout, query.from, query.to, camera < 0 ? "" : CameraAddress(camera));
    const double listMs = MedianMs(
        query.listRuns, [&] { return vlsearch::SearchRecordings(criteria).size(); }, files);
    std::printf("%s: catalog_rows_ms %.3f rows %zu catalog_spans_ms %.3f spans %zu timeline_ms "
                "%.3f pieces %zu folder_search_ms %.1f files %zu search_over_timeline %.0f "
                "search_over_rows %.1f\n",
                query.name, rowsMs, rows, spansMs, spans, timelineMs, drawn, listMs, files,
                listMs / timelineMs, listMs / rowsMs);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: timeline_bench DIR [CAMERAS DAYS]\n");
        return 2;
    }
    Layout layout;
    layout.disk = std::string(argv[1]) + "/disk";
    layout.cameras = argc == 4 ? std::atoi(argv[2]) : 16;
    layout.days = argc == 4 ? std::atoi(argv[3]) : 30;
    if (layout.cameras < 1 || layout.cameras > 200 || layout.days < 1 || layout.days > 366) {
        std::fprintf(stderr, "timeline_bench: 1 to 200 cameras, 1 to 366 days\n");
        return 2;
    }
    layout.first = DayStart(layout.days - 1);
    std::filesystem::create_directories(layout.disk);
    std::string why;
    const auto catalog =
        archive::Catalog::Open(std::string(argv[1]) + "/" + archive::kCatalogFileName, why);
    if (!catalog) {
        std::fprintf(stderr, "timeline_bench: no catalog: %s\n", why.c_str());
        return 1;
    }
    double filesMs = 0;
    double rowsMs = 0;
    if (!Fill(*catalog, layout, filesMs, rowsMs)) {
        return 1;
    }
    const uint64_t count = catalog->SegmentCount();
    std::printf("fill: segments %llu files_s %.1f rows_s %.1f rows_per_s %.0f (one transaction a "
                "day of every camera)\n",
                static_cast<unsigned long long>(count), filesMs / 1000, rowsMs / 1000,
                static_cast<double>(count) / (rowsMs / 1000));
    const double addMs = SingleAdds(*catalog, layout, 50);
    std::printf("single row, its own synced commit: median_ms %.2f (over 50)\n", addMs);
    // Today's: the only day whose files the search takes by their creation time.
    const std::time_t today = layout.Day(layout.days - 1);
    const std::time_t end = DayStart(-1);
    const int camera = layout.cameras / 2;
    Time(*catalog, layout, {"one_camera_day", CameraName(camera), today, end, 21, 11});
    Time(*catalog, layout, {"every_camera_every_day", "", layout.first, end, 7, 5});
    return 0;
}
