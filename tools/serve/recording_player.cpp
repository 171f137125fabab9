/*
 * Drives one file client of the library and turns its frame callbacks into media messages for a
 * viewer. Open prepares the state the callback reads, installs the callback and only then
 * publishes the handle, on which Control and Status depend. Each frame passes OnFrame, which drops
 * it when muted, filters it against the start time, and lets Pass either keep it or deliver it.
 * openLock_ orders Open against Close, while heldLock_ orders frames against Release, Mute and
 * StartAt.
 */
#include "tools/serve/recording_player.h"

#include "platform/file_system.h"
#include "record/record_frame_reader.h"
#include "record/record_reader.h"
#include "tools/serve/media_message.h"

#include <vector>

namespace vlnet::serve {

namespace {

// The time of a record file's last picture from its start, as the library's file transport
// counts it (from the header's base time stamp), read from its last index point on: one
// key-frame interval. Below 0 when it cannot be told.
int64_t LastPictureUs(const std::string &path) {
    const int fd = OpenForReading(path.c_str());
    if (fd < 0) {
        return -1;
    }
    const record::FileSource source(fd);
    int64_t last = -1;
    const auto info = record::OpenRecordFile(source);
    // Files of these kinds, or without an index, leave the answer at -1, so OnFrame never calls
    // last_ for them.
    if (info && info->kind != record::FileKind::Avi && info->kind != record::FileKind::Legacy &&
        !info->index.empty()) {
        std::vector<uint8_t> buffer(size_t{8} << 20U);
        record::RecordFrameReader reader(source, buffer);
        reader.Seek(info->index.back().offset);
        while (const auto item = reader.Next()) {
            if (item->frameKind == record::kVideo) {
                // Milliseconds from the base become microseconds, the unit of frame->timeUs: a
                // base of 5000 and a stamp of 7400 give 2400000. The loop runs to the end, so the
                // last video frame read wins.
                last = static_cast<int64_t>(item->header.timestamp - info->baseTimestamp) * 1000;
            }
        }
    }
    CloseDescriptor(fd);
    return last;
}

} // namespace

RecordingPlayer::RecordingPlayer(std::string path, Deliver deliver, int64_t timeOffsetUs)
    : path_(std::move(path)), deliver_(std::move(deliver)), timeOffsetUs_(timeOffsetUs) {}

RecordingPlayer::~RecordingPlayer() { Close(); }

bool RecordingPlayer::Open(std::string &why, bool held) {
    const std::lock_guard<std::mutex> guard(openLock_);
    if (closed_) {
        why = "closed";
        return false;
    }
    const int64_t lastPicture = LastPictureUs(path_);
    {
        // Set before the client exists, because its decode thread may call OnFrame as soon as the
        // callback is installed.
        const std::lock_guard<std::mutex> keep(heldLock_);
        held_ = held;
        lastPictureUs_ = lastPicture;
    }
    // No window: the library decodes for its transport and snapshots only; the page draws.
    VLNET_HANDLE client = VLNET_OpenFile(path_.c_str(), 0, 0);
    if (client == nullptr) {
        why = "the recording cannot be played (missing, or not a record file)";
        return false;
    }
    // The sound goes to the page with the pictures; the server's own device plays none.
    VLNET_ClientStopAudio(client);
    VLNET_SetFrameCallback(client, &RecordingPlayer::OnFrame, this);
    // Pausing comes after the callback is set, so pictures played in between land in kept_ rather
    // than being lost.
    if (held) {
        VLNET_ReplayPause(client);
        mode_ = VLNET_PAUSE;
    }
    // Published last: until here Control does nothing and Status says "opening".
    handle_.store(client);
    return true;
}

void RecordingPlayer::OnLastPicture(std::function<void()> last) {
    const std::lock_guard<std::mutex> keep(heldLock_);
    last_ = std::move(last);
}

void RecordingPlayer::StartAt(int64_t fileTimeUs) {
    const std::lock_guard<std::mutex> keep(heldLock_);
    startAtUs_ = fileTimeUs;
    leadIn_.clear();
}

void RecordingPlayer::Mute() {
    const std::lock_guard<std::mutex> keep(heldLock_);
    muted_ = true;
    kept_.clear();
    leadIn_.clear();
}

void RecordingPlayer::Release() {
    // Held across the whole loop, so a new frame waits in OnFrame until the kept ones are out.
    // deliver_ therefore must not call back into a method that takes heldLock_.
    const std::lock_guard<std::mutex> keep(heldLock_);
    for (const SharedMessage &frame : kept_) {
        deliver_(frame);
    }
    kept_.clear();
    held_ = false;
}

void RecordingPlayer::Close() {
    const std::lock_guard<std::mutex> guard(openLock_);
    closed_ = true;
    // The exchange lets only one caller get the handle, so the destructor's Close after an earlier
    // one closes nothing twice.
    VLNET_HANDLE client = handle_.exchange(nullptr);
    if (client != nullptr) {
        // OnFrame itself takes heldLock_ and not openLock_, so it does not wait for the lock held
        // here.
        VLNET_SetFrameCallback(client, nullptr, nullptr); // waits for a call in progress
        VLNET_CloseFile(client);
    }
}

void VLNET_CALL RecordingPlayer::OnFrame(VLNET_HANDLE /*client*/, const VLNET_FRAME *frame,
                                         void *self) {
    if (frame == nullptr ||
        (frame->kind != VLNET_FRAME_VIDEO && frame->kind != VLNET_FRAME_SOUND)) {
        return;
    }
    auto *player = static_cast<RecordingPlayer *>(self);
    // Only the copy is shifted; the comparisons below use the file's own time. With an offset of
    // 60 s, a frame at 2 s is sent as 62 s but still compared as 2 s.
    VLNET_FRAME placed = *frame;
    placed.timeUs += player->timeOffsetUs_;
    SharedMessage message = MakeMediaMessage(kPlaybackView, placed, EpochMs());
    const std::lock_guard<std::mutex> keep(player->heldLock_);
    if (player->muted_) {
        return;
    }
    if (frame->kind == VLNET_FRAME_SOUND) {
        // The library hands the sound over just before its picture, so sound before the moment
        // asked for is what the lead-in's pictures were recorded with: not heard.
        if (player->startAtUs_ <= 0 || frame->timeUs >= player->startAtUs_) {
            player->Pass(message);
        }
        return;
    }
    if (player->startAtUs_ > 0) {
        // With a start of 5 s and key frames at 2 s and 4 s, the one at 4 s empties leadIn_, and
        // the pictures from 4 s on are kept until one at 5 s or later arrives.
        if (frame->timeUs < player->startAtUs_) {
            if (frame->keyPoint != 0) {
                player->leadIn_.clear();
            }
            // Pictures before the first key frame are dropped, since they cannot be decoded
            // without it.
            if (frame->keyPoint != 0 || !player->leadIn_.empty()) {
                player->leadIn_.push_back(std::move(message));
            }
            return;
        }
        // Zero switches the filter off for good, so a later seek backwards is not held up by it.
        player->startAtUs_ = 0;
        for (const SharedMessage &early : player->leadIn_) {
            player->Pass(early);
        }
        player->leadIn_.clear();
    }
    player->Pass(message);
    // Checked after Pass, so the last picture goes ahead of the call. last_ runs with heldLock_
    // held and must not call Release, Mute or KnowsLastPicture, which would lock it again.
    if (player->last_ && player->lastPictureUs_ >= 0 && frame->timeUs >= player->lastPictureUs_) {
        player->last_();
    }
}

void RecordingPlayer::Pass(const SharedMessage &message) {
    if (held_) {
        kept_.push_back(message);
    } else {
        deliver_(message);
    }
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
        // Counts only the steps the library accepted, so speed_ does not drift when a step is
        // refused.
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
    // Playing on or stepping leaves the ended state; Pause and the speed steps do not.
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
    // Tested first because mode_ still holds the last command, often VLNET_PLAY, when the file
    // ends.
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
