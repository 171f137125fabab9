// CAVSource: base of every media source (RTSP over UDP or TCP, proprietary UDP, file).
//
// A source produces the client's compressed video frames and decoded audio into the client's
// two conduits on its own thread, records the stream when asked (through its Recorder), drives
// the client's display and reports events. Client assembly binds it to the parts of its client,
// calls Start, starts its thread, and at the end calls Stop and Release and destroys it.
//
// Threads: the source's own thread runs Run; the host's thread starts and stops recordings and
// sets flags; the receiver threads of live sources record through Recorder(), whose recordings
// each have their own lock.
#pragma once

#include "pipeline/client_parts.h"
#include "pipeline/file_sound.h"
#include "pipeline/frame_tap.h"
#include "pipeline/recording_reporter.h"
#include "platform/jthread.h"
#include "record/recorder.h"

#include <atomic>
#include <cstdint>

class CBufferConduit;

// What a client's display offers the source that drives it. Both calls come from the source's
// threads (its Start, its Run, its Stop), never at the same time.
class DisplayControl {
public:
    // Makes the decoder for the stream's codec and starts the decode thread; false (nothing left
    // running) when either fails.
    virtual bool StartDisplay() = 0;
    // Ends the decode thread and destroys the decoder; harmless when not started.
    virtual void StopDisplay() = 0;

protected:
    ~DisplayControl() = default;
};

// The parts of its client that a source works on; client assembly fills them in before Start.
// None is owned by the source, and all outlive it.
struct SourceBinding {
    CBufferConduit *videoConduit = nullptr;
    CBufferConduit *audioConduit = nullptr;
    DisplayControl *display = nullptr;
    vlnet::StreamDescription *stream = nullptr;
    vlnet::ViewState *view = nullptr;
    vlnet::AudioControl *audio = nullptr;
    vlnet::PlaybackCommands *playback = nullptr;
    vlnet::ClientStatistics *stats = nullptr;
    vlnet::EventSink *events = nullptr;
    const vlnet::WaitSettings *waits = nullptr;
    vlnet::FrameTap *tap = nullptr; // a live client's; null for the others
    vlnet::FileSound *fileSound = nullptr; // a file client's sound for its frame callback
};

class CAVSource : public vlnet::JThread {
public:
    CAVSource();
    ~CAVSource() override;

    void Bind(const SourceBinding &binding);

    int32_t IsAlarmOut();
    int32_t StartAlarmOut();
    int32_t StopAlarmOut();
    // Prepares the source; 1 on success. The thread is started only after it succeeded.
    virtual int32_t Start() = 0;
    // Frees what Start and Run acquired.
    virtual void Release() = 0;
    // The production loop; returns once a stop is requested.
    virtual void Run() = 0;
    // Ends every thread of the source, finishing with StopBase.
    virtual void Stop() = 0;

    // The recording exports' side.
    int32_t IsRecording() const;
    int32_t IsAlarmRecording() const;
    int32_t StartRecord(const char *path, uint32_t startTick, uint32_t limitMs);
    // 1, or 0 when the frames, the trailer or the close could not all be written.
    int32_t StopRecord();
    // The normal recording goes on in `path` from its next index point (Recorder::Switch).
    int32_t SwitchRecord(const char *path);
    int32_t StartAlarmRecord(const char *path, uint32_t startTick, uint32_t limitMs);
    int32_t StopAlarmRecord(); // as StopRecord

    // The recordings, for the paths that write frames into them.
    vlnet::record::Recorder &Recorder() { return recorder_; }

protected:
    void Thread() override;
    // Called last by every Stop: stops the loops, closes open recordings, joins the thread.
    int32_t StopBase();
    // The recording sources allocate both 512 KiB buffers in Start and free them in Release.
    bool AllocateRecordBuffers();
    void FreeRecordBuffers();

    SourceBinding bound;
    CBufferConduit *videoConduit = nullptr;
    CBufferConduit *audioConduit = nullptr;

private:
    // Declared before the recorder, which reports to it.
    RecordingReporter reporter_;
    vlnet::record::Recorder recorder_{reporter_};
};
