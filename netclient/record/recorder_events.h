// What a recorder tells its owner, kept apart from the Recorder so that whoever implements it
// needs nothing of the recorder and never calls back into it.
#pragma once

#include <cstdint>

namespace vlnet::record {

enum class RecordingKind { Normal, Alarm };

// Called on whichever thread caused the event: RecordingOpen with the recording's lock held;
// RecordNotice with no recording lock held by the writer (an ending found on a frame's thread is
// reported once the file is closed), or with it held by a frame's thread (the header).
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
