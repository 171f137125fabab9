// One viewer's playback of a recording: a file client of its own, without a window, whose frame
// callback hands over each coded frame as the client's transport plays it, and its sound (PCM,
// as a live view's) just before the picture it was recorded beside. So pause, step, the speed
// steps and seek are the library's own, paced here on the server, and the page only decodes,
// draws and plays what arrives.
//
// Threads: Open and Close block (the file's index is read, the client's threads are joined):
// the server's workers call them. Control and Status are quick and run on the server's thread.
// Frames are handed to `deliver` on the client's decode thread.
#pragma once

#include "tools/serve/query.h"
#include "tools/serve/viewer_queue.h"
#include "vlnet.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vlnet::serve {

// The view number playback frames carry in their header (cameras are numbered from 0).
inline constexpr uint16_t kPlaybackView = 0xffff;

struct PlaybackStatus {
    std::string state; // "opening", "playing", "paused", "stepping", "ended", "closed"
    uint32_t position = 0; // seconds
    uint32_t duration = 0;
    int speed = 0;         // -4 (1/16) to 4 (16 times)
    int64_t startMs = 0;   // a camera's span: where position 0 lies, ms since 1970
};

class RecordingPlayer {
public:
    using Deliver = std::function<void(const SharedMessage &)>;
    // `timeOffsetUs` is added to each frame's time (a span's segment: its place in the span).
    RecordingPlayer(std::string path, Deliver deliver, int64_t timeOffsetUs = 0);
    ~RecordingPlayer();
    RecordingPlayer(const RecordingPlayer &) = delete;
    RecordingPlayer &operator=(const RecordingPlayer &) = delete;

    // Workers. Open after Close does nothing and fails. `held`: the player is the next segment of
    // a span, opened ahead: it pauses at once and keeps the frames it played meanwhile (its
    // first) until Release, so the switch to it loses no picture.
    bool Open(std::string &why, bool held = false);
    void Close();
    // The server's thread: hands over the frames kept, then each as it comes.
    void Release();
    // Any thread: no frame is handed over any more (a span's player left by a seek, until a
    // worker closes it), so that none of it comes after the new place's.
    void Mute();
    // Before Open: called on the client's decode thread whenever the file's last picture has
    // been handed over. The library reports the end of a file once it has read it, while the
    // last pictures still wait to be decoded; a span goes on to its next segment at this instead.
    void OnLastPicture(std::function<void()> last);
    // Before Open: the frames before this time of the file (from its start) are not handed over,
    // but for those from the last key frame before it, so that the playback begins at the key
    // frame at or before that moment although the library seeks in whole seconds.
    void StartAt(int64_t fileTimeUs);

    // The server's thread.
    void Control(const PlaybackCommand &command);
    PlaybackStatus Status() const;
    void Ended(); // the library reported the end of the file
    VLNET_HANDLE Handle() const { return handle_.load(); }
    // Whether Open found the file's last picture (else only the library's end says it ended).
    bool KnowsLastPicture() {
        const std::lock_guard<std::mutex> keep(heldLock_);
        return lastPictureUs_ >= 0;
    }

private:
    static void VLNET_CALL OnFrame(VLNET_HANDLE client, const VLNET_FRAME *frame, void *self);

    const std::string path_;
    const Deliver deliver_;
    const int64_t timeOffsetUs_;
    std::mutex openLock_; // Open and Close
    bool closed_ = false;
    std::atomic<VLNET_HANDLE> handle_{nullptr};
    std::atomic<int> mode_{VLNET_PLAY};
    std::atomic<bool> ended_{false};
    std::atomic<int> speed_{0};
    std::mutex heldLock_; // guards what follows, so that no frame passes one kept
    bool held_ = false;
    bool muted_ = false;
    std::vector<SharedMessage> kept_;
    int64_t startAtUs_ = 0;
    int64_t lastPictureUs_ = -1; // the file's last picture's time; below 0 when unknown
    std::function<void()> last_;
    std::vector<SharedMessage> leadIn_; // from the last key frame before startAtUs_
    void Pass(const SharedMessage &message); // heldLock_ held
};

} // namespace vlnet::serve
