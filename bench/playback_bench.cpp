// Playback measurements, each printed as one line for bench/playback.sh to compare:
//   playback_bench decode FILE.264      H.264 frames per second through the library's decoder
//                                       (the null presenter's share is nil)
//   playback_bench hour OUT SRC.264     writes a one-hour record file from a short stream
//   playback_bench open-seek FILE       VLNET_OpenFile time and paused-seek latency
#include "core/client_context.h"
#include "core/client_registry.h"
#include "media/video_decoder.h"
#include "platform/shared_field.h"
#include "tools/media_tools.h"
#include "vlnet.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

namespace vt = vlnet::tools;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Decoders hand each finished picture to this sink. It reads a single luma byte and counts, so the
// timing in Decode is almost wholly the decoder's own work.
class CountingSink final : public vlnet::PictureSink {
public:
    void OnPicture(const vlnet::Picture &picture) override {
        checksum += picture.y[0];
        ++pictures;
    }
    unsigned pictures = 0;
    unsigned checksum = 0;
};

int Decode(const char *path) {
    // The file is read and split into access units before the clock starts, so neither counts
    // towards the frame rate.
    const auto frames = vt::SplitH264AccessUnits(vt::ReadWholeFile(path));
    vlnet::H264Backend backend{};
    auto decoder = vlnet::CreateH264Decoder(1920, 1080, 4096, &backend);
    if (!decoder || frames.empty()) {
        std::fprintf(stderr, "playback_bench: cannot decode %s\n", path);
        return 1;
    }
    CountingSink sink;
    const auto start = Clock::now();
    for (const auto &frame : frames) {
        decoder->Decode(frame.data(), frame.size(), sink);
    }
    // Draining delivers pictures the decoder still holds after the last access unit. It stays
    // inside the timed span because those pictures count in the rate: 250 pictures in 500 ms print
    // as 500 fps.
    decoder->Drain(sink);
    const double ms = MsSince(start);
    std::printf("decode %s frames %u ms %.1f fps %.1f\n",
                backend == vlnet::H264Backend::Libavcodec ? "libavcodec" : "openh264",
                sink.pictures, ms, sink.pictures * 1000.0 / ms);
    return 0;
}

int MakeHour(const char *out, const char *source) {
    const auto frames = vt::SplitH264AccessUnits(vt::ReadWholeFile(source));
    if (frames.empty()) {
        return 1;
    }
    vt::RecordBuilder builder;
    vt::RecordBuilder::Stream stream;
    stream.audioCodec = 0;
    stream.width = 320;
    stream.height = 240;
    if (!builder.Open(out, stream)) {
        return 1;
    }
    // An hour at 25 frames a second is 90000 frames. The index wraps round the source, so a
    // 50-frame stream is written 1800 times over, each frame keeping its own key-frame flag. The
    // empty check above also keeps this modulo from dividing by zero.
    for (size_t i = 0; i < 3600u * 25u; ++i) {
        const auto &frame = frames[i % frames.size()];
        builder.AddVideo(frame, vt::IsH264KeyFrame(frame));
    }
    return builder.Close() ? 0 : 1;
}

int OpenSeek(const char *path) {
    VLNET_Startup(0, 0, nullptr, 0);
    // Startup is done before the clock starts, so openMs covers VLNET_OpenFile alone.
    auto start = Clock::now();
    VLNET_HANDLE client = VLNET_OpenFile(path, 0, 1);
    const double openMs = MsSince(start);
    if (client == nullptr) {
        return 1;
    }
    double worst = 0;
    double total = 0;
    // The jumps go both forwards and backwards and reach 3590, so the file should be about an hour
    // long, as the hour mode writes it.
    const unsigned targets[] = {600, 1800, 3000, 10, 3590, 1200};
    for (unsigned target : targets) {
        start = Clock::now();
        VLNET_ReplaySeek(client, target);
        const vlnet::ClientRef record = vlnet::FindClient(client);
        // A seek counts as finished when its pending flag reads zero. Polling sleeps at least 200
        // microseconds a turn, so a result can be late by about that much.
        while (vlnet::Load(record->playback.seekPending) != 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const double ms = MsSince(start);
        worst = std::max(worst, ms);
        total += ms;
    }
    std::printf("open %u s file ms %.2f seek mean ms %.2f worst ms %.2f\n",
                VLNET_ReplayTotalTime(client), openMs, total / std::size(targets), worst);
    VLNET_CloseFile(client);
    VLNET_Cleanup();
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "decode") == 0) {
        return Decode(argv[2]);
    }
    if (argc == 4 && std::strcmp(argv[1], "hour") == 0) {
        return MakeHour(argv[2], argv[3]);
    }
    if (argc == 3 && std::strcmp(argv[1], "open-seek") == 0) {
        return OpenSeek(argv[2]);
    }
    std::fprintf(stderr, "usage: playback_bench decode FILE | hour OUT SRC | open-seek FILE\n");
    return 2;
}
