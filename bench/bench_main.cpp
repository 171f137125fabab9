// Throughput of the conduit and of recording, each against the plain copy or write it wraps,
// measured in the same run. Prints each pair's time ratio at the end (1.0 = as fast as the peer).
#include "platform/ticks.h"
#include "record/recorder.h"
#include "pipeline/conduit.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Times two pairs of loops, each pair moving equal bytes per iteration: one frame through the
// conduit against two memcpy calls, and a 64 MiB recording against plain fwrite calls.
// RatioReporter stores the time per iteration under the benchmark's name as results arrive, and
// main looks the names up afterwards and divides. The ratios hold only while both sides of a pair
// do the same amount of work per iteration.
constexpr int32_t kFrame = 16 * 1024;
// Equals 4096 frames of 16 KiB or 128 chunks of 512 KiB. Both sizes divide it exactly, so the two
// recording loops handle equal totals.
constexpr size_t kRecordedBytes = 64u << 20; // per iteration of the recording benchmarks

// ---- Conduit: Write + ReadFrame of 16 KiB frames vs copying them into a ring and out ----

void BM_ConduitFrames(benchmark::State &state) {
    CBufferConduit conduit;
    conduit.Init(4 << 20, true);
    std::vector<uint8_t> in(kFrame, 0x5A), out(kFrame);
    for (auto _ : state) {
        conduit.Write(in.data(), kFrame, 1, 0, 0);
        benchmark::DoNotOptimize(conduit.ReadFrame(out.data(), kFrame, nullptr, nullptr));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrame);
}
BENCHMARK(BM_ConduitFrames);

void BM_MemcpyFrames(benchmark::State &state) {
    std::vector<uint8_t> ring(4 << 20), in(kFrame, 0x5A), out(kFrame);
    size_t at = 0;
    for (auto _ : state) {
        std::memcpy(ring.data() + at, in.data(), kFrame);
        std::memcpy(out.data(), ring.data() + at, kFrame);
        // The ring holds exactly 256 frames, so the offset returns to 0 after the 256th and no
        // copy crosses the end. A frame size that does not divide 4 MiB would break this.
        at = (at + kFrame) % ring.size();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrame);
}
BENCHMARK(BM_MemcpyFrames);

// ---- Recording: 16 KiB frames through a source's recording vs fwrite per 512 KiB ----

// The recorder's notices go nowhere here.
class QuietEvents final : public vlnet::record::RecorderEvents {
public:
    void RecordingOpen(vlnet::record::RecordingKind, bool) override {}
    void RecordNotice(int32_t) override {}
};

std::string BenchPath(const char *name) {
    return (std::filesystem::temp_directory_path() /
            (std::string("vlnet-bench-") + std::to_string(getpid()) + "-" + name))
        .string();
}

void BM_RecordFrames(benchmark::State &state) {
    namespace rf = vlnet::record;
    QuietEvents events;
    rf::Recorder recorder(events);
    // Called before the loop to stay out of the timing. Start and Stop are inside it, as fopen and
    // fclose are in the peer.
    recorder.AllocateBuffers();
    const rf::StreamHeader header{96, 1, 1920, 1080, 1, 25};
    std::vector<uint8_t> frame(kFrame, 0x5A);
    frame[0] = 0, frame[1] = 0, frame[2] = 0, frame[3] = 1;
    const std::string path = BenchPath("record");
    for (auto _ : state) {
        recorder.Start(rf::RecordingKind::Normal, path.c_str(), 0, 0);
        recorder.KeyPoint(header);
        // Frames 0, 50, 100 and so on up to 4050 pass 7 and true, 82 of the 4096; the others pass
        // 1 and false.
        for (size_t done = 0; done < kRecordedBytes; done += kFrame) {
            recorder.RecordVideo({}, frame, done % (50 * kFrame) == 0 ? 7 : 1,
                                 done % (50 * kFrame) == 0, 1920, 1080, rf::LimitRule::Reach);
        }
        recorder.Stop(rf::RecordingKind::Normal);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecordedBytes));
    std::filesystem::remove(path);
}
BENCHMARK(BM_RecordFrames)->Unit(benchmark::kMillisecond);

void BM_FwriteChunks(benchmark::State &state) {
    const std::string path = BenchPath("fwrite");
    std::vector<uint8_t> chunk(512 * 1024, 0x5A);
    for (auto _ : state) {
        FILE *file = std::fopen(path.c_str(), "wb");
        // Turns off stdio's own buffering, and has to come before the first write to the stream.
        std::setvbuf(file, nullptr, _IONBF, 0);
        for (size_t done = 0; done < kRecordedBytes; done += chunk.size()) {
            std::fwrite(chunk.data(), 1, chunk.size(), file);
        }
        std::fclose(file);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecordedBytes));
    std::filesystem::remove(path);
}
BENCHMARK(BM_FwriteChunks)->Unit(benchmark::kMillisecond);

// Remembers each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            // Aggregate rows such as mean and median are left out, and the iteration check
            // prevents a division by zero. With repetitions, the last run's time replaces the
            // earlier ones.
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                perIteration[run.benchmark_name()] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> perIteration;
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ratio = [&](const char *ours, const char *peer) {
        const auto a = reporter.perIteration.find(ours);
        const auto b = reporter.perIteration.find(peer);
        // A benchmark left out by a command-line filter has no entry, so its pair prints no ratio.
        // Times of 3 ms and 2 ms print 1.50.
        if (a != reporter.perIteration.end() && b != reporter.perIteration.end() && b->second > 0) {
            std::printf("ratio %s / %s = %.2f\n", ours, peer, a->second / b->second);
        }
    };
    ratio("BM_ConduitFrames", "BM_MemcpyFrames");
    ratio("BM_RecordFrames", "BM_FwriteChunks");
    benchmark::Shutdown();
    return 0;
}
