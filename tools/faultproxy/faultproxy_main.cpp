// vlnet-faultproxy: an RTSP server's RTP over UDP, on this machine, with the network's faults.
// Prints the port it listens on, then at its end (Ctrl-C or SIGTERM) what it did to the packets.
#include "fault_proxy.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// volatile sig_atomic_t is the type a signal handler may portably write while the main loop reads
// it.
volatile std::sig_atomic_t stopRequested = 0;
void OnSignal(int /*signal*/) { stopRequested = 1; }

// Returns the exit status for a bad command line, 2, which main passes on; a proxy that fails to
// start gives 1.
int Usage() {
    std::fprintf(stderr,
                 "usage: vlnet-faultproxy --upstream HOST:PORT [--listen PORT] [--seed N]\n"
                 "         [--loss RATE] [--burst RATE [--burst-length N]]\n"
                 "         [--reorder RATE [--reorder-depth N]] [--duplicate RATE]\n"
                 "         [--delay MS] [--jitter MS]\n"
                 "RATE is a probability per packet, 0 to 1 (0.01 = 1 %%).\n");
    return 2;
}

// Accepts text only when strtod consumes all of it and the result lies within low to high, both
// included. "5x" and an empty argument fail, and so does "nan", as its comparisons are false.
// `value` is overwritten even when the result is false.
bool Number(const char *text, double low, double high, double &value) {
    char *end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value >= low && value <= high;
}

} // namespace

int main(int argc, char **argv) {
    faultproxy::FaultProxy::Options options;
    bool haveUpstream = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Every option takes a value, so a last argument standing alone is an error, whatever it
        // is.
        if (i + 1 >= argc) {
            return Usage();
        }
        const char *value = argv[++i];
        double number = 0;
        auto &f = options.faults;
        if (arg == "--upstream") {
            // Splits at the last colon: "localhost:8554" gives the host "localhost" and port 8554.
            // The cast drops a fraction, here as in the other whole-number options.
            const char *colon = std::strrchr(value, ':');
            if (colon == nullptr || !Number(colon + 1, 1, 65535, number)) {
                return Usage();
            }
            options.upstreamHost.assign(value, colon);
            options.upstreamPort = static_cast<uint16_t>(number);
            haveUpstream = true;
        } else if (arg == "--listen" && Number(value, 0, 65535, number)) {
            options.listenPort = static_cast<uint16_t>(number);
        } else if (arg == "--seed" && Number(value, 0, 1e15, number)) {
            // Whole numbers up to 1e15 are exact in a double, so the seed arrives as typed.
            f.seed = static_cast<uint64_t>(number);
        } else if (arg == "--loss" && Number(value, 0, 1, number)) {
            f.loss = number;
        } else if (arg == "--burst" && Number(value, 0, 1, number)) {
            f.burst = number;
        } else if (arg == "--burst-length" && Number(value, 2, 1000, number)) {
            f.burstLength = static_cast<int>(number);
        } else if (arg == "--reorder" && Number(value, 0, 1, number)) {
            f.reorder = number;
        } else if (arg == "--reorder-depth" && Number(value, 1, 1000, number)) {
            f.reorderDepth = static_cast<int>(number);
        } else if (arg == "--duplicate" && Number(value, 0, 1, number)) {
            f.duplicate = number;
        } else if (arg == "--delay" && Number(value, 0, 60000, number)) {
            f.delayMs = static_cast<uint32_t>(number);
        } else if (arg == "--jitter" && Number(value, 0, 60000, number)) {
            f.jitterMs = static_cast<uint32_t>(number);
        } else {
            return Usage();
        }
    }
    if (!haveUpstream) {
        return Usage();
    }
    faultproxy::FaultProxy proxy;
    // Success means only that the proxy listens; the upstream is first contacted when a client
    // connects.
    if (!proxy.Start(options)) {
        std::fprintf(stderr, "vlnet-faultproxy: cannot listen\n");
        return 1;
    }
    std::signal(SIGINT, &OnSignal);
    std::signal(SIGTERM, &OnSignal);
    std::printf("vlnet-faultproxy listening on 127.0.0.1:%u\n", proxy.Port());
    // Output to a pipe or file is buffered, so without the flush a script waiting for the port
    // would not see it while the proxy runs.
    std::fflush(stdout);
    while (stopRequested == 0) {
        pause();
    }
    // Read before Stop, which discards the streams and their counters with them.
    const faultproxy::FaultCounts c = proxy.Counts();
    proxy.Stop();
    std::printf("rtp packets: %llu in, %llu out, %llu lost, %llu duplicated, %llu reordered\n",
                static_cast<unsigned long long>(c.in), static_cast<unsigned long long>(c.out),
                static_cast<unsigned long long>(c.lost),
                static_cast<unsigned long long>(c.duplicated),
                static_cast<unsigned long long>(c.reordered));
    return 0;
}
