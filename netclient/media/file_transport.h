// File playback's transport, carried out by the decode thread after each picture of a file
// client: the play position, pause (serving snapshots meanwhile), single step, the picture of
// a seek made while paused or stepping, and pacing at the frame rate scaled by the speed step.
//
// Used by the decode thread only; the host's controls arrive through PlaybackCommands.
#pragma once

#include "media/pacing.h"
#include "pipeline/client_parts.h"

#include <cstdint>

namespace vlnet {

class FileTransport {
public:
    // What the transport needs from the loop while it holds a picture back.
    class Host {
    public:
        virtual bool StopWanted() const = 0;
        // A snapshot asked for meanwhile is served from the picture being held.
        virtual void ServeSnapshotNow() = 0;

    protected:
        ~Host() = default;
    };

    FileTransport(PlaybackCommands &playback, Host &host, PaceClock &clock = SystemPaceClock());

    // After a picture with this time stamp: position, pause, step, then (when `pace`) the pacer.
    void AfterPicture(uint32_t timestamp, bool pace);

private:
    // A seek made while paused or stepping: waits (a little) for the reader to move, then lets
    // one picture of the new position through. False when none was made.
    bool SeekArrived();

    PlaybackCommands &playback_;
    Host &host_;
    PaceClock &clock_;
};

} // namespace vlnet
