// vlnet-devsim: the device simulator as a process of its own, for trying the command-line client
// against something that answers. Prints every message it receives, passwords masked.
#include "device_protocol.h"
#include "device_simulator.h"
#include "udp_streamer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <vector>

namespace {

// Also the source of the manual page (tools/usage_to_man.py), which expects this layout.
void Usage(std::FILE *to) {
    // This text is passed as the format string itself, so a percent sign added to the help has to
    // be written twice.
    std::fprintf(
        to,
        "usage: vlnet-devsim [--port N] [--event-every SECONDS] [--h264 FILE | --mjpeg "
        "FILE]\n"
        "                    [--size WxH] [--fps N] [--alaw FILE | --ulaw FILE] [--user U]\n"
        "  --port N               listen on 127.0.0.1:N (default: any free port)\n"
        "  --event-every SECONDS  push a motion event for region 0 that often\n"
        "  --h264 FILE            RTSP video: H.264 Annex B with access unit delimiters\n"
        "  --mjpeg FILE           RTSP video: Motion JPEG\n"
        "  --size WxH             picture size announced (default 160x120)\n"
        "  --fps N                frame rate (default 25)\n"
        "  --alaw FILE, --ulaw FILE  RTSP audio: raw G.711 at 8 kHz\n"
        "  --user U               require RTSP Digest login as U, password from\n"
        "                         $VLNET_DEVSIM_PASSWORD\n"
        "  --udp-stream PORT      also send the video (and G.711 sound) as the proprietary UDP\n"
        "                         stream to 127.0.0.1:PORT, the port a client of ADDRESS:PORT "
        "binds\n"
        "  --udp-from ADDR        send it from this loopback address (default 127.0.0.1)\n"
        "  --udp-drop-every N     leave out every Nth datagram\n"
        "  --udp-swap             send neighbouring datagrams in swapped order\n"
        "  --udp-start-frame N    begin with frame N (not a key frame: the client must wait)\n"
        "  --udp-new-stream-after N  a new stream identifier every N frames\n"
        "  --talk-back FILE       answer talk requests and talk back: raw G.711 mu-law or\n"
        "                         G.726-32 (as the request asks) from FILE\n"
        "  --talk-refuse          refuse talk requests\n"
        "  --talk-pcm FILE        at the end, write the voice the PC sent on its talk\n"
        "                         connections (the first minute), decoded: raw 16-bit 8 kHz\n"
        "  --no-banner            answer RTSP without the maker's Server banner (talk then\n"
        "                         asks for G.726-32)\n"
        "  --sent-log FILE        write a line per RTSP video frame when its last packet left:\n"
        "                         steady-clock nanoseconds, connection, frame index in the file\n"
        "  --voice-log FILE       the same per RTSP voice frame: its 20 ms chunk's index in\n"
        "                         the sound file\n");
}

// Reads a whole decimal number from low to high, both included, or gives nullopt. With the range 1
// to 120, "25" gives 25, while "25fps" fails because end stops at the f, and "" fails because end
// never moves from text. Like strtol, it accepts leading blanks and a sign.
std::optional<long> ParseNumber(const char *text, long low, long high) {
    char *end = nullptr;
    // strtol sets errno on overflow but doesn't clear it on success, so a value left by an earlier
    // call would make a good number look bad.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// "WxH", each 1 to 4096.
bool ParseSize(const std::string &text, int &width, int &height) {
    // For "160x120" x is 3, so the parts read below are "160" and "120". "160x" fails on its empty
    // second part and "1x2x3" on the x left in "2x3".
    const size_t x = text.find('x');
    if (x == std::string::npos) {
        return false;
    }
    // The temporary string from substr lives until the end of this statement, which is long enough
    // for ParseNumber to read it.
    const auto w = ParseNumber(text.substr(0, x).c_str(), 1, 4096);
    const auto h = ParseNumber(text.c_str() + x + 1, 1, 4096);
    if (!w || !h) {
        return false;
    }
    // Written only once both parts are good, so a refused size leaves the caller's width and
    // height as they were.
    width = static_cast<int>(*w);
    height = static_cast<int>(*h);
    return true;
}

// What the command line asks for.
struct Settings {
    // The port comes from the command line; main fills in the callbacks later, before it passes
    // the options to Start.
    devsim::DeviceSimulator::Options options;
    // Zero means no events are pushed. The other optional features are switched off in the same
    // way: an empty user, an empty path or UDP port 0.
    long eventEverySeconds = 0;
    devsim::StreamOptions stream;
    std::string user;
    devsim::UdpStreamOptions udp;
    devsim::DeviceSimulator::TalkOptions talk;
    std::string sentLogPath;
    std::string voiceLogPath;
    std::string talkPcmPath;
};

// The arguments into s; an exit status when the program ends here (--help, a bad argument).
std::optional<int> ParseArguments(int argc, char **argv, Settings &s) {
    // Each value option moves i onto its value while its condition is being tested. If the value
    // is refused, arg still holds the option's name, so no later branch matches and the chain ends
    // at the usage error: "--port 70000" exits with 2. The test on value asks whether a number was
    // parsed, not whether it is nonzero, so "--port 0" is accepted.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        std::optional<long> value;
        if (arg == "--port" && hasValue && (value = ParseNumber(argv[++i], 0, 65535))) {
            s.options.port = static_cast<uint16_t>(*value);
        } else if (arg == "--event-every" && hasValue &&
                   (value = ParseNumber(argv[++i], 1, 86400))) {
            s.eventEverySeconds = *value;
        } else if ((arg == "--h264" || arg == "--mjpeg") && hasValue) {
            // Codec and file are set together, so when both video options are given the last one
            // wins as a whole. The sound options below work the same way.
            s.stream.videoCodec =
                arg == "--h264" ? devsim::VideoCodec::H264 : devsim::VideoCodec::Mjpeg;
            s.stream.videoFile = argv[++i];
        } else if ((arg == "--alaw" || arg == "--ulaw") && hasValue) {
            s.stream.audioCodec =
                arg == "--alaw" ? devsim::AudioCodec::Alaw : devsim::AudioCodec::Ulaw;
            s.stream.audioFile = argv[++i];
        } else if (arg == "--size" && hasValue &&
                   ParseSize(argv[++i], s.stream.width, s.stream.height)) {
        } else if (arg == "--fps" && hasValue && (value = ParseNumber(argv[++i], 1, 120))) {
            s.stream.fps = static_cast<int>(*value);
        } else if (arg == "--user" && hasValue && argv[i + 1][0] != '\0') {
            // The condition looks at the value before i moves: an empty name falls through to the
            // usage error, because main takes an empty user to mean that no login is wanted.
            s.user = argv[++i];
        } else if (arg == "--udp-stream" && hasValue &&
                   (value = ParseNumber(argv[++i], 1, 65535))) {
            // The range starts at 1 because main reads port 0 as "no UDP stream".
            s.udp.port = static_cast<uint16_t>(*value);
        } else if (arg == "--udp-from" && hasValue) {
            s.udp.from = argv[++i];
        } else if (arg == "--udp-drop-every" && hasValue &&
                   (value = ParseNumber(argv[++i], 2, 1000000))) {
            // The smallest N is 2, since 1 would leave out every datagram.
            s.udp.dropEvery = static_cast<int>(*value);
        } else if (arg == "--udp-swap") {
            s.udp.swapPairs = true;
        } else if (arg == "--udp-start-frame" && hasValue &&
                   (value = ParseNumber(argv[++i], 0, 1000000))) {
            s.udp.startAtFrame = static_cast<int>(*value);
        } else if (arg == "--udp-new-stream-after" && hasValue &&
                   (value = ParseNumber(argv[++i], 1, 1000000))) {
            s.udp.newStreamAfter = static_cast<int>(*value);
        } else if (arg == "--talk-back" && hasValue) {
            // A nonzero a announces that the device talks back. b keeps its default of 1, which
            // accepts the request, unless --talk-refuse is given as well, in either order.
            s.talk.a = 1;
            s.talk.downlinkFile = argv[++i];
        } else if (arg == "--talk-refuse") {
            s.talk.b = 0;
        } else if (arg == "--talk-pcm" && hasValue) {
            s.talkPcmPath = argv[++i];
        } else if (arg == "--no-banner") {
            s.stream.serverName.clear();
        } else if (arg == "--sent-log" && hasValue) {
            s.sentLogPath = argv[++i];
        } else if (arg == "--voice-log" && hasValue) {
            s.voiceLogPath = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            // Stops at once, so arguments after --help are not checked, but a bad one before it
            // has already ended the program with 2.
            return 0;
        } else {
            Usage(stderr);
            // Status 2 stands for a wrong invocation, as with the missing password in main;
            // failures to open, listen or write give 1.
            return 2;
        }
    }

    return std::nullopt;
}

using SentLog = std::unique_ptr<std::FILE, int (*)(std::FILE *)>;

// For the screen benches: when each frame left, matched later with when a screen showed it; for
// the recorder's tests: which frames and voice frames left, to compare with what was recorded.
// The callback writes a line per frame into the opened file; nothing when it cannot be opened.
std::optional<std::function<void(int, size_t)>> OpenSentLog(const std::string &path,
                                                            SentLog &sentLog,
                                                            std::mutex &sentLock) {
    // Mode "w" empties an existing file. From here sentLog owns the file and closes it when it is
    // destroyed.
    sentLog.reset(std::fopen(path.c_str(), "w"));
    if (!sentLog) {
        std::fprintf(stderr, "vlnet-devsim: cannot write %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return std::nullopt;
    }
    // The callback holds references to the caller's log and mutex, not copies, so both must
    // outlive every thread that may call it.
    return [&sentLog, &sentLock](int connection, size_t index) {
        // The time is taken before waiting for the lock, so that another stream's write doesn't
        // delay it. Lines from different connections can therefore be slightly out of time order.
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        const std::lock_guard lock(sentLock);
        std::fprintf(sentLog.get(), "%lld %d %zu\n",
                     static_cast<long long>(
                         std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
                     connection, index);
        // Flushed line by line so that another process can read the log while the simulator runs.
        std::fflush(sentLog.get());
    };
}

// The RTSP stream's file and settings sent as the proprietary UDP stream too.
bool StartUdpStream(const devsim::StreamOptions &stream, devsim::UdpStreamOptions &udp,
                    devsim::UdpStreamer &streamer, std::mutex &printLock) {
    // Only the settings shared with RTSP are copied. The port, source address, drop, swap and
    // start options in udp stay as ParseArguments left them.
    udp.videoCodec = stream.videoCodec;
    udp.videoFile = stream.videoFile;
    udp.width = stream.width;
    udp.height = stream.height;
    udp.fps = stream.fps;
    udp.kbps = stream.kbps;
    udp.audioCodec = stream.audioCodec;
    udp.audioFile = stream.audioFile;
    // Without a video file the streamer is not started at all, and the same message covers both
    // cases.
    if (stream.videoFile.empty() || !streamer.Start(udp)) {
        std::fprintf(stderr, "vlnet-devsim: cannot send the UDP stream (--h264 or --mjpeg, "
                             "and a loopback --udp-from)\n");
        return false;
    }
    // The simulator is already running at this point, so a connection thread may be printing a
    // received message.
    std::lock_guard lock(printLock);
    std::printf("vlnet-devsim streaming UDP from %s to 127.0.0.1:%u\n", udp.from.c_str(),
                static_cast<unsigned>(udp.port));
    std::fflush(stdout);
    return true;
}

// Until SIGINT or SIGTERM, pushing a motion event every eventEverySeconds when asked.
void RunUntilStopped(const sigset_t &stopSignals, long eventEverySeconds,
                     devsim::DeviceSimulator &simulator, std::mutex &printLock) {
    // Motion in region 0, in the middle of the 704 x 576 grid: an event line carries the alarm
    // flag second, the region third and the rectangle in the fourth to seventh fields.
    const std::string motion = "CMD:MD MCTP/1.0 CS\n@1@1@0@252@188@452@388@0\nEND\n";
    // The rectangle pushed below runs from 252,188 to 452,388, so its centre is 352,288, half of
    // 704 x 576.
    for (;;) {
        int signal = 0;
        if (eventEverySeconds > 0) {
            const timespec wait = {eventEverySeconds, 0};
            signal = sigtimedwait(&stopSignals, nullptr, &wait);
            // EAGAIN means the time ran out without a signal. Another failure, such as an
            // interrupted wait, matches neither this test nor the one for the stop signals, so the
            // loop begins a full new wait without pushing.
            if (signal < 0 && errno == EAGAIN) {
                // Pushed before the lock is taken, so connection threads can go on printing during
                // the write. The next wait starts only after this, so the period is the given
                // seconds plus the time the push takes.
                const bool pushed = simulator.PushEvent(motion);
                std::lock_guard lock(printLock);
                std::printf("pushed motion event: %s\n", pushed ? "yes" : "no event connection");
                std::fflush(stdout);
                continue;
            }
        } else {
            sigwait(&stopSignals, &signal);
        }
        if (signal == SIGINT || signal == SIGTERM) {
            return;
        }
    }
}

// Takes no print lock: main calls it after Stop has joined the simulator's threads, so their
// callbacks no longer print.
void PrintTotals(const devsim::DeviceSimulator &simulator, const devsim::UdpStreamer &streamer,
                 bool udp) {
    if (udp) {
        std::printf("udp stream: %llu frames in %llu datagrams\n",
                    static_cast<unsigned long long>(streamer.FramesSent()),
                    static_cast<unsigned long long>(streamer.DatagramsSent()));
    }
    const auto report = simulator.Talk();
    if (report.connections > 0) {
        std::printf("talk: %llu connections, %llu packets received, %llu frames sent\n",
                    static_cast<unsigned long long>(report.connections),
                    static_cast<unsigned long long>(report.packets),
                    static_cast<unsigned long long>(report.framesSent));
    }
}

// What came up the talk connections, decoded, as raw samples (the host's byte order: the
// simulator runs beside its tests).
bool WriteTalkPcm(const devsim::DeviceSimulator &simulator, const std::string &path) {
    // Kept in a local because each call to Talk returns a new report, and the pointer and the size
    // used below must belong to the same vector.
    const std::vector<int16_t> pcm = simulator.Talk().pcm;
    std::FILE *file = std::fopen(path.c_str(), "wb");
    // With no voice received, zero samples written equals a size of zero, so the result is an
    // empty file and success.
    const bool written =
        file != nullptr && std::fwrite(pcm.data(), sizeof(int16_t), pcm.size(), file) == pcm.size();
    // The order matters: the null test keeps fclose from a null file, and fclose comes before the
    // test of written so that the file is closed after a short write too. Its result counts
    // because buffered samples may reach the disk only then.
    if (file == nullptr || std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "vlnet-devsim: cannot write %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    Settings s;
    if (const auto status = ParseArguments(argc, argv, s)) {
        return *status;
    }
    devsim::DeviceSimulator::Options &options = s.options;

    // Every thread the simulator starts inherits this mask, so the signals reach sigtimedwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Has to come before Start creates the first thread. Once blocked, a signal that arrives
    // during start-up stays pending until RunUntilStopped collects it; unblocked, it would end the
    // process before the totals and the talk file are written.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::mutex printLock;
    // Runs on connection threads, several of which may call it at once; the lock keeps their lines
    // whole.
    options.onMessage = [&printLock](const devsim::DeviceSimulator::Received &received) {
        std::lock_guard lock(printLock);
        std::printf("#%d %s %s\n", received.connection, received.command.c_str(),
                    devsim::PrintableMessage(received.bytes).c_str());
        std::fflush(stdout);
    };
    SentLog sentLog(nullptr, &std::fclose);
    std::mutex sentLock;
    if (!s.sentLogPath.empty()) {
        auto line = OpenSentLog(s.sentLogPath, sentLog, sentLock);
        if (!line) {
            return 1;
        }
        options.onFrameSent = std::move(*line);
    }
    SentLog voiceLog(nullptr, &std::fclose);
    std::mutex voiceLock;
    if (!s.voiceLogPath.empty()) {
        auto line = OpenSentLog(s.voiceLogPath, voiceLog, voiceLock);
        if (!line) {
            return 1;
        }
        options.onVoiceSent = std::move(*line);
    }

    // Declared after the print lock, the logs and their locks, so it is destroyed before them: on
    // an early return its destructor stops the threads while everything the callbacks refer to
    // still exists.
    devsim::DeviceSimulator simulator;
    if (!s.user.empty()) {
        // Taken from the environment so that it never shows in the process list.
        const char *password = std::getenv("VLNET_DEVSIM_PASSWORD");
        // Only an unset variable is refused; one set to nothing is passed on as an empty password.
        if (password == nullptr) {
            std::fprintf(stderr, "vlnet-devsim: --user needs $VLNET_DEVSIM_PASSWORD\n");
            return 2;
        }
        simulator.SetCredentials(s.user, password);
    }
    // Stream, talk and credentials are set before Start so that they already hold for the first
    // client.
    simulator.SetStream(s.stream);
    simulator.SetTalk(s.talk);
    if (!simulator.Start(options)) {
        std::fprintf(stderr, "vlnet-devsim: cannot listen on 127.0.0.1:%u: %s\n",
                     static_cast<unsigned>(options.port), std::strerror(errno));
        return 1;
    }
    {
        // The enclosing braces release the lock before StartUdpStream takes it; a std::mutex must
        // not be locked twice by the same thread.
        std::lock_guard lock(printLock);
        // Asks the simulator for the port, because options.port is still 0 when a free one was to
        // be picked.
        std::printf("vlnet-devsim listening on 127.0.0.1:%u\n",
                    static_cast<unsigned>(simulator.Port()));
        // Output to a pipe is normally held in a buffer, so without the flush a script waiting for
        // this line to learn the port would not see it.
        std::fflush(stdout);
    }
    devsim::UdpStreamer streamer;
    if (s.udp.port != 0 && !StartUdpStream(s.stream, s.udp, streamer, printLock)) {
        return 1;
    }
    RunUntilStopped(stopSignals, s.eventEverySeconds, simulator, printLock);
    // Both senders are stopped before the totals are read and the talk file is written, so voice
    // still arriving cannot change the report between the two.
    streamer.Stop();
    simulator.Stop();
    PrintTotals(simulator, streamer, s.udp.port != 0);
    if (!s.talkPcmPath.empty() && !WriteTalkPcm(simulator, s.talkPcmPath)) {
        return 1;
    }
    return 0;
}
