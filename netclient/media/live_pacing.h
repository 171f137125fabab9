// When a picture is shown: the rebuffering that lets a stream's queue fill before playing, and
// the pacing of live pictures with its catch-up rules, each as the decoder's rules say.
//
// Used by the decode thread only. The clock is a parameter so that tests drive time by hand.
#pragma once

#include "media/pacing.h"
#include "media/video_decoder.h"
#include "pipeline/client_parts.h"

#include <cstdint>

class CBufferConduit;

namespace vlnet {

class LivePacing {
public:
    LivePacing(const DecodeRules &rules, CBufferConduit &conduit, const StreamDescription &stream,
               const ViewState &view, PlaybackCommands &playback, ClientStatistics &stats,
               PaceClock &clock = SystemPaceClock());

    // At the start of a loop (live or file); the next picture restarts the schedule.
    void Begin(bool live);
    // The next picture restarts the schedule instead of waiting (a new decoder, a restart at a
    // key point, a queue that ran ahead).
    void CatchUp() { catchUp_ = true; }
    // Before each read: false when the loop is to skip this pass while the queue refills (it
    // has slept already). `framesLeft` is what the previous read left queued.
    bool Rebuffer(int32_t framesLeft);
    // A decoded picture of a live client, before it is shown (every kind; the AfterShow kind
    // waits here only in low delay). `framesLeft` is what its read left queued.
    void BeforeShow(int32_t framesLeft);
    // After a picture was shown (AfterShow kind, live and file): `speed` is the file's speed
    // step, ignored for a live client, which catches up while more than one frame waits.
    void AfterShow(bool isFile, int32_t speed, int32_t framesLeft);
    // A picture went out (the Schedule kind measures its catch-up from it).
    void Shown();

private:
    void PaceSchedule();
    void PaceLowDelay(int32_t framesLeft);

    const DecodeRules &rules_;
    CBufferConduit &conduit_;
    const StreamDescription &stream_;
    const ViewState &view_;
    PlaybackCommands &playback_;
    ClientStatistics &stats_;
    PaceClock &clock_;
    int32_t minimum_ = 2;   // the rebuffering threshold
    bool catchUp_ = true;
    int32_t excess_ = 0;    // queued frames beyond the rebuffering level at the last check
    // Schedule kind
    uint32_t startTick_ = 0;
    uint32_t count_ = 0;
    uint32_t lastShownTick_ = 0;
    // Low delay
    bool lowDelay_ = false;    // the mode as read for the current picture
    bool released_ = false;    // a picture has been released in low delay
    uint32_t releaseTick_ = 0; // when the last one was
};

// Low delay: the least time from the previous picture's release to this one's, in ms, for a
// picture with `waiting` frames queued behind it; 0 shows it at once. At most one waiting: at
// once. More than `reserve` (a rebuffering level the host asked for, at least 1): twice the
// stream's rate, so a burst left by a stall drains while the camera keeps sending. Up to the
// reserve: the stream's rate, so the reserve stays. A stream without a rate is not paced.
uint32_t LowDelayGap(int32_t waiting, int32_t reserve, uint32_t frameRate);

// The Schedule kind's catch-up sleep: d = ms since the last picture, e = frames beyond the
// rebuffering level. The fuller the queue and the longer since the last picture, the less it
// waits.
uint32_t ScheduleCatchUpSleep(uint32_t d, int32_t e);

} // namespace vlnet
