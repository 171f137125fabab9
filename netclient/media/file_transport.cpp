#include "file_transport.h"

#include "platform/shared_field.h"

namespace vlnet {

namespace {
constexpr uint32_t kPollMs = 100;
constexpr int kSeekWaitPolls = 10; // a seek while paused waits this long for the reader
} // namespace

FileTransport::FileTransport(PlaybackCommands &playback, Host &host, PaceClock &clock)
    : playback_(playback), host_(host), clock_(clock) {}

bool FileTransport::SeekArrived() {
    if (Load(playback_.seekWhilePaused) == 0) {
        return false;
    }
    // Show one picture of the new position once the reader has moved there.
    Store(playback_.seekWhilePaused, 0);
    for (int i = 0; i < kSeekWaitPolls && Load(playback_.seekPending) != 0 && !host_.StopWanted();
         ++i) {
        clock_.Sleep(kPollMs);
    }
    return true;
}

void FileTransport::AfterPicture(uint32_t timestamp, bool pace) {
    Store(playback_.currentSeconds, (timestamp - Load(playback_.baseTimestamp)) / 1000);
    bool resumed = false;
    while (Load(playback_.playState) == VLNET_PAUSE && !host_.StopWanted()) {
        if (SeekArrived()) {
            break;
        }
        host_.ServeSnapshotNow();
        clock_.Sleep(kPollMs);
        resumed = true;
    }
    if (Load(playback_.playState) == VLNET_STEP) {
        while (!host_.StopWanted()) {
            if (SeekArrived()) {
                break; // stepping, a seek shows the new place as a step would
            }
            host_.ServeSnapshotNow();
            clock_.Sleep(kPollMs);
            if (Load(playback_.stepRequest) != 0) {
                Store(playback_.stepRequest, 0);
                break;
            }
            if (Load(playback_.playState) != VLNET_STEP) {
                break;
            }
        }
        RestartPacer(playback_.pacer, clock_);
    } else if (resumed) {
        RestartPacer(playback_.pacer, clock_);
    }
    if (pace) {
        PaceFrame(playback_.pacer, Load(playback_.speed), clock_);
    }
}

} // namespace vlnet
