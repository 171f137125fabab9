// Continuous recording as any host does it through the library's C interface, for
// bench/record.sh: N live clients of one RTSP address (RTP interleaved on TCP, the view off), each
// recording into DIR/camK/NNNN.rec and switched to the next file every SEGMENT seconds, all
// cameras at once as a recorder cutting on the minute does.
//   record_host ADDRESS N SEGMENT DIR
// Runs until SIGTERM or SIGINT. Then, once the source has gone (the script stops it first, so
// that every frame it sent can still be read), waits until no client still plays (at most 30 s),
// so what was in the sockets reaches the files, stops the recordings and prints one line:
//   cameras N segments S packets_lost L frames_dropped F not_recording K bytes_recorded B
// "recording" goes to standard error once every camera records.
#include "vlnet.h"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string SegmentPath(const std::string &dir, int camera, int segment) {
    char name[64];
    std::snprintf(name, sizeof name, "/cam%03d/%04d.rec", camera, segment);
    return dir + name;
}

// The next SIGTERM or SIGINT within `seconds` (blocked in every thread); false on time-out.
bool WaitForSignal(const sigset_t &signals, double seconds) {
    const auto whole = static_cast<time_t>(seconds);
    const timespec timeout{whole, static_cast<long>((seconds - static_cast<double>(whole)) * 1e9)};
    return sigtimedwait(&signals, nullptr, &timeout) > 0;
}

struct Camera {
    VLNET_HANDLE client = nullptr;
    bool recording = false;
};

// Every recording is asked for right after its client starts, before the stream's first frame,
// so that it holds the stream from there; a start that failed is tried again until every camera
// records (60 s at most).
bool StartRecordings(std::vector<Camera> &cameras, const std::string &dir) {
    size_t started = static_cast<size_t>(std::count_if(
        cameras.begin(), cameras.end(), [](const Camera &camera) { return camera.recording; }));
    const auto giveUp = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        for (size_t i = 0; i < cameras.size(); ++i) {
            const std::string path = SegmentPath(dir, static_cast<int>(i), 0);
            if (!cameras[i].recording &&
                VLNET_ClientStartRecord(cameras[i].client, path.c_str(), 0) == 1) {
                cameras[i].recording = true;
                ++started;
            }
        }
        if (started == cameras.size() || Clock::now() >= giveUp) {
            return started == cameras.size();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The source is gone: what it sent is still in the sockets until each client has read to the
// end and lost its stream. Then the recordings and the clients stop, and the line is printed.
void Finish(std::vector<Camera> &cameras, int segments) {
    const auto drained = Clock::now() + std::chrono::seconds(30);
    for (const Camera &camera : cameras) {
        while (VLNET_GetClientState(camera.client) == VLNET_STATE_RUNNING &&
               Clock::now() < drained) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    uint64_t lost = 0;
    uint64_t dropped = 0;
    uint64_t bytes = 0;
    int notRecording = 0;
    for (const Camera &camera : cameras) {
        notRecording += camera.recording ? 0 : 1;
        VLNET_ClientStopRecord(camera.client);
        // Read after the stop, which writes the buffered rest and the trailer.
        VLNET_CLIENT_STATS stats{};
        stats.size = sizeof stats;
        VLNET_GetClientStats(camera.client, &stats);
        lost += stats.packetsLost;
        dropped += stats.framesDropped;
        bytes += stats.bytesRecorded;
        VLNET_ClientStop(camera.client);
    }
    std::printf("cameras %zu segments %d packets_lost %llu frames_dropped %llu not_recording %d "
                "bytes_recorded %llu\n",
                cameras.size(), segments, static_cast<unsigned long long>(lost),
                static_cast<unsigned long long>(dropped), notRecording,
                static_cast<unsigned long long>(bytes));
}

int Run(const std::string &address, int count, double segmentSeconds, const std::string &dir,
        const sigset_t &signals) {
    std::vector<Camera> cameras;
    for (int i = 0; i < count; ++i) {
        ClientParams params{};
        params.transport = VLNET_TRANSPORT_RTSP_TCP;
        params.viewOn = 0;
        params.channel = 1;
        std::snprintf(params.address, sizeof params.address, "%s", address.c_str());
        VLNET_HANDLE client = VLNET_ClientStart(&params);
        if (client == nullptr) {
            std::fprintf(stderr, "record_host: client %d did not start\n", i);
            return 1;
        }
        const std::string path = SegmentPath(dir, i, 0);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        cameras.push_back({client, VLNET_ClientStartRecord(client, path.c_str(), 0) == 1});
    }
    const bool all = StartRecordings(cameras, dir);
    std::fprintf(stderr, all ? "recording\n" : "record_host: not every camera records\n");
    int segment = 0;
    auto nextSwitch = Clock::now() + std::chrono::duration<double>(segmentSeconds);
    for (;;) {
        const double left = std::chrono::duration<double>(nextSwitch - Clock::now()).count();
        if (WaitForSignal(signals, left > 0 ? left : 0)) {
            break;
        }
        ++segment;
        for (size_t i = 0; i < cameras.size(); ++i) {
            if (cameras[i].recording) {
                const std::string path = SegmentPath(dir, static_cast<int>(i), segment);
                VLNET_ClientSwitchRecord(cameras[i].client, path.c_str());
            }
        }
        nextSwitch += std::chrono::duration<double>(segmentSeconds);
    }
    Finish(cameras, segment + 1);
    return all ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5 || std::atoi(argv[2]) < 1 || std::atof(argv[3]) <= 0) {
        std::fprintf(stderr, "usage: record_host ADDRESS N SEGMENT_SECONDS DIR\n");
        return 2;
    }
    // Blocked before the library makes its threads, so that the signals reach sigtimedwait.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    setenv("VLNET_AUDIO_DEVICE", "null", 0);
    VLNET_Startup(0, 0, nullptr, 0);
    const int result = Run(argv[1], std::atoi(argv[2]), std::atof(argv[3]), argv[4], signals);
    VLNET_Cleanup();
    return result;
}
