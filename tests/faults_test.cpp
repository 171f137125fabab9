// The client under faults, as a user would meet them: a network that loses, reorders, repeats and
// delays packets (through the fault proxy), a server killed mid-stream and started again, servers
// that misbehave while answering, the client process killed while recording, a disk that fills
// up, and thousands of starts and stops. Each case states what a user expects: pictures keep
// coming, the stream comes back, every attempt ends in time, and every recording opens and plays.
//
// The long variants (bench/faults.sh) run the same cases with VLNET_FAULT_CYCLES and
// VLNET_FAULT_SECONDS raised; every case prints its figures as "[figure] name: value" lines.
#include "core/library_state.h"
#include "device_simulator.h"
#include "fault_proxy.h"
#include "record/record_reader.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// Runs the client library inside this process against simulated devices, a faulty network, a
// server in a child process and hand-written bad servers. A typical test starts a server on
// loopback, starts a client, waits for its first pictures, starts a recording and then brings on
// the fault. The Faults fixture gives the tests a temporary directory with a short H.264 clip, and
// a notification count that grows through a test, so waits compare totals instead of catching
// single events. The verdict comes from those counts, from pictures shown, from threads,
// descriptors and memory read out of /proc, and from the recordings left on disk.
extern char **environ;

namespace {

using testsupport::WaitFor;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// An unset variable, text that is no number, zero and negative values all give the fallback,
// because atoi turns them into something not above zero; "12x" still gives 12.
int EnvNumber(const char *name, int fallback) {
    const char *value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}
// How many cycles and seconds the long variants run; the suite's own are short.
int Cycles(int fallback) { return EnvNumber("VLNET_FAULT_CYCLES", fallback); }
// Stretches the timed parts of the cases, where Cycles raises the number of repetitions.
int Seconds(int fallback) { return EnvNumber("VLNET_FAULT_SECONDS", fallback); }

// Flushed at once, so that a figure already printed survives a crash or a kill later in the run,
// even when the output goes to a file.
void Figure(const std::string &name, double value) {
    std::printf("[figure] %s: %.3f\n", name.c_str(), value);
    std::fflush(stdout);
}

// The field is given with its colon, as "VmRSS:", and must open the line. atol then skips the
// blanks behind it and stops at the unit, so "VmRSS:   5120 kB" gives 5120. A field that is not
// found gives -1.
long ProcNumber(const char *field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::atol(line.c_str() + std::strlen(field));
        }
    }
    return -1;
}
long ResidentKb() { return ProcNumber("VmRSS:"); }
long Threads() { return ProcNumber("Threads:"); }
// The count includes the entries "." and ".." and the descriptor that opendir itself holds, so it
// stands a constant three above the real number. Use it for comparing two moments, not as an
// absolute figure.
long OpenFds() {
    long count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The clip holds 50 frames with a key frame at least every 25, and baseline profile means no
// B-frames. The h264_metadata filter puts an access unit delimiter before each picture. A failing
// ffmpeg is reported with EXPECT, because ASSERT cannot be used in a function that returns a
// value. The path goes to the shell unquoted, so it must hold no blanks.
std::string MakeH264(const std::string &path, const char *size, const char *extra = "") {
    const std::string command = std::string("ffmpeg -y -f lavfi -i testsrc=size=") + size +
                                ":rate=25 -t 2 -pix_fmt yuv420p -c:v libx264 -profile:v "
                                "baseline -g 25 " +
                                extra + " -bsf:v h264_metadata=aud=insert -f h264 " + path +
                                " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return path;
}

// A program of this build in a child process, its output in a file.
class Child {
public:
    // The first argument must be the full path of the program, since posix_spawn does not search
    // PATH. The pointers in argv borrow the strings of args, which need to live until the spawn
    // returns.
    Child(const std::vector<std::string> &args, const std::string &output) {
        std::vector<char *> argv;
        for (const std::string &arg : args) {
            argv.push_back(const_cast<char *>(arg.c_str()));
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The order matters: descriptor 1 is opened on the file first and then copied to 2, so
        // both streams end in the same file. The other way round, stderr would go to the parent's
        // old stdout.
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // posix_spawn returns an error number instead of setting errno, and the pid is not to be
        // relied on after a failure, hence the reset to -1.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { Kill(); }
    // Tells that the spawn succeeded and Kill has not been called. A child that ended by itself
    // still counts as running, because nothing collects it before Kill.
    bool Running() const { return pid_ > 0; }
    // SIGKILL leaves the child no chance to say goodbye to its peers or to finish its files. Once
    // waitpid returns the process is gone, so its files no longer change and its listening socket
    // is closed.
    void Kill() {
        // The guard keeps -1 away from kill, where it would mean every process this user may
        // signal. Resetting the pid afterwards makes a second Kill, or the destructor after a
        // Kill, do nothing.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

// Probes with a real connection that is closed at once, so the server sees one short visitor
// without a request. On loopback a port without a listener refuses immediately, which makes this
// cheap to call in a waiting loop.
bool Listening(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

class Faults : public ::testing::Test {
protected:
    // Runs once per test suite, and NetworkFaults and ServerKilled are suites of their own: each
    // gets a new directory and a newly encoded clip through the same static pointer.
    static void SetUpTestSuite() {
        dir = new testsupport::TempDir;
        MakeH264(dir->File("v.264"), "160x120");
    }
    static void TearDownTestSuite() { delete dir; }
    void SetUp() override {
        // Set before a test starts its first client, so that the sound part needs no real device.
        setenv("VLNET_AUDIO_DEVICE", "null", 1);
        // Two seconds for a connection and no further attempts. Tests that need the client to come
        // back set a retry policy of their own after this.
        VLNET_SetWaitTime(2, 0, 0);
    }
    // The wait times belong to the library and not to a client, so they would otherwise carry over
    // into the next test.
    void TearDown() override { VLNET_SetWaitTime(5, 1, 10); }

    static devsim::StreamOptions Stream(const std::string &file, int width, int height) {
        devsim::StreamOptions stream;
        stream.videoFile = file;
        stream.width = width;
        stream.height = height;
        return stream;
    }
    // The braces zero the fields not named here. The address carries the port, so pointing a
    // client at the proxy instead of the device takes no more than another port number.
    static ClientParams Params(uint16_t port, int16_t transport) {
        ClientParams params{};
        params.transport = transport;
        params.viewOn = 1;
        params.channel = 1;
        std::snprintf(params.address, sizeof params.address, "127.0.0.1:%u", port);
        return params;
    }
    // Whether (code, value) has been notified, counting everything seen so far.
    long Count(int32_t code, int32_t value) {
        // What the log returns is appended to the list, so a notification picked up while waiting
        // for one pair still counts when another pair is asked for later.
        const auto more = log.Codes();
        seen.insert(seen.end(), more.begin(), more.end());
        return std::count(seen.begin(), seen.end(), std::make_pair(code, value));
    }
    // The recording opens with its index and plays to its end.
    void ExpectPlaysToItsEnd(const std::string &path) {
        // Taken before the file is opened, so that neither an earlier playback in the same test
        // nor a very short file can confuse the wait below, which asks for one end more than this.
        const long ends = Count(VLNET_NOTIFY_END_OF_FILE, 0);
        VLNET_HANDLE played = VLNET_OpenFile(path.c_str(), 0, 0);
        ASSERT_NE(played, nullptr) << path;
        // Long recordings of the long variants play faster.
        for (uint32_t total = VLNET_ReplayTotalTime(played); total > 20; total /= 2) {
            // The loop reckons each call as a doubling of the speed: a total of 100 s gives calls
            // at 100, 50 and 25 and stops at 12. Up to 20 s the file plays at normal speed, well
            // within the 60 s wait.
            VLNET_SpeedFast(played);
        }
        EXPECT_TRUE(WaitFor([&] { return Count(VLNET_NOTIFY_END_OF_FILE, 0) > ends; }, 60))
            << path << " did not play to its end";
        // Reaching the end is not enough, as a file could be read through without a picture being
        // decoded. The count has to be read before the handle is closed.
        EXPECT_GT(testsupport::PicturesShown(played), 0U);
        EXPECT_EQ(VLNET_CloseFile(played), 1);
    }

    static inline testsupport::TempDir *dir = nullptr;
    testsupport::NotificationLog log;
    // Lives as long as one test, since the framework makes a new fixture object for each, so
    // counts start from zero every time.
    std::vector<std::pair<int32_t, int32_t>> seen;
};

// ---- The network: loss, reordering, duplication, jitter (RTP over UDP, the fault proxy) -------

struct NetworkCase {
    // Becomes part of the test's name and of the recording's file name, so letters, digits and
    // underscores only.
    const char *name;
    faultproxy::FaultSettings faults;
    double minShown; // of the frames the device sent in the same time
    bool resends;    // resend requests must have been sent
};

// Rates are shares of the packets, so 0.01 means about one in a hundred. The fixed seed makes the
// shaper repeat its decisions from run to run, and the depth has no effect while the reorder rate
// is zero.
faultproxy::FaultSettings With(double loss, double reorder, double duplicate, uint32_t jitterMs) {
    faultproxy::FaultSettings f;
    f.loss = loss;
    f.reorder = reorder;
    f.reorderDepth = 5;
    f.duplicate = duplicate;
    f.jitterMs = jitterMs;
    f.seed = 20261214;
    return f;
}

// GoogleTest finds this by its name and signature and uses it to show the parameter; without it a
// failure would print the raw bytes of the struct.
void PrintTo(const NetworkCase &c, std::ostream *os) { *os << c.name; }

// Plain loss stays at zero, so what goes missing in this case comes from the bursts. The seed is
// the one set in With.
faultproxy::FaultSettings Bursts(double rate, int longest) {
    faultproxy::FaultSettings f = With(0, 0, 0, 0);
    f.burst = rate;
    f.burstLength = longest;
    return f;
}

class NetworkFaults : public Faults, public ::testing::WithParamInterface<NetworkCase> {};

TEST_P(NetworkFaults, PicturesKeepComingAndTheRecordingPlays) {
    const NetworkCase &c = GetParam();
    devsim::DeviceSimulator device;
    // Atomic because the simulator adds to it while this thread reads it.
    std::atomic<uint64_t> framesSent{0};
    devsim::DeviceSimulator::Options options;
    options.onFrameSent = [&](int, size_t) { ++framesSent; };
    device.SetStream(Stream(dir->File("v.264"), 160, 120));
    ASSERT_TRUE(device.Start(options));
    faultproxy::FaultProxy proxy;
    faultproxy::FaultProxy::Options proxied;
    // The proxy stands between the two: the client is given the proxy's port, and the proxy alone
    // knows the device's.
    proxied.upstreamPort = device.Port();
    proxied.faults = c.faults;
    ASSERT_TRUE(proxy.Start(proxied));

    const ClientParams params = Params(proxy.Port(), VLNET_TRANSPORT_RTSP_UDP);
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    // Waiting for the first picture keeps the connection set-up and the wait for a key frame out
    // of the measured window.
    ASSERT_TRUE(WaitFor([&] { return testsupport::PicturesShown(client) > 0; }));
    const std::string path = dir->File(std::string("net-") + c.name + ".264");
    ASSERT_EQ(VLNET_ClientStartRecord(client, path.c_str(), 0), 1);

    // Both counters are sampled side by side at the start and again at the end, so the ratio
    // compares the same stretch of time. With 150 frames sent, a minimum of 0.9 asks for 135
    // pictures.
    const uint64_t shown0 = testsupport::PicturesShown(client);
    const uint64_t sent0 = framesSent;
    std::this_thread::sleep_for(std::chrono::seconds(Seconds(6)));
    const uint64_t shown = testsupport::PicturesShown(client) - shown0;
    const uint64_t sent = framesSent - sent0;
    // The recording is stopped before its file is examined below; while it is still being written,
    // the check and the playback would see an unfinished file.
    EXPECT_EQ(VLNET_ClientStopRecord(client), 1);
    EXPECT_EQ(VLNET_ClientStop(client), 1);

    const faultproxy::FaultCounts counts = proxy.Counts();
    // A device that sent nothing gives a ratio of 0, which fails the minimum instead of dividing
    // by zero.
    const double ratio = sent > 0 ? static_cast<double>(shown) / static_cast<double>(sent) : 0;
    Figure(std::string(c.name) + " pictures shown per frame sent", ratio);
    Figure(std::string(c.name) + " resend requests", static_cast<double>(device.ResendRequests()));
    EXPECT_GE(ratio, c.minShown) << shown << " of " << sent;
    // The faults were there.
    EXPECT_GT(counts.lost + counts.reordered + counts.duplicated + (c.faults.jitterMs > 0), 0U);
    // Asked only where packets are really lost. With reordering, duplicates or jitter a resend
    // request is neither demanded nor forbidden.
    if (c.resends) {
        EXPECT_GT(device.ResendRequests(), 0U);
    }
    // Compared with the empty text, so that a failure prints the problem found.
    EXPECT_EQ(testsupport::RecordFileProblem(path, 3, 7), "");
    ExpectPlaysToItsEnd(path);
}

// The minimum falls as more is lost, because in H.264 a damaged frame can also spoil the ones that
// refer to it until the next key frame. Reordering, duplication and jitter lose nothing, so they
// are held to 0.9. The lambda makes test names such as
// Udp/NetworkFaults.PicturesKeepComingAndTheRecordingPlays/loss1.
INSTANTIATE_TEST_SUITE_P(
    Udp, NetworkFaults,
    ::testing::Values(NetworkCase{"loss1", With(0.01, 0, 0, 0), 0.9, true},
                      NetworkCase{"loss5", With(0.05, 0, 0, 0), 0.5, true},
                      NetworkCase{"bursts", Bursts(0.005, 5), 0.7, true},
                      NetworkCase{"reorder10", With(0, 0.10, 0, 0), 0.9, false},
                      NetworkCase{"duplicate1", With(0, 0, 0.01, 0), 0.9, false},
                      NetworkCase{"jitter50", With(0, 0, 0, 50), 0.9, false}),
    [](const auto &param) { return std::string(param.param.name); });

// ---- The server killed mid-stream and started again on the same port -------------------------

class ServerKilled : public Faults, public ::testing::WithParamInterface<int16_t> {};

TEST_P(ServerKilled, StreamComesBackAndTheRecordingStaysValid) {
    // The port is chosen here and handed to the server, because the second server has to come up
    // on the same one: the client keeps the address it was started with.
    const uint16_t port = testsupport::ClosedPort();
    const std::vector<std::string> args = {VLNET_DEVSIM_BIN, "--port", std::to_string(port),
                                           "--h264", dir->File("v.264"), "--size", "160x120"};
    auto server = std::make_unique<Child>(args, dir->File("devsim.log"));
    ASSERT_TRUE(server->Running());
    // A successful spawn does not mean that the server is listening yet, and the client should not
    // meet a refused connection at its first start.
    ASSERT_TRUE(WaitFor([&] { return Listening(port); }));
    VLNET_SetWaitTime(2, -1, 1); // no end of attempts, a second apart
    const ClientParams params = Params(port, GetParam());
    // The server runs in another process, so these figures hold this process's own threads and
    // descriptors before the client exists. They are compared again after it has stopped.
    const long threads0 = Threads();
    const long fds0 = OpenFds();
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Count(VLNET_NOTIFY_LINK, VLNET_LINK_RUNNING) == 1; }));
    const std::string path = dir->File("killed-" + std::to_string(GetParam()) + ".264");
    ASSERT_EQ(VLNET_ClientStartRecord(client, path.c_str(), 0), 1);

    const int cycles = Cycles(1);
    double longestRecovery = 0;
    long threadsAfterFirst = 0;
    long fdsAfterFirst = 0;
    long residentAfterFirst = 0;
    // The first start has already given one RUNNING, so cycle n must bring LOST to exactly n and
    // RUNNING to n + 1. Waiting for equality also catches a loss that is notified twice.
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        SCOPED_TRACE(cycle);
        std::this_thread::sleep_for(1s);
        server->Kill();
        const auto killed = Clock::now();
        // Three seconds without a server make the client's attempts a second apart run into a
        // closed port before one can succeed.
        std::this_thread::sleep_for(3s);
        server = std::make_unique<Child>(args, dir->File("devsim.log"));
        ASSERT_TRUE(server->Running());
        ASSERT_TRUE(WaitFor([&] { return Count(VLNET_NOTIFY_LINK, VLNET_LINK_LOST) == cycle; }, 20));
        // Read after the loss is notified, so pictures of the old stream do not count towards the
        // ten that must follow.
        const uint64_t before = testsupport::PicturesShown(client);
        ASSERT_TRUE(WaitFor(
            [&] { return Count(VLNET_NOTIFY_LINK, VLNET_LINK_RUNNING) == cycle + 1; }, 30));
        ASSERT_TRUE(WaitFor([&] { return testsupport::PicturesShown(client) > before + 10; }));
        // The three seconds of sleep are taken off: pictures 5.2 s after the kill make a recovery
        // of 2.2 s, which includes the start of the new server.
        longestRecovery = std::max(longestRecovery, SecondsSince(killed) - 3.0);
        // The baseline waits for one full reconnection, so whatever the library sets up once on
        // that path is not taken for growth.
        if (cycle == 1) {
            threadsAfterFirst = Threads();
            fdsAfterFirst = OpenFds();
            residentAfterFirst = ResidentKb();
        }
    }
    EXPECT_EQ(VLNET_GetClientState(client), VLNET_STATE_RUNNING);
    EXPECT_EQ(VLNET_ClientStopRecord(client), 1);
    EXPECT_EQ(VLNET_ClientStop(client), 1);
    const std::string transport = GetParam() == VLNET_TRANSPORT_RTSP_TCP ? "tcp" : "udp";
    Figure("server restart " + transport + " seconds to pictures after the restart",
           longestRecovery);
    Figure("server restart " + transport + " cycles", cycles);
    // Nothing grows from one cycle to the next: the first cycle's figures hold after the last.
    Figure("server restart " + transport + " threads growth", Threads() - threadsAfterFirst);
    Figure("server restart " + transport + " descriptors growth", OpenFds() - fdsAfterFirst);
    Figure("server restart " + transport + " resident KiB growth",
           ResidentKb() - residentAfterFirst);
    // A joined thread may still be counted for a moment while the kernel releases it.
    EXPECT_TRUE(WaitFor([&] { return Threads() <= threads0; }, 2)) << Threads() << " threads";
    EXPECT_LE(OpenFds(), fds0);
    // With a single cycle the baseline is also the last cycle, and there is no growth between
    // cycles to judge. The limit is 16 MiB.
    if (cycles > 1) {
        EXPECT_LT(ResidentKb() - residentAfterFirst, 16 * 1024);
    }
    // The number demanded grows with the cycles, since each adds to the same recording: ten cycles
    // ask for 20.
    EXPECT_EQ(testsupport::RecordFileProblem(path, 2 * static_cast<size_t>(cycles), 7), "");
    ExpectPlaysToItsEnd(path);
}

INSTANTIATE_TEST_SUITE_P(Transports, ServerKilled,
                         ::testing::Values(VLNET_TRANSPORT_RTSP_UDP, VLNET_TRANSPORT_RTSP_TCP),
                         [](const auto &param) {
                             return param.param == VLNET_TRANSPORT_RTSP_TCP ? "Tcp" : "Udp";
                         });

// ---- A UDP stream lost and found again, hundreds of times -----------------------------------

// The device ends its stream (RestartStream) and one live, recording client finds it again each
// time. A UDP loss shows only once the RTP sockets stay quiet for the stream-loss time, which
// is shortened here so that hundreds of cycles take minutes.
#if defined(__SANITIZE_ADDRESS__)
#define VLNET_ASAN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang tells of the sanitizer through __has_feature, GCC through __SANITIZE_ADDRESS__. The
// question is nested in its own #if because a preprocessor without __has_feature could not parse
// the call on the same line as the defined test.
#define VLNET_ASAN_ALLOCATOR 1
#endif
#endif

// Runs in two phases within one loop, a warm-up of open length and then the measured cycles.
// Client and simulator share this process, so the memory of both is in the figures.
TEST_F(Faults, UdpReconnectionsLeaveTheResidentMemoryFlat) {
#ifdef VLNET_ASAN_ALLOCATOR
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine: the resident "
                    "memory is measured in the normal build";
#endif
    // A busy stream (about 4 Mbit/s): the client's video ring is written all round within the
    // warm-up, so the pages it touches as it fills are not counted as growth.
    MakeH264(dir->File("busy.264"), "160x120", "-vf noise=alls=25:allf=t -qp 14");
    devsim::DeviceSimulator device;
    device.SetStream(Stream(dir->File("busy.264"), 160, 120));
    ASSERT_TRUE(device.Start({}));
    // A reference to the library's own setting and not a copy: storing through it changes what
    // running clients use.
    std::atomic<int32_t> &streamLossMs = vlnet::Library().waits.streamLossMs;
    // exchange sets 200 ms and hands over the old value in one step, and the destructor puts it
    // back even when a failed ASSERT leaves the test early.
    struct Restore {
        std::atomic<int32_t> &field;
        int32_t value;
        ~Restore() { field = value; }
    } restore{streamLossMs, streamLossMs.exchange(200)};
    VLNET_SetWaitTime(2, -1, 1);
    const ClientParams params = Params(device.Port(), VLNET_TRANSPORT_RTSP_UDP);
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(WaitFor([&] { return testsupport::PicturesShown(client) > 0; }));
    const std::string path = dir->File("reconnected.264");
    ASSERT_EQ(VLNET_ClientStartRecord(client, path.c_str(), 0), 1);
    const auto received = [&] {
        VLNET_CLIENT_STATS stats{};
        // The structure's size has to be filled in before the call. The result is checked with
        // EXPECT, because ASSERT cannot leave a lambda that returns a value.
        stats.size = sizeof stats;
        EXPECT_EQ(VLNET_GetClientStats(client, &stats), 1);
        return stats.bytesReceived;
    };

    // The warm-up lasts until more than the ring holds has come (RTP headers allowed for), and
    // at least 20 cycles; then the measured cycles follow.
    constexpr uint64_t kVideoRing = 4U << 20; // the live video conduit (client assembly)
    const int measured = Cycles(400);
    int warmUp = 0;
    long resident0 = 0;
    size_t heap0 = 0;
    Clock::time_point measuring;
    // While warmUp is 0 the loop has no fixed end; once it is set, the end is known. A warm-up
    // that finishes in cycle 23 with 400 measured cycles runs to cycle 423. A stream that does not
    // come back ends the test through the waits inside.
    for (int cycle = 1; warmUp == 0 || cycle <= warmUp + measured; ++cycle) {
        SCOPED_TRACE(cycle);
        // Both counts are read before the stream is cut, so a notification that arrives quickly is
        // still seen as new.
        const long lost = Count(VLNET_NOTIFY_LINK, VLNET_LINK_LOST);
        const long running = Count(VLNET_NOTIFY_LINK, VLNET_LINK_RUNNING);
        device.ClearLog(); // the simulator keeps every request it is sent, in this process
        device.RestartStream(0);
        ASSERT_TRUE(WaitFor([&] { return Count(VLNET_NOTIFY_LINK, VLNET_LINK_LOST) > lost; }));
        ASSERT_TRUE(
            WaitFor([&] { return Count(VLNET_NOTIFY_LINK, VLNET_LINK_RUNNING) > running; }));
        const uint64_t before = testsupport::PicturesShown(client);
        // A RUNNING link alone could be a session without data; five more pictures show that media
        // flows again before the next cut.
        ASSERT_TRUE(WaitFor([&] { return testsupport::PicturesShown(client) > before + 5; }));
        // The ring is 4194304 bytes and a quarter is added, so 5242880 bytes must have come. At
        // about 4 Mbit/s that takes some ten seconds of streaming.
        if (warmUp == 0 && cycle >= 20 && received() > kVideoRing + kVideoRing / 4) {
            warmUp = cycle;
            resident0 = ResidentKb();
            // Bytes handed out by malloc and not yet freed. Next to the resident size this helps
            // to tell memory still in use from memory the allocator merely keeps; it is printed
            // but not judged.
            heap0 = mallinfo2().uordblks;
            measuring = Clock::now();
        }
    }
    const double seconds = SecondsSince(measuring);
    // Measured while the client is still live, as the baseline was. After the stop its buffers
    // could be gone and hide a growth.
    const long residentGrowth = ResidentKb() - resident0;
    // Converted before subtracting, because the unsigned difference would wrap to a huge number if
    // the heap had shrunk.
    const double heapGrowth =
        (static_cast<double>(mallinfo2().uordblks) - static_cast<double>(heap0)) / 1024;
    EXPECT_EQ(VLNET_GetClientState(client), VLNET_STATE_RUNNING);
    EXPECT_EQ(VLNET_ClientStopRecord(client), 1);
    EXPECT_EQ(VLNET_ClientStop(client), 1);
    Figure("udp reconnect warm-up cycles", warmUp);
    Figure("udp reconnect measured cycles", measured);
    Figure("udp reconnect seconds per cycle", seconds / measured);
    Figure("udp reconnect resident KiB growth after the warm-up", residentGrowth);
    Figure("udp reconnect resident KiB growth per cycle",
           static_cast<double>(residentGrowth) / measured);
    Figure("udp reconnect heap in use KiB growth after the warm-up", heapGrowth);
    // 2 MiB over the whole measured run, which for 400 cycles allows about 5 KiB each.
    EXPECT_LE(residentGrowth, 2 * 1024);
    EXPECT_EQ(testsupport::RecordFileProblem(path, static_cast<size_t>(warmUp + measured), 7), "");
}

// ---- Servers that misbehave while answering --------------------------------------------------

enum class Misbehaviour { Silent, EndlessHeaderLine, HugeContentLength, EndlessBody, OneBytePerSecond };

// Takes one connection at a time and answers its first request the bad way.
class BadServer {
public:
    // Port 0 lets the kernel pick a free port, and getsockname reads back which one it was. The
    // socket already listens when the constructor returns, so a client may connect at once.
    explicit BadServer(Misbehaviour how) : how_(how) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listen_, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(listen_, 4);
        ::getsockname(listen_, reinterpret_cast<sockaddr *>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::pipe2(wake_, O_CLOEXEC);
        // Started last, since Run uses the listening socket and the pipe from its first line.
        thread_ = std::thread([this] { Run(); });
    }
    // The byte is never read, so the pipe stays readable and every later poll, in Run or in
    // Stopping, sees the stop at once. The descriptors are closed after the join, so the thread
    // cannot poll a number that has been given to something else.
    ~BadServer() {
        ::write(wake_[1], "x", 1);
        thread_.join();
        for (const int fd : {listen_, wake_[0], wake_[1]}) {
            ::close(fd);
        }
    }
    uint16_t Port() const { return port_; }
    uint64_t BytesSent() const { return sent_; }

private:
    // Both the pause between steps and the check for the end: it waits up to the given time and
    // returns early when the destructor writes. A failing poll counts as stopping too.
    bool Stopping(int ms) {
        pollfd wake{wake_[0], POLLIN, 0};
        return ::poll(&wake, 1, ms) != 0;
    }
    // Does not block, so a client that stops reading cannot hold the thread. A full socket buffer
    // counts as success and the caller tries again; false means the connection is gone. What did
    // not fit is dropped, and sent_ counts just the bytes the kernel took. MSG_NOSIGNAL turns a
    // closed peer into an error instead of a SIGPIPE that would end the test program.
    bool Send(int fd, const std::string &bytes) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent_ += static_cast<uint64_t>(n);
        }
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
    void Run() {
        while (true) {
            pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            // The stop is looked at before the listening socket, so a connection that is waiting
            // does not delay the end.
            if (::poll(fds, 2, -1) <= 0 || fds[1].revents != 0) {
                return;
            }
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            Serve(fd);
            ::close(fd);
        }
    }
    void Serve(int fd) {
        // The first request, for its CSeq.
        std::string request;
        char chunk[2048];
        // TCP may deliver the request in pieces, so reading goes on until the blank line that ends
        // the headers.
        while (request.find("\r\n\r\n") == std::string::npos) {
            if (Stopping(0)) {
                return;
            }
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) {
                return;
            }
            request.append(chunk, static_cast<size_t>(got));
        }
        const size_t at = request.find("CSeq:");
        // The value starts six characters on, behind "CSeq:" and one blank, and runs to the
        // carriage return. In "CSeq: 12" the return stands 8 behind the start, which leaves a
        // length of 2.
        const std::string cseq =
            at == std::string::npos ? "1" : request.substr(at + 6, request.find('\r', at) - at - 6);
        // The correct number makes the client take this as the answer to its request, so that the
        // fault lies in what follows and not in a mismatch.
        const std::string head = "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\n";
        switch (how_) {
        case Misbehaviour::Silent:
            // Reads and throws away what the client sends. A result of 0 means the client has
            // closed, which ends the service; nothing to read gives -1, and the loop goes on at
            // its pace of 100 ms.
            while (!Stopping(100) && ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT) != 0) {
            }
            return;
        case Misbehaviour::EndlessHeaderLine: {
            Send(fd, head + "X-Padding: ");
            const std::string padding(16384, 'a');
            // Offers 16 KiB about every millisecond without ever ending the line, until the client
            // closes the connection or the server is stopped.
            while (!Stopping(1) && Send(fd, padding)) {
            }
            return;
        }
        case Misbehaviour::HugeContentLength:
            // One more than the largest signed 32-bit number, while the body that follows has just
            // five bytes.
            Send(fd, head + "Content-Type: application/sdp\r\nContent-Length: 2147483648\r\n\r\nv=0\r\n");
            while (!Stopping(100) && ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT) != 0) {
            }
            return;
        case Misbehaviour::EndlessBody:
            // A believable length this time: 5 of the 5000 bytes arrive, and the client is left
            // waiting for the other 4995.
            Send(fd, head + "Content-Type: application/sdp\r\nContent-Length: 5000\r\n\r\nv=0\r\n");
            while (!Stopping(100) && ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT) != 0) {
            }
            return;
        case Misbehaviour::OneBytePerSecond:
            // With a one-digit CSeq the answer has 47 bytes and would take 47 s. Something arrives
            // every second, so a time-out that starts afresh with each byte would not end the
            // attempt; the answer as a whole must have a limit.
            for (const char c : head + "Content-Length: 0\r\n\r\n") {
                if (Stopping(1000) || !Send(fd, std::string(1, c))) {
                    return;
                }
            }
            return;
        }
    }

    Misbehaviour how_;
    int listen_ = -1;
    // The destructor writes to the second end, and the thread polls the first.
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    // Atomic because the test reads it while the thread is still sending.
    std::atomic<uint64_t> sent_{0};
    std::thread thread_;
};

TEST_F(Faults, EveryAttemptOnAMisbehavingServerEndsInTime) {
    struct Case {
        const char *name;
        Misbehaviour how;
    };
    const Case cases[] = {
        {"silent after accepting", Misbehaviour::Silent},
        {"an endless header line", Misbehaviour::EndlessHeaderLine},
        {"a Content-Length of 2^31", Misbehaviour::HugeContentLength},
        {"a body that never ends", Misbehaviour::EndlessBody},
        {"one byte a second", Misbehaviour::OneBytePerSecond},
    };
    // All at once, each with one attempt of its own: every attempt must end by itself.
    std::vector<std::unique_ptr<BadServer>> servers;
    std::vector<VLNET_HANDLE> clients;
    const long resident0 = ResidentKb();
    const auto started = Clock::now();
    for (const Case &c : cases) {
        // Held by pointer, because the running thread keeps the server's address and the object
        // must not move when the vector grows.
        servers.push_back(std::make_unique<BadServer>(c.how));
        const ClientParams params = Params(servers.back()->Port(), VLNET_TRANSPORT_RTSP_TCP);
        clients.push_back(VLNET_ClientStart(&params));
        ASSERT_NE(clients.back(), nullptr) << c.name;
    }
    // -1 marks an attempt that has not ended. It is stored and compared unchanged, so the exact
    // comparison of doubles in the loop holds.
    std::vector<double> ended(clients.size(), -1);
    long residentMax = resident0;
    while (SecondsSince(started) < 20 &&
           std::count(ended.begin(), ended.end(), -1.0) > 0) {
        for (size_t i = 0; i < clients.size(); ++i) {
            if (ended[i] < 0 && VLNET_GetClientState(clients[i]) == VLNET_STATE_GAVE_UP) {
                ended[i] = SecondsSince(started);
            }
        }
        // The peak is followed during the attempts, since a buffer that a client took and gave
        // back would not show at the end.
        residentMax = std::max(residentMax, ResidentKb());
        std::this_thread::sleep_for(50ms);
    }
    for (size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        Figure(std::string("misbehaving server, ") + cases[i].name + ": seconds to give up",
               ended[i]);
        // The connection wait (2 s) and one answer's time-out (5 s) at the most, with room for
        // a slow machine.
        EXPECT_GE(ended[i], 0) << "the attempt did not end";
        EXPECT_LT(ended[i], 2 + 5 + 3);
        EXPECT_EQ(VLNET_ClientStop(clients[i]), 1);
    }
    // Index 1 is the endless header line and depends on the order of the cases above.
    EXPECT_GT(servers[1]->BytesSent(), 65536U); // the endless line was offered past the limit
    Figure("misbehaving servers: resident KiB growth", static_cast<double>(residentMax - resident0));
    // 32 MiB for the five clients together: a client that filled a buffer of the announced 2^31
    // bytes would go far beyond it.
    EXPECT_LT(residentMax - resident0, 32 * 1024);
    EXPECT_EQ(Count(VLNET_NOTIFY_LINK, VLNET_LINK_RUNNING), 0);
    // Exactly one for each client, so an attempt that reports its end twice fails here as well.
    EXPECT_EQ(Count(VLNET_NOTIFY_LINK, VLNET_LINK_GAVE_UP), static_cast<long>(std::size(cases)));
}

// ---- The client process killed while recording ------------------------------------------------

TEST_F(Faults, RecordingOfAKilledClientOpensPlaysAndIsRepaired) {
    devsim::DeviceSimulator device;
    device.SetStream(Stream(dir->File("v.264"), 160, 120));
    ASSERT_TRUE(device.Start({}));
    const std::string path = dir->File("killed-client.264");
    // The client runs as the command-line tool in its own process, so that SIGKILL strikes it
    // alone and the test lives on to look at the file.
    Child vlnet({VLNET_TOOL_BIN, "live", "127.0.0.1:" + std::to_string(device.Port()), "--tcp",
                 "--headless", "--record", path},
                dir->File("vlnet.log"));
    ASSERT_TRUE(vlnet.Running());
    // Two seconds after the first key frame the buffer has reached the file; a few more.
    ASSERT_TRUE(WaitFor([&] { return testsupport::ReadFile(path).size() > 0; }));
    std::this_thread::sleep_for(std::chrono::seconds(Seconds(3)));
    vlnet.Kill();
    const size_t size = testsupport::ReadFile(path).size();
    Figure("killed client: bytes in the file", static_cast<double>(size));

    const std::vector<uint8_t> bytes = testsupport::ReadFile(path);
    const vlnet::record::MemorySource source(bytes);
    const auto info = vlnet::record::OpenRecordFile(source);
    ASSERT_TRUE(info.has_value());
    // The killed process could not write its trailer, so the index has to come from scanning the
    // records.
    EXPECT_TRUE(info->scanned);
    EXPECT_GE(info->index.size(), 2U);
    const std::string infoCommand = std::string(VLNET_TOOL_BIN) + " info " + path;
    FILE *out = ::popen(infoCommand.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char line[256];
    while (std::fgets(line, sizeof line, out) != nullptr) {
        text += line;
    }
    EXPECT_EQ(::pclose(out), 0);
    EXPECT_NE(text.find("rebuilt by scanning"), std::string::npos) << text;
    // Played once before the repair: a user need not repair the file to watch it.
    ExpectPlaysToItsEnd(path);

    // `vlnet repair` gives it its trailer: the same index points, read without a scan.
    EXPECT_EQ(std::system((std::string(VLNET_TOOL_BIN) + " repair " + path + " >/dev/null").c_str()),
              0);
    const std::vector<uint8_t> repaired = testsupport::ReadFile(path);
    const vlnet::record::MemorySource repairedSource(repaired);
    const auto whole = vlnet::record::OpenRecordFile(repairedSource);
    ASSERT_TRUE(whole.has_value());
    EXPECT_FALSE(whole->scanned);
    // ASSERT and not EXPECT, because the loop below uses one length to index both.
    ASSERT_EQ(whole->index.size(), info->index.size());
    for (size_t i = 0; i < whole->index.size(); ++i) {
        EXPECT_EQ(whole->index[i].offset, info->index[i].offset);
    }
    // Every byte of the whole records is where it was.
    ASSERT_GE(repaired.size(), static_cast<size_t>(info->dataEnd));
    // Compared up to dataEnd only: what lies behind it in the killed file is no whole record, and
    // the repair may put its trailer there. The size check above keeps the comparison from reading
    // past the end of the repaired bytes.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + info->dataEnd, repaired.begin()));
    EXPECT_EQ(testsupport::RecordFileProblem(path, 2, 7), "");
    // A second repair changes nothing.
    EXPECT_EQ(std::system((std::string(VLNET_TOOL_BIN) + " repair " + path + " >/dev/null").c_str()),
              0);
    // Byte for byte, so repairing a file that is already whole must not add a second trailer.
    EXPECT_EQ(testsupport::ReadFile(path), repaired);
    ExpectPlaysToItsEnd(path);
}

// ---- The disk filling up during a recording ---------------------------------------------------

TEST_F(Faults, FullDiskEndsTheRecordingLiveViewGoesOnAndRecordingStartsAgain) {
    devsim::DeviceSimulator device;
    device.SetStream(Stream(dir->File("v.264"), 160, 120));
    ASSERT_TRUE(device.Start({}));
    const ClientParams params = Params(device.Port(), VLNET_TRANSPORT_RTSP_TCP);
    VLNET_HANDLE client = VLNET_ClientStart(&params);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(WaitFor([&] { return testsupport::PicturesShown(client) > 0; }));

    // Files of this process may not grow past 8 KiB: the recording's first write to its file
    // (after two seconds) runs into the limit, as into a full disk. (The recording begins at the
    // stream's first key frame, the encoder's larger one: 8 KiB leave the decoder enough
    // pictures behind it to show one.)
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal ends the process when a write crosses the limit. Ignored, it lets the
    // write fail with an error, which is how a full disk appears to the recorder.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard one stays as it was, so the old value can be set
    // again without special rights.
    rlimit small = old;
    small.rlim_cur = 8192;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string path = dir->File("full.264");
    ASSERT_EQ(VLNET_ClientStartRecord(client, path.c_str(), 0), 1);
    // The result is kept and judged later, because an ASSERT here would leave the test with the
    // limit still in force for the whole process.
    const bool ended = WaitFor([&] { return Count(VLNET_NOTIFY_RECORD, VLNET_RECORD_ENDED) > 0; });
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, previous);
    ASSERT_TRUE(ended);
    EXPECT_EQ(Count(VLNET_NOTIFY_RECORD, VLNET_RECORD_STOPPED), 1);

    // Live view goes on.
    const uint64_t shown = testsupport::PicturesShown(client);
    // Ten pictures beyond the count taken after the recording ended, so those shown before the
    // failure prove nothing here.
    EXPECT_TRUE(WaitFor([&] { return testsupport::PicturesShown(client) > shown + 10; }));
    EXPECT_EQ(VLNET_GetClientState(client), VLNET_STATE_RUNNING);

    // With room again a new recording starts, and the cut one still opens.
    const std::string next = dir->File("after.264");
    ASSERT_EQ(VLNET_ClientStartRecord(client, next.c_str(), 0), 1);
    // Two, because the recording that was cut short has already given its own STARTED.
    EXPECT_TRUE(WaitFor([&] { return Count(VLNET_NOTIFY_RECORD, VLNET_RECORD_STARTED) == 2; }));
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(VLNET_ClientStopRecord(client), 1);
    EXPECT_EQ(VLNET_ClientStop(client), 1);
    EXPECT_EQ(testsupport::RecordFileProblem(next, 1, 7), "");
    const std::vector<uint8_t> cut = testsupport::ReadFile(path);
    EXPECT_LE(cut.size(), 8192U);
    const vlnet::record::MemorySource source(cut);
    const auto info = vlnet::record::OpenRecordFile(source);
    ASSERT_TRUE(info.has_value());
    // At least one index point must be found within the first 8 KiB, or there would be nowhere for
    // playback to begin.
    EXPECT_GE(info->index.size(), 1U);
    ExpectPlaysToItsEnd(path);
}

// ---- Thousands of starts and stops -----------------------------------------------------------

TEST_F(Faults, ThousandStartsAndStopsLeaveNothingBehind) {
    devsim::DeviceSimulator device;
    device.SetStream(Stream(dir->File("v.264"), 160, 120));
    ASSERT_TRUE(device.Start({}));
    const std::string recording = dir->File("cycles.264");
    {
        const ClientParams params = Params(device.Port(), VLNET_TRANSPORT_RTSP_TCP);
        VLNET_HANDLE client = VLNET_ClientStart(&params);
        ASSERT_NE(client, nullptr);
        ASSERT_TRUE(WaitFor([&] { return testsupport::PicturesShown(client) > 0; }));
        ASSERT_EQ(VLNET_ClientStartRecord(client, recording.c_str(), 0), 1);
        std::this_thread::sleep_for(2500ms);
        // Stopped without ending the recording first, so the stop itself has to finish the file
        // that the loop below opens in every cycle.
        EXPECT_EQ(VLNET_ClientStop(client), 1);
    }
    // Taken after a complete client has come and gone, so that whatever the library creates once
    // and keeps is part of the baseline.
    const long threads0 = Threads();
    const long fds0 = OpenFds();
    const int cycles = Cycles(1000);
    const auto started = Clock::now();
    for (int i = 0; i < cycles; ++i) {
        // Alternates between the transport values 0 and 1, so both get half of the cycles.
        const ClientParams params = Params(device.Port(), static_cast<int16_t>(i % 2));
        VLNET_HANDLE live = VLNET_ClientStart(&params);
        ASSERT_NE(live, nullptr);
        // No wait for the link, so the stop may meet the connection at any stage of being set up.
        ASSERT_EQ(VLNET_ClientStop(live), 1);
        VLNET_HANDLE file = VLNET_OpenFile(recording.c_str(), 0, 0);
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(VLNET_CloseFile(file), 1);
    }
    Figure("start and stop cycles (live and file)", cycles);
    Figure("milliseconds per cycle", SecondsSince(started) * 1000 / cycles);
    // The simulator's own connection threads end a moment after the client's stop.
    EXPECT_TRUE(WaitFor([&] { return Threads() <= threads0 && OpenFds() <= fds0; }));
    // Checked again one by one after the wait, so that a failure shows which of the two stayed too
    // high and by how much.
    EXPECT_LE(Threads(), threads0);
    EXPECT_LE(OpenFds(), fds0);
}

} // namespace
