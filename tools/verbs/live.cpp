// vlnet live ADDRESS: shows a camera's live stream (in a window when an X display is there),
// records it, saves a snapshot, prints the link state and the bit rate.
#include "tools/media_tools.h"
#include "tools/player_window.h"
#include "tools/verbs/link_report.h"
#include "tools/verbs/support.h"
#include "tools/verbs/verb.h"

#include <cstdio>
#include <filesystem>

namespace vlnet::tools {

namespace {

struct LiveOptions {
    int32_t transport = VLNET_TRANSPORT_RTSP_UDP;
    // The transport has a default, so its value cannot show whether UDP was asked for by name.
    // Live allows the fall back to TCP only while this is false.
    bool transportGiven = false;
    std::string user;
    int32_t channel = 1;
    long limitSeconds = 0;
    std::string record;
    long recordSeconds = 0;
    std::string alarmRecord;
    long alarmSeconds = 60;
    std::string snapshot;
    bool notify = false;
    uint32_t window = 0;
    bool headless = false;
    std::string windowSize;
    int32_t retries = 1;
    int32_t retryInterval = 10;
    bool lowDelay = false;

    // Makes an option without a value. The callback keeps its own copy of the chosen transport,
    // and each one overwrites the same field, so of several given the last one handled counts.
    Option Transport(const char *name, int32_t chosen) {
        return {name, nullptr, [this, chosen](const char *) {
                    transport = chosen;
                    transportGiven = true;
                    return true;
                }};
    }
    std::vector<Option> Table() {
        return {Transport("--udp", VLNET_TRANSPORT_RTSP_UDP),
                Transport("--tcp", VLNET_TRANSPORT_RTSP_TCP),
                Transport("--udp-stream", VLNET_TRANSPORT_UDP),
                Text("--user", "U", user),
                Number("--channel", "N", channel),
                Number("--seconds", "LIMIT", limitSeconds),
                Text("--record", "FILE", record),
                Number("--record-seconds", "N", recordSeconds),
                Text("--alarm-record", "FILE", alarmRecord),
                Number("--alarm-seconds", "N", alarmSeconds),
                Text("--snapshot", "FILE.jpg", snapshot),
                Flag("--notify", notify),
                Number("--window", "XID", window, 0, UINT32_MAX, 0),
                Flag("--headless", headless),
                Text("--window-size", "WxH", windowSize),
                Number("--retries", "N", retries),
                Number("--retry-interval", "SECONDS", retryInterval),
                Flag("--low-delay", lowDelay)};
    }
};

// A file named on the command line as the library takes it, with its folder: the library makes
// a recording's or a snapshot's folders and refuses a bare name, which here means the current
// folder.
std::string WithFolder(const std::string &path) {
    // Empty means the file was not asked for, and later code tests for just that, so it must not
    // be turned into a folder path. With /tmp as the current folder, "clip" becomes "/tmp/clip".
    if (path.empty()) {
        return path;
    }
    // With an error code the call does not throw. If the folder cannot be found out, the name goes
    // on as it was given.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}

bool FileExists(const std::string &path) {
    // This form of exists() does not throw and returns false on an error, so a path that cannot be
    // examined counts as not there.
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// How many pictures a live recording holds, beside the count shown live: ": N pictures", with
// why the two differ when they do.
std::string RecordedAgainstShown(const std::string &path, uint64_t shown) {
    std::string why;
    const auto summary = SummariseRecordFile(path, why);
    // Without a count that can be compared the result is empty, and the line Finish prints then
    // ends after the file name.
    if (!summary || !summary->timed || summary->videoCodec == VLNET_VIDEO_NONE) {
        return "";
    }
    const uint64_t recorded = summary->videoFrames;
    std::string text = ": " + std::to_string(recorded) + " pictures";
    // The counts are unsigned, so the difference is taken only where the recording holds more.
    // With 110 recorded and 100 shown it says that 10 were not yet shown.
    if (recorded > shown) {
        text += " (" + std::to_string(recorded - shown) +
                " came in but were not yet shown when it stopped)";
    } else if (recorded < shown) {
        text += " (the recording starts at the first key frame after it was asked for)";
    }
    return text;
}

// The options as the client's parameters, the files with their folders; false with the error
// printed.
bool Prepare(const char *address, LiveOptions &options, ClientParams &params) {
    params.transport = options.transport;
    params.viewOn = 1;
    params.channel = options.channel;
    if (!CopyField(params.address, address)) {
        Fail("%s", "the address is too long");
        return false;
    }
    if (!CopyField(params.userName, options.user.c_str())) {
        Fail("%s", "the user name is too long");
        return false;
    }
    // Parsed here just to refuse a bad size before anything is started. OpenWindow parses the text
    // again for its own use.
    unsigned width = 0, height = 0;
    if (!options.windowSize.empty() &&
        !ParseSize(options.windowSize.c_str(), 16, 8192, width, height)) {
        Fail("%s", "--window-size is WIDTHxHEIGHT, 16 to 8192 each");
        return false;
    }
    if (!TakePasswordFromEnvironment(params)) {
        return false;
    }
    // Start casts the recording times to 32-bit types, and the alarm time to an unsigned one,
    // where a negative value would become a very long time.
    if (options.recordSeconds < 0 || options.alarmSeconds < 0 || options.limitSeconds < 0) {
        Fail("%s", "times are whole seconds, 0 or more");
        return false;
    }
    // The full paths replace the names in the options, because the later calls and the checks for
    // the files must all use the same path.
    options.record = WithFolder(options.record);
    options.alarmRecord = WithFolder(options.alarmRecord);
    options.snapshot = WithFolder(options.snapshot);
    return true;
}

// One live view: its window, its client (started again over TCP when UDP is refused), the
// snapshot and the once-a-second report.
class LiveView {
public:
    // Both arguments are kept as references and changed later: the snapshot name may be cleared,
    // and the window and transport are filled in. They have to outlive the view.
    LiveView(LiveOptions &options, ClientParams &params) : options_(options), params_(params) {}
    // A net for a view that is left without Finish. On the paths of Live that clean up the library
    // first, the handle is already null, as a failed Start leaves null and Finish resets it, so
    // the client is not stopped after the cleanup.
    ~LiveView() {
        if (client_ != nullptr) {
            VLNET_ClientStop(client_); // ends the recordings, writing their index
        }
    }
    LiveView(const LiveView &) = delete;
    LiveView &operator=(const LiveView &) = delete;

    void OpenWindow();
    bool Start();
    // Until the interrupt, the end, the window's closing or the time limit; false when the
    // client cannot be started again over TCP.
    bool Watch();
    // Stops the client and prints what came; the exit status.
    int Finish();

private:
    void Snapshot();
    void ReportState();

    LiveOptions &options_;
    ClientParams &params_;
    PlayerWindow own_;
    VLNET_HANDLE client_ = nullptr;
    bool sizeGiven_ = false;
    bool sized_ = false;
    // Set once the library has accepted the request, while snapshotDone_ waits for the file to
    // appear. Finish compares the two to tell of a snapshot that was never written.
    bool snapshotAsked_ = false;
    bool snapshotDone_ = false;
};

// Has to run before Start, since the window reaches the client through the parameters.
void LiveView::OpenWindow() {
    params_.videoWnd = options_.window;
    unsigned width = 640, height = 480;
    // Prepare has already refused a bad size, so false here means that none was given, and the
    // window may later follow the stream's size.
    sizeGiven_ = ParseSize(options_.windowSize.c_str(), 16, 8192, width, height);
    // A window given with --window is used as it is, and --headless opens none. If opening fails,
    // the handle stays 0 and the view runs on without a window.
    if (params_.videoWnd == 0 && !options_.headless &&
        own_.Open(Shown(params_.address).c_str(), static_cast<uint16_t>(width),
                  static_cast<uint16_t>(height))) {
        params_.videoWnd = own_.Handle();
    }
}

// Called by Live and once more by Watch after the change to TCP. The recordings belong to the
// client, so each new client is asked for them again. A recording that cannot start is reported
// but does not fail the view.
bool LiveView::Start() {
    client_ = VLNET_ClientStart(&params_);
    if (client_ == nullptr) {
        return false;
    }
    VLNET_SetLowDelay(client_, options_.lowDelay ? 1 : 0);
    const std::string &record = options_.record;
    if (!record.empty()) {
        // Set before the request, because the notification that clears it runs on another thread.
        // Setting it afterwards could cover up a recording that had already ended.
        linkReport.recording = 1;
        if (VLNET_ClientStartRecord(client_, record.c_str(),
                                    static_cast<int32_t>(options_.recordSeconds)) != 1) {
            linkReport.recording = 0;
            std::fprintf(stderr, "vlnet: cannot record into %s\n", record.c_str());
        }
    }
    const std::string &alarmRecord = options_.alarmRecord;
    if (!alarmRecord.empty() &&
        VLNET_ClientStartAlarmRecord(client_, alarmRecord.c_str(),
                                     static_cast<uint32_t>(options_.alarmSeconds)) != 1) {
        std::fprintf(stderr, "vlnet: cannot record alarms into %s\n", alarmRecord.c_str());
    }
    return true;
}

void LiveView::Snapshot() {
    std::string &snapshot = options_.snapshot;
    // Waits until a picture has been shown. Watch calls this on each round, and the flag keeps the
    // request from being repeated once it is accepted.
    if (!snapshot.empty() && !snapshotAsked_ && PicturesShown(client_) > 0) {
        snapshotAsked_ = VLNET_ClientCapturePicture(client_, snapshot.c_str()) == 1;
        if (!snapshotAsked_) {
            std::fprintf(stderr, "vlnet: cannot save a snapshot as %s\n", snapshot.c_str());
            // Clearing the name stops the next round, about 100 ms later, from trying again and
            // printing the same error.
            snapshot.clear();
        }
    }
    if (snapshotAsked_ && !snapshotDone_ && FileExists(snapshot)) {
        snapshotDone_ = true;
        std::printf("snapshot saved as %s\n", snapshot.c_str());
    }
}

void LiveView::ReportState() {
    // The results start at zero, so the report has defined values to print even if a call fills
    // nothing in.
    int32_t kbps = 0;
    int32_t decodeRate = 0;
    VLNET_GetBitStreamInfo(client_, &kbps, &decodeRate);
    ClientStreamInfo info{};
    VLNET_GetClientParam(client_, &info);
    const int32_t state = VLNET_GetClientState(client_);
    // The client's stream size is a default until a picture states its own.
    VLNET_CLIENT_STATS seen{};
    // The structure carries its own size, which has to be filled in before the call.
    seen.size = sizeof seen;
    char size[32] = "size unknown";
    if (VLNET_GetClientStats(client_, &seen) == 1 && seen.pictureWidth > 0) {
        std::snprintf(size, sizeof size, "%dx%d", seen.pictureWidth, seen.pictureHeight);
    }
    std::printf("state %d (%s), %d kbit/s, %s, %s, %llu pictures shown%s\n", state,
                StateName(state), kbps, size, VideoName(info.videoCodec),
                static_cast<unsigned long long>(PicturesShown(client_)),
                linkReport.recording != 0 ? ", recording" : "");
    std::fflush(stdout);
}

bool LiveView::Watch() {
    const uint32_t started = NowMs();
    uint32_t lastReport = started;
    bool windowOpen = true;
    // The library works on its own threads; this loop reads their flags and the client's state
    // about ten times a second. Why it ended is not returned: Finish learns of a client that gave
    // up from linkReport.gaveUp.
    while (interrupted == 0 && linkReport.gaveUp == 0 && windowOpen) {
        SleepMs(100);
        // Seen at once, not only when the client gives up or waits for its next attempt.
        if (linkReport.transportRefused.exchange(0) != 0 ||
            (linkReport.tcpFallbackAllowed != 0 &&
             VLNET_GetClientFailure(client_, nullptr, 0) == VLNET_FAILURE_TRANSPORT)) {
            // The reason is read from the client, so it must be printed before the client is
            // stopped.
            PrintFailure(client_, "UDP not offered, trying TCP");
            VLNET_ClientStop(client_);
            // Cleared before the new client starts, so the change to TCP happens once; a transport
            // failure of the new client takes the ordinary path.
            linkReport.tcpFallbackAllowed = 0;
            params_.transport = VLNET_TRANSPORT_RTSP_TCP;
            // Start replaces the stopped handle with the new one or with null, so the old one is
            // not used again. A failure here ends the view.
            if (!Start()) {
                return false;
            }
            std::printf("live %s over TCP\n", Shown(params_.address).c_str());
            std::fflush(stdout);
            continue;
        }
        if (own_.Handle() != 0) {
            // Pumping is needed for the view's own window alone; one given with --window is left
            // to its owner. A false result ends the loop at its next test.
            windowOpen = own_.Pump(client_);
            ClientStreamInfo stream{};
            // The window is fitted once, after the first picture, because the size in the
            // parameters is a default until then. A size given by the user is kept.
            if (!sized_ && !sizeGiven_ && PicturesShown(client_) > 0 &&
                VLNET_GetClientParam(client_, &stream) == 1) {
                own_.Resize(stream.streamWidth, stream.streamHeight); // the stream's own size
                sized_ = true;
            }
        }
        Snapshot();
        if (NowMs() - lastReport >= 1000) {
            // Counts from this report instead of adding 1000, so a long pause is followed by one
            // line and not by a burst.
            lastReport = NowMs();
            ReportState();
        }
        // The start time is not reset by the change to TCP, so the limit covers the whole view.
        if (TimeIsUp(started, options_.limitSeconds)) {
            break;
        }
    }
    return true;
}

int LiveView::Finish() {
    // The count, like the failure text below, is read while the client still exists.
    const uint64_t shown = PicturesShown(client_);
    const bool refused = linkReport.gaveUp != 0;
    if (!refused) {
        PrintFailure(client_, "last failure"); // a stream that never came, or cannot be shown
    }
    VLNET_ClientStop(client_); // ends the recordings, writing their index
    client_ = nullptr;
    VLNET_Cleanup();
    std::printf("%s: %llu pictures shown\n", refused ? "given up" : "stopped",
                static_cast<unsigned long long>(shown));
    const std::string &record = options_.record;
    // Looked at after the stop, which writes the index, so that the summary reads a finished file.
    // A recording that never came to a file is passed over.
    if (!record.empty() && FileExists(record)) {
        std::printf("recorded into %s%s\n", record.c_str(),
                    RecordedAgainstShown(record, shown).c_str());
    }
    if (snapshotAsked_ && !snapshotDone_) {
        std::fprintf(stderr, "vlnet: the snapshot was not written\n");
    }
    // Only giving up makes the status 1; a missing snapshot is reported but leaves it at 0.
    return refused ? 1 : 0;
}

const char *TransportName(int32_t transport) {
    return transport == VLNET_TRANSPORT_RTSP_TCP ? "TCP"
           : transport == VLNET_TRANSPORT_UDP    ? "the device's UDP stream"
                                                 : "UDP";
}

int Live(LiveOptions &options, ClientParams &params) {
    // Set before VLNET_Startup registers the callback that reads it.
    linkReport.printNotifications = options.notify;
    VLNET_Startup(0, 0, &OnLiveNotify, 0);
    VLNET_SetWaitTime(5, options.retries, options.retryInterval);
    LiveView view(options, params);
    view.OpenWindow();
    // Set before the client starts, because the refusal can arrive on a library thread at once.
    // With a transport named on the command line it stays 0, and a refusal is then an ordinary
    // failure.
    linkReport.tcpFallbackAllowed = options.transportGiven ? 0 : 1;
    if (!view.Start()) {
        VLNET_Cleanup();
        return Fail("cannot start a client for %s", Shown(params.address).c_str());
    }
    CatchInterrupts();
    std::printf("live %s over %s%s (Ctrl-C ends)\n", Shown(params.address).c_str(),
                TransportName(params.transport),
                params.videoWnd != 0 ? "" : ", no window: pictures are counted only");
    std::fflush(stdout);
    // Runs before Watch, where the snapshot is asked for, so the removal cannot hit the new file.
    if (!options.snapshot.empty()) {
        std::error_code ignored;
        // So that its appearance tells the snapshot was written.
        std::filesystem::remove(options.snapshot, ignored);
    }
    if (!view.Watch()) {
        VLNET_Cleanup();
        return Fail("cannot start a client for %s", Shown(params.address).c_str());
    }
    return view.Finish();
}

int Run(int argc, char **argv) {
    LiveOptions options;
    const std::vector<Option> table = options.Table();
    std::vector<const char *> arguments;
    if (const auto error = ParseOptions(table, argc, argv, arguments)) {
        return FailOptions("live", *error);
    }
    if (arguments.size() != 1) {
        return -1;
    }
    // The braces zero the fields that Prepare does not set. The options and the parameters live
    // here, in the caller, and so outlast the view that refers to them.
    ClientParams params{};
    // Prepare has already printed what was wrong, so the status alone is returned.
    if (!Prepare(arguments[0], options, params)) {
        return 1;
    }
    return Live(options, params);
}

} // namespace

const Verb kLiveVerb{
    "live",
    "live ADDRESS [--udp | --tcp | --udp-stream] [--user U] [--channel N] [--seconds LIMIT]\n"
    "     [--record FILE [--record-seconds N]] [--alarm-record FILE [--alarm-seconds N]]\n"
    "     [--snapshot FILE.jpg] [--notify] [--window XID | --headless]\n"
    "     [--window-size WxH] [--retries N] [--retry-interval SECONDS] [--low-delay]",
    "Shows a camera's live stream, and records it or takes a snapshot when asked. ADDRESS is\n"
    "host, host:port (the device's RTSP port, 554 by default) or an rtsp:// URL; the password,\n"
    "if any, comes from $VLNET_PASSWORD. Without a transport option it tries RTP over UDP and\n"
    "falls back to TCP when the server does not offer UDP (461); --udp and --tcp force one,\n"
    "--udp-stream takes the device's own UDP stream. --window-size keeps that window size\n"
    "instead of the stream's; --retries -1 retries without end. --low-delay shows each picture\n"
    "as soon as it is decoded instead of at the stream's rate.",
    &OwnTable<LiveOptions>, &Run};

} // namespace vlnet::tools
