// Live-stream measurements for bench/live.sh, each printed as one line of numbers:
//   live_bench ingest URL SECONDS OUT.rec [tcp|udp-stream]
//                                                 CPU of receiving and recording with the view off
//                                                 (udp-stream: the devices' proprietary stream,
//                                                 URL is host:port, the port it comes to)
//   live_bench peer WARMUP SECONDS COMMAND...     CPU of another program doing the same job
//   live_bench first-picture URL RUNS             ClientStart to the first picture shown
//   live_bench latency FILE.264 SECONDS           last packet of a frame sent to its picture shown
//                                                 (the stream numbers its frames, see live.sh)
//   live_bench streams FILE.264 N SECONDS DIR     N recording clients at once: packets lost?
//   live_bench streams-at ADDRESS N SECONDS DIR   the same against a simulator of its own
//                                                 process, so that the CPU is the clients' alone
// The address may be host:port or a URL; clients use RTP over UDP unless told otherwise.
#include "core/client_context.h"
#include "device_simulator.h"
#include "media/av_display.h"
#include "media/presenter.h"
#include "platform/shared_field.h"
#include "record/record_frame_reader.h"
#include "record/record_reader.h"
#include "rtp_sender.h"
#include "pipeline/av_source.h"
#include "vlnet.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds(const rusage &usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double SelfCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

ClientParams Params(const std::string &address, int16_t transport, int16_t viewOn) {
    ClientParams params{};
    params.transport = transport;
    params.viewOn = viewOn;
    params.channel = 1;
    std::snprintf(params.address, sizeof params.address, "%s", address.c_str());
    return params;
}

uint64_t PicturesShown(VLNET_HANDLE client) {
    VLNET_CLIENT_STATS stats{};
    stats.size = sizeof stats;
    return VLNET_GetClientStats(client, &stats) == 1 ? stats.picturesShown : 0;
}

bool WaitUntil(const std::function<bool()> &condition, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[at];
}

double ProcessCpu(pid_t pid);

int Ingest(const std::string &url, double seconds, const std::string &out, int16_t transport) {
    const ClientParams params = Params(url, transport, 0);
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    if (client == nullptr ||
        !WaitUntil([&] { return VLNET_GetClientState(client) == VLNET_STATE_RUNNING; }, 15)) {
        std::fprintf(stderr, "live_bench: %s did not play\n", url.c_str());
        return 1;
    }
    VLNET_ClientStartRecord(client, out.c_str(), 0);
    std::this_thread::sleep_for(std::chrono::seconds(2)); // past the connection's own work
    const double cpu = ProcessCpu(getpid());
    const auto start = Clock::now();
    int32_t kbps = 0;
    int32_t rate = 0;
    double kbpsSum = 0;
    int samples = 0;
    while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        VLNET_GetBitStreamInfo(client, &kbps, &rate);
        kbpsSum += kbps;
        ++samples;
    }
    const double used = ProcessCpu(getpid()) - cpu;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    VLNET_ClientStop(client);
    std::printf("ingest cpu_s %.3f wall_s %.1f cpu_s_per_minute %.3f kbps %.0f\n", used, wall,
                used * 60 / wall, samples > 0 ? kbpsSum / samples : 0);
    return 0;
}

// CPU seconds of a process's threads so far, to the nanosecond: the sum of their schedstat run
// times. (/proc/PID/stat counts in 10 ms ticks, a tenth of what a side uses in the window.)
double ProcessCpu(pid_t pid) {
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
    if (error) {
        return -1;
    }
    double total = 0;
    for (const auto &task : tasks) {
        std::ifstream in(task.path() / "schedstat");
        double ns = 0;
        if (in >> ns) {
            total += ns / 1e9;
        }
    }
    return total;
}

// Measured like Ingest: from `warmup` seconds after the start (connection and probing done)
// for `seconds`, so start-up costs count for neither side.
int Peer(double warmup, double seconds, char **command) {
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(command[0], command);
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(warmup));
    const double cpu = ProcessCpu(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double used = ProcessCpu(pid) - cpu;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    if (cpu < 0 || used < 0) {
        std::fprintf(stderr, "live_bench: %s ended before the measurement did\n", command[0]);
        return 1;
    }
    std::printf("peer cpu_s %.3f wall_s %.1f cpu_s_per_minute %.3f\n", used, wall,
                used * 60 / wall);
    return 0;
}

int FirstPicture(const std::string &url, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const ClientParams params = Params(url, VLNET_TRANSPORT_RTSP_UDP, 1);
        const auto start = Clock::now();
        VLNET_HANDLE client = VLNET_ClientStart(&params);
        if (client == nullptr || !WaitUntil([&] { return PicturesShown(client) > 0; }, 15)) {
            std::fprintf(stderr, "live_bench: no picture from %s\n", url.c_str());
            return 1;
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        VLNET_ClientStop(client);
    }
    std::printf("first-picture median_ms %.1f min_ms %.1f runs %d\n", Percentile(times, 0.5),
                *std::min_element(times.begin(), times.end()), runs);
    return 0;
}

// Records when each picture reaches the presenter, with the frame number (modulo 32) that the
// latency stream writes into its top-left corner as a flat grey block: (n % 32) * 8 + 4.
class TimingPresenter final : public vlnet::VideoPresenter {
public:
    int32_t ShowPicture(VLNET_WND, const vlnet::Picture &picture) override {
        const auto now = Clock::now();
        uint32_t sum = 0;
        for (int y = 8; y < 24; ++y) {
            for (int x = 8; x < 24; ++x) {
                sum += picture.y[y * picture.yStride + x];
            }
        }
        const int code = static_cast<int>(sum / 256);
        const std::lock_guard<std::mutex> guard(lock);
        shown.emplace_back(now, ((code + 4) / 8) % 32);
        return 1;
    }
    int32_t Refresh() override { return 0; }
    void SetWindow(VLNET_WND) override {}
    void SetEnhanceMode(uint8_t) override {}
    static inline std::mutex lock;
    static inline std::vector<std::pair<Clock::time_point, int>> shown;
};

int Latency(const std::string &file, double seconds) {
    std::mutex sentLock;
    std::vector<std::pair<Clock::time_point, size_t>> sent;
    devsim::DeviceSimulator device;
    devsim::StreamOptions stream;
    stream.videoFile = file;
    device.SetStream(stream);
    devsim::DeviceSimulator::Options options;
    options.onFrameSent = [&](int, size_t index) {
        const std::lock_guard<std::mutex> guard(sentLock);
        sent.emplace_back(Clock::now(), index);
    };
    if (!device.Start(options)) {
        return 1;
    }
    vlnet::SetPresenterFactory([](vlnet::ViewState *) { return std::make_unique<TimingPresenter>(); });
    const ClientParams params =
        Params("127.0.0.1:" + std::to_string(device.Port()), VLNET_TRANSPORT_RTSP_UDP, 1);
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    if (client == nullptr) {
        return 1;
    }
    VLNET_SetRestoreFrame(client, 0);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    VLNET_ClientStop(client);
    device.Stop();
    // Each picture belongs to the last frame sent before it that carries its number.
    const std::lock_guard<std::mutex> guard(sentLock);
    const std::lock_guard<std::mutex> shownGuard(TimingPresenter::lock);
    std::vector<double> latencies;
    size_t unmatched = 0;
    for (const auto &[when, code] : TimingPresenter::shown) {
        auto match = sent.rend();
        for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
            if (it->first <= when && static_cast<int>(it->second % 32) == code) {
                match = it;
                break;
            }
        }
        if (match == sent.rend()) {
            ++unmatched;
            continue;
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(when - match->first).count());
    }
    std::printf("latency median_ms %.2f p95_ms %.2f min_ms %.2f pictures %zu unmatched %zu "
                "sent %zu\n",
                Percentile(latencies, 0.5), Percentile(latencies, 0.95),
                latencies.empty() ? 0.0 : *std::min_element(latencies.begin(), latencies.end()),
                latencies.size(), unmatched, sent.size());
    return latencies.empty() ? 1 : 0;
}

// Video records in a record file, and the milliseconds from the first to the last.
std::pair<uint64_t, uint32_t> RecordedFrames(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    const vlnet::record::MemorySource source(bytes);
    std::vector<uint8_t> buffer(size_t{4} << 20);
    vlnet::record::RecordFrameReader reader(source, buffer);
    uint64_t frames = 0;
    uint32_t first = 0;
    uint32_t last = 0;
    while (const auto item = reader.Next()) {
        if (item->frameKind == vlnet::record::kVideo) {
            first = frames == 0 ? item->header.timestamp : first;
            last = item->header.timestamp;
            ++frames;
        }
    }
    return {frames, last - first};
}

long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

// N clients recording the stream at `address` with the view off. Prints the packets lost (the
// clients' own count), the frames in the files and the rate they were recorded at (25 a second
// when every frame reached its file), and this process's CPU and memory per stream.
int StreamsAt(const std::string &address, int count, double seconds, const std::string &dir,
              const std::function<uint64_t()> &resendRequests) {
    std::vector<VLNET_HANDLE> clients;
    const long residentBefore = ResidentKb();
    for (int i = 0; i < count; ++i) {
        const ClientParams params = Params(address, VLNET_TRANSPORT_RTSP_UDP, 0);
        VLNET_HANDLE client = VLNET_ClientStart(&params);
        if (client == nullptr) {
            std::fprintf(stderr, "live_bench: client %d did not start\n", i);
            return 1;
        }
        clients.push_back(client);
    }
    bool allPlaying = WaitUntil(
        [&] {
            return std::all_of(clients.begin(), clients.end(), [](VLNET_HANDLE c) {
                return VLNET_GetClientState(c) == VLNET_STATE_RUNNING;
            });
        },
        60);
    std::vector<std::string> paths;
    for (size_t i = 0; i < clients.size(); ++i) {
        paths.push_back(dir + "/stream" + std::to_string(i) + ".rec");
        VLNET_ClientStartRecord(clients[i], paths.back().c_str(), 0);
    }
    const auto lostNow = [&] {
        uint64_t lost = 0;
        for (VLNET_HANDLE client : clients) {
            VLNET_CLIENT_STATS stats{};
            stats.size = sizeof stats;
            VLNET_GetClientStats(client, &stats);
            lost += stats.packetsLost;
        }
        return lost;
    };
    const uint64_t lostBefore = lostNow();
    const uint64_t resendsBefore = resendRequests();
    const double cpu = SelfCpu();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double used = SelfCpu() - cpu;
    const long resident = ResidentKb();
    const uint64_t lost = lostNow() - lostBefore;
    const uint64_t resends = resendRequests() - resendsBefore;
    double kbps = 0;
    for (VLNET_HANDLE client : clients) {
        int32_t rate = 0;
        int32_t decodeRate = 0;
        VLNET_GetBitStreamInfo(client, &rate, &decodeRate);
        kbps += rate;
        allPlaying = allPlaying && VLNET_GetClientState(client) == VLNET_STATE_RUNNING;
    }
    for (VLNET_HANDLE client : clients) {
        VLNET_ClientStop(client);
    }
    uint64_t recorded = 0;
    double spans = 0;
    uint64_t intervals = 0;
    for (const std::string &path : paths) {
        const auto [frames, spanMs] = RecordedFrames(path);
        recorded += frames;
        spans += spanMs / 1000.0;
        intervals += frames > 1 ? frames - 1 : 0;
    }
    // Every gap in a stream makes its client ask for the packet again.
    std::printf("streams %d lost_packets %llu resend_requests %llu all_playing %d kbps_each %.0f "
                "cpu_share %.2f cpu_per_stream %.4f rss_mb_per_stream %.2f frames_recorded %llu "
                "recorded_fps %.2f\n",
                count, static_cast<unsigned long long>(lost),
                static_cast<unsigned long long>(resends), allPlaying ? 1 : 0,
                kbps / static_cast<double>(count), used / seconds, used / seconds / count,
                static_cast<double>(resident - residentBefore) / 1024.0 / count,
                static_cast<unsigned long long>(recorded),
                spans > 0 ? static_cast<double>(intervals) / spans : 0.0);
    return 0;
}

int Streams(const std::string &file, int count, double seconds, const std::string &dir) {
    devsim::DeviceSimulator device;
    devsim::StreamOptions stream;
    stream.videoFile = file;
    device.SetStream(stream);
    if (!device.Start({})) {
        return 1;
    }
    const std::string address = "127.0.0.1:" + std::to_string(device.Port());
    const int result =
        StreamsAt(address, count, seconds, dir, [&] { return device.ResendRequests(); });
    device.Stop();
    return result;
}

} // namespace

int main(int argc, char **argv) {
    setenv("VLNET_AUDIO_DEVICE", "null", 0);
    unsetenv("DISPLAY"); // pictures are counted, not drawn
    VLNET_Startup(0, 0, nullptr, 0);
    VLNET_SetWaitTime(5, 0, 1);
    const std::string mode = argc > 1 ? argv[1] : "";
    int result = 2;
    if (mode == "ingest" && argc >= 5) {
        const std::string how = argc > 5 ? argv[5] : "";
        const int16_t transport = how == "tcp"          ? VLNET_TRANSPORT_RTSP_TCP
                                  : how == "udp-stream" ? VLNET_TRANSPORT_UDP
                                                        : VLNET_TRANSPORT_RTSP_UDP;
        result = Ingest(argv[2], std::atof(argv[3]), argv[4], transport);
    } else if (mode == "peer" && argc >= 5) {
        result = Peer(std::atof(argv[2]), std::atof(argv[3]), argv + 4);
    } else if (mode == "first-picture" && argc == 4) {
        result = FirstPicture(argv[2], std::atoi(argv[3]));
    } else if (mode == "latency" && argc == 4) {
        result = Latency(argv[2], std::atof(argv[3]));
    } else if (mode == "streams-at" && argc == 6) {
        result = StreamsAt(argv[2], std::atoi(argv[3]), std::atof(argv[4]), argv[5],
                           [] { return uint64_t{0}; });
    } else if (mode == "streams" && argc == 6) {
        result = Streams(argv[2], std::atoi(argv[3]), std::atof(argv[4]), argv[5]);
    } else {
        std::fprintf(stderr, "usage: see the head of bench/live_bench.cpp\n");
    }
    VLNET_Cleanup();
    return result;
}
