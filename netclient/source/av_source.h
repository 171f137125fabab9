// CAVSource: base of every media source (RTSP over UDP or TCP, proprietary UDP, file).
//
// A source produces the client's compressed video frames and decoded audio into the client's
// two conduits on its own thread, records the stream when asked (through IRecord) and reports
// events. Client assembly creates it, calls Start, starts its thread, and at the end calls
// Stop and Release and destroys it.
//
// Threads: the source's own thread runs Run; the host's thread starts and stops recordings and
// sets flags; the receiver threads of live sources record through `recorder()`. Each recording
// is guarded by its own re-entrant lock inside Recording.
#pragma once

#include "platform/jthread.h"
#include "record/recording.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

struct ClientContext;
class CBufferConduit;
class CAVDisplay;

// The recording interface: what the receiver threads of a live source may call.
class IRecord {
public:
    virtual int32_t IsRecording() = 0;
    virtual int32_t IsAlarmRecording() = 0;
    virtual void LockRecord() = 0;
    virtual void UnlockRecord() = 0;
    virtual int32_t WriteRecord(const void *data, int32_t length) = 0;
    virtual int32_t AddRecordIndex(uint32_t timestamp) = 0;
    virtual int32_t AddAlarmRecordIndex(uint32_t timestamp) = 0;
    virtual void LockAlarmRecord() = 0;
    virtual void UnlockAlarmRecord() = 0;
    virtual int32_t WriteAlarmRecord(const void *data, int32_t length) = 0;
    virtual int32_t StartRecord() = 0;
    virtual int32_t StopRecord() = 0;
    virtual int32_t StartAlarmRecord() = 0;
    virtual int32_t StopAlarmRecord() = 0;
    virtual int32_t IsRecordHeaderWritten() = 0;
    virtual int32_t WriteRecordHeader() = 0;
    virtual int32_t IsAlarmRecordHeaderWritten() = 0;
    virtual int32_t WriteAlarmRecordHeader() = 0;

protected:
    ~IRecord() = default;
};

// How a source compares the elapsed time with a recording's limit.
enum class LimitRule {
    Reach,  // stop once the elapsed time has reached the limit (RTSP sources)
    Exceed, // stop once it is beyond the limit (proprietary UDP source; every alarm recording)
};

class CAVSource : public vlnet::JThread, public IRecord {
public:
    CAVSource();
    ~CAVSource() override;

    // Links the source to its client and conduits (client assembly, before Start).
    void Bind(ClientContext *client, CBufferConduit *videoConduit, CBufferConduit *audioConduit);

    virtual int32_t IsAlarmOut();
    virtual int32_t StartAlarmOut();
    virtual int32_t StopAlarmOut();
    // Prepares the source; 1 on success. The thread is started only after it succeeded.
    virtual int32_t Start() = 0;
    // Frees what Start and Run acquired.
    virtual void Release() = 0;
    // The production loop; returns once stopFlag is set.
    virtual void Run() = 0;
    // Ends every thread of the source, finishing with StopBase.
    virtual void Stop() = 0;

    // IRecord
    int32_t IsRecording() override;
    int32_t IsAlarmRecording() override;
    void LockRecord() override;
    void UnlockRecord() override;
    int32_t WriteRecord(const void *data, int32_t length) override;
    int32_t AddRecordIndex(uint32_t timestamp) override;
    int32_t AddAlarmRecordIndex(uint32_t timestamp) override;
    void LockAlarmRecord() override;
    void UnlockAlarmRecord() override;
    int32_t WriteAlarmRecord(const void *data, int32_t length) override;
    int32_t StartRecord() override;
    int32_t StopRecord() override;
    int32_t StartAlarmRecord() override;
    int32_t StopAlarmRecord() override;
    int32_t IsRecordHeaderWritten() override;
    int32_t WriteRecordHeader() override;
    int32_t IsAlarmRecordHeaderWritten() override;
    int32_t WriteAlarmRecordHeader() override;

    IRecord *recorder() { return this; }

    // The display object: created, started and destroyed by the derived source.
    CAVDisplay *Display() { return display.get(); }

    // ---- The per-frame recording duty, shared by every live source ----

    // At a key point of the stream (H.264 sequence parameter set, complete JPEG, a key packet):
    // gives each open recording that has none yet its file header, so recordings start there.
    void RecordKeyPoint();

    // Records one video record (a whole frame, or one packet of the proprietary stream) into
    // each open recording whose header is written: index entry first when it is an index point,
    // then the frame header and bytes (prefix, then payload), then the time limits. Frames too
    // long for one record continue in further records that a reader appends to the first.
    void RecordVideo(std::span<const uint8_t> prefix, std::span<const uint8_t> payload,
                     uint32_t frameType, bool indexPoint, LimitRule normalLimit);

    // Records one voice frame (0x0100, word count, coded bytes) into each recording whose header
    // is written. No index entry, no time limit.
    void RecordAudio(std::span<const uint8_t> voiceFrame, uint32_t timestamp);

protected:
    void Thread() override;
    // Called last by every Stop: stops the loops, closes open recordings, joins the thread.
    int32_t StopBase();
    // The recording sources allocate both 512 KiB buffers in Start and free them in Release.
    bool AllocateRecordBuffers();
    void FreeRecordBuffers();

    vlnet::Recording &NormalRecording() { return record_; }

    CBufferConduit *videoConduit = nullptr;
    CBufferConduit *audioConduit = nullptr;
    std::atomic<int32_t> stopFlag{0};
    ClientContext *client = nullptr;
    std::unique_ptr<CAVDisplay> display;

private:
    void WriteVideoRecords(vlnet::Recording &recording, std::span<const uint8_t> prefix,
                           std::span<const uint8_t> payload, uint32_t frameType,
                           uint32_t timestamp);

    std::atomic<int32_t> alarmOut{0};
    vlnet::Recording record_{vlnet::RecordingKind::Normal};
    vlnet::Recording alarmRecord_{vlnet::RecordingKind::Alarm};
};
