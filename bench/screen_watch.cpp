// Watches players' windows on an X server (Xvfb) and reads, from the screen itself, which frame
// each window shows. The bench streams carry their frame number (modulo 1024) as two rows of ten
// blocks along the top of the picture, drawn before encoding (see bench/screen.sh):
//   row 1 (the top sixteenth of the picture): bit i of the number in column i, white for 1;
//   row 2 (the next sixteenth): the same bits inverted, so a torn or blended read is refused.
// Any player, any scaler: only the screen's pixels count.
//
//   screen_watch --windows N (at most 64) --seconds S [--warmup W] [--grid WxH] [--rate HZ]
//                [--sent LOG [--latencies OUT]] [--pids P,P,...] [--xserver PID] [--sender PID]
//
// Waits for N top-level windows, places them in a grid of WxH cells when asked (no window
// manager runs under Xvfb), then grabs one line through each block row of every window through
// MIT-SHM, HZ sweeps a second, for S seconds after W seconds of warm-up. Prints one line:
//   pictures per second of each window (a new number counts once);
//   with --sent (lines "NANOSECONDS CONNECTION FRAME" from vlnet-devsim --sent-log): for window 0,
//   the time from each frame's last packet sent to its number's first appearance on the screen
//   (--latencies: each shown frame's send time and latency written to OUT, to see their course);
//   with --pids: their CPU seconds a second and resident memory, summed; --xserver: its CPU;
//   --sender (the simulator): its CPU; and the watcher's own CPU, so the whole machine's load
//   is on record.
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBits = 10;
constexpr uint32_t kCodes = 1u << kBits;
constexpr size_t kMaxWindows = 64;
constexpr int kMaxLine = 4096; // pixels of one grabbed line

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

struct Window {
    xcb_window_t id = 0;
    int x = 0, y = 0, width = 0, height = 0;
    std::optional<uint32_t> last;
    std::vector<std::pair<int64_t, uint32_t>> appeared; // first time each new number was seen
};

// A block row's bits from one grabbed line of 32-bit pixels: the mean brightness of the middle
// half of each column, and whether every column is clearly black or white.
std::optional<uint32_t> ReadRow(const uint8_t *line, int width) {
    uint32_t bits = 0;
    for (int i = 0; i < kBits; ++i) {
        const int from = (4 * i + 1) * width / (4 * kBits);
        const int to = std::max(from + 1, (4 * i + 3) * width / (4 * kBits));
        uint32_t sum = 0;
        for (int x = from; x < to; ++x) {
            const uint8_t *p = line + 4 * static_cast<size_t>(x);
            sum += (p[0] + p[1] + p[2]) / 3;
        }
        const uint32_t mean = sum / static_cast<uint32_t>(to - from);
        if (mean > 80 && mean < 176) {
            return std::nullopt; // neither: a picture between two, or no code at all
        }
        if (mean >= 176) {
            bits |= 1u << i;
        }
    }
    return bits;
}

class Grabber {
public:
    ~Grabber() {
        if (segment_ != 0) {
            xcb_shm_detach(c_, segment_);
        }
        if (memory_ != nullptr) {
            shmdt(memory_);
        }
        if (c_ != nullptr) {
            xcb_disconnect(c_);
        }
    }
    bool Open(size_t bytes) {
        c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c_) != 0) {
            std::fprintf(stderr, "screen_watch: no X display\n");
            return false;
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0) {
            return false;
        }
        memory_ = static_cast<uint8_t *>(shmat(id, nullptr, 0));
        segment_ = xcb_generate_id(c_);
        xcb_generic_error_t *error = xcb_request_check(
            c_, xcb_shm_attach_checked(c_, segment_, static_cast<uint32_t>(id), 0));
        shmctl(id, IPC_RMID, nullptr);
        if (error != nullptr) {
            std::free(error);
            std::fprintf(stderr, "screen_watch: the X server has no MIT-SHM\n");
            return false;
        }
        return true;
    }
    // Viewable top-level windows of a useful size, in the order the server keeps them.
    std::vector<Window> TopLevels() {
        std::vector<Window> found;
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
        if (tree == nullptr) {
            return found;
        }
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            xcb_get_window_attributes_reply_t *a = xcb_get_window_attributes_reply(
                c_, xcb_get_window_attributes(c_, children[i]), nullptr);
            const bool viewable = a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE &&
                                  a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
            std::free(a);
            if (!viewable) {
                continue;
            }
            Window w;
            w.id = children[i];
            if (Place(w) && w.width >= 64 && w.height >= 64) {
                found.push_back(w);
            }
        }
        std::free(tree);
        return found;
    }
    bool Place(Window &w) {
        xcb_get_geometry_reply_t *g =
            xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w.id), nullptr);
        if (g == nullptr) {
            return false;
        }
        w.width = g->width;
        w.height = g->height;
        std::free(g);
        xcb_translate_coordinates_reply_t *t = xcb_translate_coordinates_reply(
            c_, xcb_translate_coordinates(c_, w.id, root_, 0, 0), nullptr);
        if (t == nullptr) {
            return false;
        }
        w.x = t->dst_x;
        w.y = t->dst_y;
        std::free(t);
        return true;
    }
    void Move(const Window &w, int x, int y) {
        const uint32_t at[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
        xcb_configure_window(c_, w.id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
        xcb_flush(c_);
    }
    // Every window's number as the screen shows it now, read from the root window (so that
    // child windows and overlays count as they are seen). All the lines are asked for at once,
    // each into its own slot of the shared memory, so a sweep costs one wait for the server
    // however many windows there are.
    std::vector<std::optional<uint32_t>> Read(const std::vector<Window> &windows, int screenWidth,
                                              int screenHeight) {
        std::vector<std::optional<uint32_t>> numbers(windows.size());
        std::vector<xcb_shm_get_image_cookie_t> asked(windows.size() * 2);
        std::vector<bool> sent(asked.size(), false);
        for (size_t k = 0; k < windows.size() && k < kMaxWindows; ++k) {
            const Window &w = windows[k];
            const int x = std::max(0, w.x);
            const int width = std::min({w.width, screenWidth - x, kMaxLine});
            for (int row = 0; row < 2; ++row) {
                const int y = w.y + (2 * row + 1) * w.height / 32;
                if (width < kBits * 4 || y < 0 || y >= screenHeight) {
                    continue;
                }
                const size_t slot = 2 * k + static_cast<size_t>(row);
                asked[slot] = xcb_shm_get_image(
                    c_, root_, static_cast<int16_t>(x), static_cast<int16_t>(y),
                    static_cast<uint16_t>(width), 1, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_,
                    static_cast<uint32_t>(slot * kMaxLine * 4));
                sent[slot] = true;
            }
        }
        xcb_flush(c_);
        std::vector<bool> read(asked.size(), false);
        for (size_t slot = 0; slot < asked.size(); ++slot) {
            if (sent[slot]) {
                xcb_shm_get_image_reply_t *reply =
                    xcb_shm_get_image_reply(c_, asked[slot], nullptr);
                read[slot] = reply != nullptr;
                std::free(reply);
            }
        }
        for (size_t k = 0; k < windows.size() && k < kMaxWindows; ++k) {
            if (!read[2 * k] || !read[2 * k + 1]) {
                continue;
            }
            const int width =
                std::min({windows[k].width, screenWidth - std::max(0, windows[k].x), kMaxLine});
            const std::optional<uint32_t> top = ReadRow(memory_ + 2 * k * kMaxLine * 4, width);
            const std::optional<uint32_t> below =
                ReadRow(memory_ + (2 * k + 1) * kMaxLine * 4, width);
            if (top && below && (*top ^ *below) == kCodes - 1) {
                numbers[k] = *top;
            }
        }
        return numbers;
    }
    int ScreenWidth() const {
        return xcb_setup_roots_iterator(xcb_get_setup(c_)).data->width_in_pixels;
    }
    int ScreenHeight() const {
        return xcb_setup_roots_iterator(xcb_get_setup(c_)).data->height_in_pixels;
    }

private:
    xcb_connection_t *c_ = nullptr;
    xcb_window_t root_ = 0;
    uint8_t *memory_ = nullptr;
    uint32_t segment_ = 0;
};

// CPU seconds (user and system, every thread) and resident kilobytes of a process.
struct Usage {
    double cpu = 0;
    long rssKb = 0;
};
Usage ProcessUsage(long pid) {
    Usage usage;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return usage;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) {
            utime = std::stoull(field);
        } else if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    usage.cpu = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            usage.rssKb = std::atol(line.c_str() + 6);
        }
    }
    return usage;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(std::lround(p * static_cast<double>(values.size() - 1)));
    return values[std::min(at, values.size() - 1)];
}

std::vector<long> ParsePids(const std::string &list) {
    std::vector<long> pids;
    std::istringstream in(list);
    for (std::string item; std::getline(in, item, ',');) {
        if (!item.empty()) {
            pids.push_back(std::atol(item.c_str()));
        }
    }
    return pids;
}

// Frame send times and screen appearances matched: each appearance belongs to the last send of
// its number before it (the stream loops, so numbers come round again; a player that holds
// frames back for seconds is still matched).
void ReportLatency(const std::string &sentLog, const Window &w, int64_t from, int64_t to,
                   const std::string &latencyLog) {
    constexpr int64_t kLongest = 20'000'000'000LL;
    std::ifstream in(sentLog);
    std::vector<std::pair<int64_t, uint32_t>> sent; // time, number
    int64_t when = 0;
    int connection = 0;
    size_t frame = 0;
    while (in >> when >> connection >> frame) {
        sent.emplace_back(when, static_cast<uint32_t>(frame % kCodes));
    }
    std::vector<double> latencies;
    std::map<size_t, int64_t> shown; // index into sent, latency
    for (const auto &[at, number] : w.appeared) {
        if (at < from || at > to) {
            continue;
        }
        for (size_t i = sent.size(); i-- > 0;) {
            if (sent[i].first <= at && sent[i].second == number) {
                if (at - sent[i].first < kLongest && shown.count(i) == 0) {
                    shown[i] = at - sent[i].first;
                    latencies.push_back(static_cast<double>(at - sent[i].first) / 1e6);
                }
                break;
            }
        }
    }
    // Frames due on the screen within the span: sent after the first matched one, early enough
    // to be shown before the end at the 95th percentile's delay.
    const double p95 = Percentile(latencies, 0.95);
    const int64_t first = shown.empty() ? to : sent[shown.begin()->first].first;
    const int64_t last = to - static_cast<int64_t>(p95 * 1e6) - 100'000'000LL;
    size_t due = 0;
    size_t dueShown = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        if (sent[i].first >= first && sent[i].first <= last) {
            ++due;
            dueShown += shown.count(i);
        }
    }
    if (!latencyLog.empty()) {
        // One line a shown frame, in sending order: when its last packet left, its latency.
        std::ofstream out(latencyLog);
        for (const auto &[index, latency] : shown) {
            out << sent[index].first << ' ' << static_cast<double>(latency) / 1e6 << '\n';
        }
    }
    std::printf(" latency_median_ms %.1f latency_p95_ms %.1f frames_due %zu never_shown %zu",
                Percentile(latencies, 0.5), p95, due, due - dueShown);
}

struct Options {
    int windows = 1;
    double seconds = 20;
    double warmup = 5;
    int cellWidth = 0;
    int cellHeight = 0;
    double rate = 500;
    std::string sentLog;
    std::string latencyLog;
    std::vector<long> pids;
    long xserver = 0;
    long sender = 0;
};

// The command line; false with the complaint printed.
bool ParseOptions(int argc, char **argv, Options &o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const char *value = argv[i + 1];
        if (arg == "--windows") {
            o.windows = std::clamp(std::atoi(value), 1, static_cast<int>(kMaxWindows));
        } else if (arg == "--seconds") {
            o.seconds = std::atof(value);
        } else if (arg == "--warmup") {
            o.warmup = std::atof(value);
        } else if (arg == "--grid") {
            std::sscanf(value, "%dx%d", &o.cellWidth, &o.cellHeight);
        } else if (arg == "--rate") {
            o.rate = std::max(1.0, std::atof(value));
        } else if (arg == "--sent") {
            o.sentLog = value;
        } else if (arg == "--latencies") {
            o.latencyLog = value;
        } else if (arg == "--pids") {
            o.pids = ParsePids(value);
        } else if (arg == "--xserver") {
            o.xserver = std::atol(value);
        } else if (arg == "--sender") {
            o.sender = std::atol(value);
        } else {
            std::fprintf(stderr, "screen_watch: unknown option %s (see bench/screen_watch.cpp)\n",
                         arg.c_str());
            return false;
        }
    }
    return true;
}

// The first N top-level windows, placed in the grid when asked; false when they did not all
// appear within a minute.
bool FindWindows(Grabber &grabber, const Options &o, std::vector<Window> &found) {
    const auto giveUp = Clock::now() + std::chrono::seconds(60);
    while ((found = grabber.TopLevels()).size() < static_cast<size_t>(o.windows)) {
        if (Clock::now() > giveUp) {
            std::fprintf(stderr, "screen_watch: %zu of %d windows appeared\n", found.size(),
                         o.windows);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    found.resize(static_cast<size_t>(o.windows));
    if (o.cellWidth > 0 && o.cellHeight > 0) {
        const int columns = std::max(1, grabber.ScreenWidth() / o.cellWidth);
        for (size_t k = 0; k < found.size(); ++k) {
            grabber.Move(found[k], static_cast<int>(k % columns) * o.cellWidth,
                         static_cast<int>(k / columns) * o.cellHeight);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    for (Window &w : found) {
        grabber.Place(w); // where it is now, and the size the player gave it
    }
    return true;
}

// The processes' use at the start of the measurement.
struct Baseline {
    std::vector<Usage> pids;
    Usage xserver, sender, self;
};

Baseline TakeBaseline(const Options &o) {
    Baseline b;
    for (const long pid : o.pids) {
        b.pids.push_back(ProcessUsage(pid));
    }
    b.xserver = ProcessUsage(o.xserver);
    b.sender = ProcessUsage(o.sender);
    b.self = ProcessUsage(getpid());
    return b;
}

// Sweeps the windows at the rate asked, through the warm-up and the measurement; the sweeps
// measured.
uint64_t Sweep(Grabber &grabber, const Options &o, std::vector<Window> &found, int64_t start,
               int64_t from, int64_t to, Baseline &baseline) {
    const auto period = std::chrono::duration<double>(1.0 / o.rate);
    const int screenWidth = grabber.ScreenWidth();
    const int screenHeight = grabber.ScreenHeight();
    bool measuring = false;
    uint64_t sweeps = 0;
    int64_t lastPlaced = start;
    auto next = Clock::now();
    for (int64_t now = NowNs(); now < to; now = NowNs()) {
        if (!measuring && now - lastPlaced > 200'000'000LL) {
            // Players may still resize their windows (to the stream's size) while warming up.
            lastPlaced = now;
            for (Window &w : found) {
                grabber.Place(w);
            }
        }
        if (!measuring && now >= from) {
            measuring = true;
            baseline = TakeBaseline(o);
        }
        const auto numbers = grabber.Read(found, screenWidth, screenHeight);
        const int64_t seen = NowNs();
        for (size_t k = 0; k < found.size(); ++k) {
            Window &w = found[k];
            if (numbers[k] && numbers[k] != w.last) {
                w.last = numbers[k];
                w.appeared.emplace_back(seen, *numbers[k]);
            }
        }
        sweeps += measuring ? 1 : 0;
        next += std::chrono::duration_cast<Clock::duration>(period);
        const auto wake = next;
        if (wake > Clock::now()) {
            std::this_thread::sleep_until(wake);
        } else {
            next = Clock::now(); // behind: no burst to catch up
        }
    }
    return sweeps;
}

void Report(const Options &o, const std::vector<Window> &found, uint64_t sweeps, int64_t from,
            int64_t to, const Baseline &baseline) {
    const double seconds = o.seconds;
    const int windows = o.windows;
    double cpu = 0;
    long rssKb = 0;
    for (size_t k = 0; k < o.pids.size(); ++k) {
        const Usage after = ProcessUsage(o.pids[k]);
        cpu += after.cpu - baseline.pids[k].cpu;
        rssKb += after.rssKb;
    }
    std::vector<double> rates;
    for (const Window &w : found) {
        const auto n = std::count_if(w.appeared.begin(), w.appeared.end(), [&](const auto &a) {
            return a.first >= from && a.first < to;
        });
        rates.push_back(static_cast<double>(n) / seconds);
    }
    std::printf("windows %zu sweeps_per_s %.0f pictures_per_s_min %.1f pictures_per_s_median %.1f",
                found.size(), static_cast<double>(sweeps) / seconds,
                *std::min_element(rates.begin(), rates.end()), Percentile(rates, 0.5));
    if (!o.pids.empty()) {
        std::printf(" cpu_per_view %.3f rss_mb_per_view %.1f", cpu / seconds / windows,
                    static_cast<double>(rssKb) / 1024.0 / windows);
    }
    if (o.xserver > 0) {
        std::printf(" xserver_cpu_per_view %.3f",
                    (ProcessUsage(o.xserver).cpu - baseline.xserver.cpu) / seconds / windows);
    }
    if (o.sender > 0) {
        std::printf(" sender_cpu %.3f",
                    (ProcessUsage(o.sender).cpu - baseline.sender.cpu) / seconds);
    }
    std::printf(" watcher_cpu %.3f", (ProcessUsage(getpid()).cpu - baseline.self.cpu) / seconds);
    if (!o.sentLog.empty()) {
        ReportLatency(o.sentLog, found.front(), from, to, o.latencyLog);
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        return 2;
    }
    Grabber grabber;
    if (!grabber.Open(kMaxWindows * 2 * kMaxLine * 4)) {
        return 1;
    }
    std::vector<Window> found;
    if (!FindWindows(grabber, options, found)) {
        return 1;
    }
    const int64_t start = NowNs();
    const int64_t from = start + static_cast<int64_t>(options.warmup * 1e9);
    const int64_t to = from + static_cast<int64_t>(options.seconds * 1e9);
    Baseline baseline;
    const uint64_t sweeps = Sweep(grabber, options, found, start, from, to, baseline);
    Report(options, found, sweeps, from, to, baseline);
    return 0;
}
