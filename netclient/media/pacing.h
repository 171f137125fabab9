// The frame pacer of the playback commands: when the next picture is due, at the frame rate
// scaled by the speed step. Called on the decode thread; the file source resets it when a reader
// starts. The clock is a parameter so that tests drive time by hand.
#pragma once

#include "pipeline/client_parts.h"

#include <cstdint>

namespace vlnet {

class PaceClock {
public:
    virtual uint32_t Now() = 0;
    virtual void Sleep(uint32_t ms) = 0;

protected:
    ~PaceClock() = default;
};

// The library's tick clock and real sleeps.
PaceClock &SystemPaceClock();

// rate, start now, count 0, speed -1 (a new schedule at this rate).
void ResetPacer(FramePacer &pacer, uint32_t rate, PaceClock &clock = SystemPaceClock());
// count 0, start now (the schedule restarts from this picture).
void RestartPacer(FramePacer &pacer, PaceClock &clock = SystemPaceClock());
// Sleeps until the next picture is due; rate 0 switches pacing off. The schedule restarts when
// the speed changes and every 200 pictures.
void PaceFrame(FramePacer &pacer, int32_t speed, PaceClock &clock = SystemPaceClock());

// Pacing by the records' own millisecond time stamps (a file without pictures, whose sound is
// not being played): each record is due when its distance from the anchor, scaled by the speed
// step, has passed. The anchor moves to a record that was played as sound (the sound device
// paced it), after a speed change and after a jump in the time stamps (a seek).
struct StampPacer {
    bool anchored = false;
    uint32_t anchorTick = 0;
    uint32_t anchorStamp = 0;
    int32_t speed = 0;
};
void Anchor(StampPacer &pacer, uint32_t stamp, int32_t speed, PaceClock &clock = SystemPaceClock());
// How long the record with `stamp` still has to wait (0: due now); anchors first when needed.
uint32_t StampWait(StampPacer &pacer, uint32_t stamp, int32_t speed,
                   PaceClock &clock = SystemPaceClock());

} // namespace vlnet
