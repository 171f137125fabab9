/*
 * Plays one recording through a library client and passes its video frames on as media messages.
 * The handle ties the parts together: Open publishes it, Control and Status read it without the
 * lock and take null to mean no client, and Close takes it back. Mode, speed and end are
 * remembered here from the commands given and the end reported, and Status turns them into one
 * state word.
 */
#include "tools/serve/recording_player.h"

#include "tools/serve/media_message.h"

namespace vlnet::serve {

RecordingPlayer::RecordingPlayer(std::string path, Deliver deliver)
    : path_(std::move(path)), deliver_(std::move(deliver)) {}

RecordingPlayer::~RecordingPlayer() { Close(); }

bool RecordingPlayer::Open(std::string &why) {
    const std::lock_guard<std::mutex> guard(openLock_);
    // Covers a Close that got the lock first: without this test a late Open would start a client
    // after the player was shut.
    if (closed_) {
        why = "closed";
        return false;
    }
    // No window: the library decodes for its transport and snapshots only; the page draws.
    VLNET_HANDLE client = VLNET_OpenFile(path_.c_str(), 0, 0);
    if (client == nullptr) {
        why = "the recording cannot be played (missing, or not a record file)";
        return false;
    }
    // The library keeps a bare `this`, so the callback must be cleared before the player goes. As
    // it is set before the handle is stored, a frame can be delivered while Status still says
    // "opening".
    VLNET_SetFrameCallback(client, &RecordingPlayer::OnFrame, this);
    handle_.store(client);
    return true;
}

void RecordingPlayer::Close() {
    const std::lock_guard<std::mutex> guard(openLock_);
    closed_ = true;
    // Taking the handle out and leaving null makes a second Close harmless, as when the destructor
    // follows an explicit one.
    VLNET_HANDLE client = handle_.exchange(nullptr);
    if (client != nullptr) {
        VLNET_SetFrameCallback(client, nullptr, nullptr); // waits for a call in progress
        VLNET_CloseFile(client);
    }
}

void VLNET_CALL RecordingPlayer::OnFrame(VLNET_HANDLE /*client*/, const VLNET_FRAME *frame,
                                         void *self) {
    // Sound frames are dropped here, so playback sends pictures alone.
    if (frame == nullptr || frame->kind != VLNET_FRAME_VIDEO) {
        return;
    }
    auto *player = static_cast<RecordingPlayer *>(self);
    // The arrival time is the moment the client hands the frame over, not anything stored in the
    // recording.
    player->deliver_(MakeMediaMessage(kPlaybackView, *frame, EpochMs()));
}

void RecordingPlayer::Control(const PlaybackCommand &command) {
    VLNET_HANDLE client = handle_.load();
    if (client == nullptr) {
        return;
    }
    using Action = PlaybackCommand::Action;
    switch (command.action) {
    case Action::Pause:
        VLNET_ReplayPause(client);
        mode_ = VLNET_PAUSE;
        break;
    case Action::Continue:
        VLNET_ReplayContinue(client);
        mode_ = VLNET_PLAY;
        break;
    case Action::Step:
        VLNET_ReplayStepByStep(client);
        mode_ = VLNET_STEP;
        break;
    case Action::Slower:
        // The count moves only when the library reports 1, so a refused step at the end of its
        // range does not push `speed_` away from the real speed.
        if (VLNET_SpeedSlow(client) == 1) {
            speed_ = speed_ - 1;
        }
        break;
    case Action::Normal:
        VLNET_SpeedNormal(client);
        speed_ = 0;
        break;
    case Action::Faster:
        if (VLNET_SpeedFast(client) == 1) {
            speed_ = speed_ + 1;
        }
        break;
    case Action::Seek:
        // Paused or stepping, the library shows one picture of the new place.
        if (VLNET_ReplaySeek(client, command.seconds) == 1) {
            ended_ = false;
        }
        break;
    case Action::Open:
    case Action::Stop:
        break; // the server's own
    }
    // Going on or stepping leaves the end state, as a successful seek does; Pause and the speed
    // commands do not.
    if (command.action == Action::Continue || command.action == Action::Step) {
        ended_ = false;
    }
}

void RecordingPlayer::Ended() { ended_ = true; }

PlaybackStatus RecordingPlayer::Status() const {
    PlaybackStatus status;
    VLNET_HANDLE client = handle_.load();
    if (client == nullptr) {
        status.state = "opening";
        return status;
    }
    status.position = VLNET_ReplayCurTime(client);
    status.duration = VLNET_ReplayTotalTime(client);
    status.speed = speed_.load();
    // The end outranks the mode. If Pause comes after the end, the state stays "ended"; a
    // successful seek then clears the flag and it reads "paused".
    if (ended_) {
        status.state = "ended";
    } else if (mode_ == VLNET_PAUSE) {
        status.state = "paused";
    } else if (mode_ == VLNET_STEP) {
        status.state = "stepping";
    } else {
        status.state = "playing";
    }
    return status;
}

} // namespace vlnet::serve
