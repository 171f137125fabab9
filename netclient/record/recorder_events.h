// What a recorder tells its owner, kept apart from the Recorder so that whoever implements it
// needs nothing of the recorder and never calls back into it.
#pragma once

#include <cstdint>

namespace vlnet::record {

enum class RecordingKind { Normal, Alarm };

// RecordingOpen comes with the recording's lock held, on the thread that opened or stopped it.
// RecordNotice: the header's notice on a frame's thread with the lock held; a host's stop on the
// host's thread once the file is closed; an ending the library decided (time limit, full disk)
// on the writer's thread once the file is closed, with no recording lock held.
class RecorderEvents {
public:
    // The recording's file was opened (true) or closed (false).
    virtual void RecordingOpen(RecordingKind kind, bool open) = 0;
    // A notice for the host: a value of the recording notification (header written, stopped,
    // ended by the library).
    virtual void RecordNotice(int32_t value) = 0;

protected:
    ~RecorderEvents() = default;
};

} // namespace vlnet::record
