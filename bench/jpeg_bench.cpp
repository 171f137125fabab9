// The snapshot encoder against libjpeg-turbo on 1920 x 1080 pictures: a frame of ffmpeg's
// testsrc2 pattern (flat areas, sharp edges; skipped without ffmpeg) and a generated mixture of
// gradients, waves, edges and noise (busier, so entropy coding weighs more). The comparable call
// is tjCompressFromYUVPlanes with 4:4:4 planes at quality 85: no colour conversion on either side,
// and at 85 libjpeg-turbo's tables are exactly ours. Its chroma planes are upsampled before timing,
// while EncodeJpeg reads the 4:2:0 planes as the decode thread has them. Its accurate DCT and
// tjCompress2 from RGB are shown for reference. Prints megapixels per second for each (best of
// five repetitions) and our time over each peer's (1.0 = as fast as the peer).
#include "media/jpeg_encoder.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kMegapixels = kWidth * kHeight / 1e6;
constexpr int kQuality = 85;

struct Picture {
    std::vector<uint8_t> y, u, v;    // 4:2:0 as decoded
    std::vector<uint8_t> u444, v444; // chroma upsampled for the 4:4:4 peer
    std::vector<uint8_t> rgb;        // BT.601 limited-range conversion for tjCompress2
    std::string name;
};

bool ReadFromFfmpeg(Picture &picture) {
    const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "
                                "testsrc2=size=" +
                                std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                " -frames:v 1 -pix_fmt yuv420p -f rawvideo - 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return false;
    }
    const bool whole =
        std::fread(picture.y.data(), 1, picture.y.size(), pipe) == picture.y.size() &&
        std::fread(picture.u.data(), 1, picture.u.size(), pipe) == picture.u.size() &&
        std::fread(picture.v.data(), 1, picture.v.size(), pipe) == picture.v.size();
    return pclose(pipe) == 0 && whole;
}

void Generate(Picture &picture) {
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 6.0);
    const auto level = [&](int row, int col, double phase) {
        const double gradient = 60.0 * col / kWidth + 50.0 * row / kHeight;
        const double waves = 30.0 * std::sin(col * 0.02 + phase) * std::cos(row * 0.015);
        const double edges = ((col / 96 + row / 72) % 2 == 0) ? 25.0 : -25.0;
        return static_cast<uint8_t>(
            std::clamp(80.0 + gradient + waves + edges + noise(random), 16.0, 235.0));
    };
    for (int row = 0; row < kHeight; ++row) {
        for (int col = 0; col < kWidth; ++col) {
            picture.y[static_cast<size_t>(row) * kWidth + col] = level(row, col, 0);
        }
    }
    for (int row = 0; row < kHeight / 2; ++row) {
        for (int col = 0; col < kWidth / 2; ++col) {
            const size_t at = static_cast<size_t>(row) * (kWidth / 2) + col;
            picture.u[at] = level(2 * row, 2 * col, 1.0);
            picture.v[at] = level(2 * row, 2 * col, 2.0);
        }
    }
}

uint8_t Clip(double value) {
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// Derives the 4:4:4 planes and the RGB picture the peers take.
void Complete(Picture &p) {
    p.u444.resize(p.y.size());
    p.v444.resize(p.y.size());
    p.rgb.resize(p.y.size() * 3);
    for (int row = 0; row < kHeight; ++row) {
        for (int col = 0; col < kWidth; ++col) {
            const size_t at = static_cast<size_t>(row) * kWidth + col;
            const size_t chroma = static_cast<size_t>(row / 2) * (kWidth / 2) + col / 2;
            p.u444[at] = p.u[chroma];
            p.v444[at] = p.v[chroma];
            const double y = 1.164 * (p.y[at] - 16);
            const double cb = p.u[chroma] - 128.0;
            const double cr = p.v[chroma] - 128.0;
            p.rgb[3 * at] = Clip(y + 1.596 * cr);
            p.rgb[3 * at + 1] = Clip(y - 0.392 * cb - 0.813 * cr);
            p.rgb[3 * at + 2] = Clip(y + 2.017 * cb);
        }
    }
}

Picture EmptyPicture(const char *name) {
    Picture p;
    p.y.resize(static_cast<size_t>(kWidth) * kHeight);
    p.u.resize(p.y.size() / 4);
    p.v.resize(p.y.size() / 4);
    p.name = name;
    return p;
}

// testsrc2 when ffmpeg can make it (flat areas and sharp edges), and the generated one (busier).
std::vector<Picture> MakePictures() {
    std::vector<Picture> pictures;
    Picture pattern = EmptyPicture("testsrc2");
    if (ReadFromFfmpeg(pattern)) {
        Complete(pattern);
        pictures.push_back(std::move(pattern));
    } else {
        std::printf("ffmpeg gave no testsrc2 frame; the generated picture only\n");
    }
    Picture generated = EmptyPicture("generated");
    Generate(generated);
    Complete(generated);
    pictures.push_back(std::move(generated));
    return pictures;
}

void SetRate(benchmark::State &state, size_t bytes) {
    state.counters["MP/s"] =
        benchmark::Counter(kMegapixels, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = static_cast<double>(bytes);
}

void EncodeJpegRun(benchmark::State &state, const Picture *p) {
    std::vector<uint8_t> out;
    for (auto _ : state) {
        if (vlnet::EncodeJpeg(kWidth, p->y.data(), p->u.data(), p->v.data(), kWidth, kHeight,
                              out) != 0) {
            state.SkipWithError("EncodeJpeg failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    SetRate(state, out.size());
}

// flags: 0 is libjpeg-turbo's default (its fast integer DCT), TJFLAG_ACCURATEDCT its slow one.
void TurboYuv444Run(benchmark::State &state, const Picture *p, int flags) {
    tjhandle handle = tjInitCompress();
    const unsigned long capacity = tjBufSize(kWidth, kHeight, TJSAMP_444);
    unsigned char *buffer = tjAlloc(static_cast<int>(capacity));
    std::array<const unsigned char *, 3> planes = {p->y.data(), p->u444.data(), p->v444.data()};
    unsigned long size = 0;
    for (auto _ : state) {
        size = capacity;
        if (tjCompressFromYUVPlanes(handle, planes.data(), kWidth, nullptr, kHeight, TJSAMP_444,
                                    &buffer, &size, kQuality, flags | TJFLAG_NOREALLOC) != 0) {
            state.SkipWithError(tjGetErrorStr2(handle));
            break;
        }
        benchmark::DoNotOptimize(buffer);
    }
    SetRate(state, size);
    tjFree(buffer);
    tjDestroy(handle);
}

void TurboRgb444Run(benchmark::State &state, const Picture *p) {
    tjhandle handle = tjInitCompress();
    const unsigned long capacity = tjBufSize(kWidth, kHeight, TJSAMP_444);
    unsigned char *buffer = tjAlloc(static_cast<int>(capacity));
    unsigned long size = 0;
    for (auto _ : state) {
        size = capacity;
        if (tjCompress2(handle, p->rgb.data(), kWidth, 0, kHeight, TJPF_RGB, &buffer, &size,
                        TJSAMP_444, kQuality, TJFLAG_NOREALLOC) != 0) {
            state.SkipWithError(tjGetErrorStr2(handle));
            break;
        }
        benchmark::DoNotOptimize(buffer);
    }
    SetRate(state, size);
    tjFree(buffer);
    tjDestroy(handle);
}

// Keeps each benchmark's best time per iteration over its repetitions: the machine's other load
// only ever adds time.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred) {
                const double seconds =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
                const std::string name = run.run_name.function_name;
                const auto found = best.find(name);
                if (found == best.end() || seconds < found->second) {
                    best[name] = seconds;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> best;
};

} // namespace

int main(int argc, char **argv) {
    const std::vector<Picture> pictures = MakePictures();
    for (const Picture &p : pictures) {
        const auto add = [&](const std::string &what, auto run) {
            benchmark::RegisterBenchmark((what + "/" + p.name).c_str(), run, &p)
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(5);
        };
        add("EncodeJpeg", EncodeJpegRun);
        add("TurboYuv444", [](benchmark::State &s, const Picture *q) { TurboYuv444Run(s, q, 0); });
        add("TurboYuv444Accurate", [](benchmark::State &s, const Picture *q) {
            TurboYuv444Run(s, q, TJFLAG_ACCURATEDCT);
        });
        add("TurboRgb444", TurboRgb444Run);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nbest of the repetitions, %dx%d, quality 85 for libjpeg-turbo:\n", kWidth,
                kHeight);
    for (const auto &[name, seconds] : reporter.best) {
        std::printf("  %-30s %7.1f MP/s\n", name.c_str(), kMegapixels / seconds);
    }
    for (const Picture &p : pictures) {
        const auto ours = reporter.best.find("EncodeJpeg/" + p.name);
        if (ours == reporter.best.end()) {
            continue;
        }
        for (const std::string peer : {"TurboYuv444", "TurboYuv444Accurate", "TurboRgb444"}) {
            const auto theirs = reporter.best.find(peer + "/" + p.name);
            if (theirs != reporter.best.end()) {
                std::printf("ratio EncodeJpeg / %s on %s = %.2f\n", peer.c_str(), p.name.c_str(),
                            ours->second / theirs->second);
            }
        }
    }
    benchmark::Shutdown();
    return 0;
}
