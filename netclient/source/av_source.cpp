/*
 * Ties a source's worker thread to its two recordings, the normal and the alarm one, and sorts the
 * stream's frames into them. RecordKeyPoint gives an open recording its file header, and from then
 * on RecordVideo and RecordAudio add records to it. RecordVideo also ends a recording whose time
 * is up. Bind has to come before all this, since picture size, codec, start ticks and limits are
 * read from the bound client. The short methods pass single operations on to one of the
 * recordings.
 */
#include "av_source.h"

#include "core/client_context.h"
#include "core/notify.h"
#include "media/av_display.h"
#include "platform/shared_field.h"
#include "platform/ticks.h"

#include <algorithm>

using vlnet::Load;
using vlnet::Recording;
namespace record = vlnet::record;

CAVSource::CAVSource() = default;

CAVSource::~CAVSource() {
    // Only reached with a running thread when the owner skipped Stop; never leave it behind.
    stopFlag = 1;
    Join();
}

// Only the pointers are stored, so the client has to stay alive as long as the source uses it. An
// unbound recording refuses to start.
void CAVSource::Bind(ClientContext *owner, CBufferConduit *video, CBufferConduit *audio) {
    client = owner;
    videoConduit = video;
    audioConduit = audio;
    record_.Bind(owner);
    alarmRecord_.Bind(owner);
}

void CAVSource::Thread() {
    ThreadStarted();
    Run();
}

// Stopping a recording waits for a frame that is just being written, and later frames find it
// closed. No recording lock is held during the join, because the worker may need one to finish its
// last frame.
int32_t CAVSource::StopBase() {
    stopFlag = 1;
    if (record_.IsOpen()) {
        record_.Stop();
    }
    if (alarmRecord_.IsOpen()) {
        alarmRecord_.Stop();
    }
    Join();
    return 0;
}

bool CAVSource::AllocateRecordBuffers() {
    return record_.AllocateBuffer() && alarmRecord_.AllocateBuffer();
}

// A recording that is still open keeps its buffer, so stop both before calling this.
void CAVSource::FreeRecordBuffers() {
    record_.FreeBuffer();
    alarmRecord_.FreeBuffer();
}

int32_t CAVSource::IsAlarmOut() { return alarmOut; }
int32_t CAVSource::StartAlarmOut() {
    alarmOut = 1;
    return 1;
}
int32_t CAVSource::StopAlarmOut() {
    alarmOut = 0;
    return 1;
}

int32_t CAVSource::IsRecording() { return record_.IsOpen() ? 1 : 0; }
int32_t CAVSource::IsAlarmRecording() { return alarmRecord_.IsOpen() ? 1 : 0; }
void CAVSource::LockRecord() { record_.Lock(); }
void CAVSource::UnlockRecord() { record_.Unlock(); }
void CAVSource::LockAlarmRecord() { alarmRecord_.Lock(); }
void CAVSource::UnlockAlarmRecord() { alarmRecord_.Unlock(); }

// A negative length is refused before the cast, which would turn -1 into the largest size_t.
int32_t CAVSource::WriteRecord(const void *data, int32_t length) {
    return length < 0 ? 0 : record_.Write(data, static_cast<size_t>(length));
}
int32_t CAVSource::WriteAlarmRecord(const void *data, int32_t length) {
    return length < 0 ? 0 : alarmRecord_.Write(data, static_cast<size_t>(length));
}
int32_t CAVSource::AddRecordIndex(uint32_t timestamp) { return record_.AddIndex(timestamp); }
int32_t CAVSource::AddAlarmRecordIndex(uint32_t timestamp) {
    return alarmRecord_.AddIndex(timestamp);
}
int32_t CAVSource::StartRecord() { return record_.Start(); }
// Returns 1 even when nothing was being recorded.
int32_t CAVSource::StopRecord() {
    record_.Stop();
    return 1;
}
int32_t CAVSource::StartAlarmRecord() { return alarmRecord_.Start(); }
int32_t CAVSource::StopAlarmRecord() {
    alarmRecord_.Stop();
    return 1;
}
int32_t CAVSource::IsRecordHeaderWritten() { return record_.IsHeaderWritten() ? 1 : 0; }
int32_t CAVSource::WriteRecordHeader() { return record_.WriteHeader(); }
int32_t CAVSource::IsAlarmRecordHeaderWritten() { return alarmRecord_.IsHeaderWritten() ? 1 : 0; }
int32_t CAVSource::WriteAlarmRecordHeader() { return alarmRecord_.WriteHeader(); }

// The recordings are judged separately: an alarm recording started in mid-stream gets its header
// here while the normal one simply runs on.
void CAVSource::RecordKeyPoint() {
    for (Recording *recording : {&record_, &alarmRecord_}) {
        if (recording->IsOpen() && !recording->IsHeaderWritten()) {
            recording->WriteHeader();
        }
    }
}

// Treats prefix and payload as one run of bytes and cuts it into records without joining them in
// memory first. The caller holds the recording's lock, so the records of one frame stay together.
void CAVSource::WriteVideoRecords(Recording &recording, std::span<const uint8_t> prefix,
                                  std::span<const uint8_t> payload, uint32_t frameType,
                                  uint32_t timestamp) {
    const size_t total = prefix.size() + payload.size();
    // With a 4-byte prefix, position 6 is payload[2].
    const auto byteAt = [&](size_t i) {
        return i < prefix.size() ? prefix[i] : payload[i - prefix.size()];
    };
    // A range may span both parts: with a 4-byte prefix, 2 to 10 writes two prefix bytes and then
    // the first six of the payload.
    const auto writeRange = [&](size_t from, size_t to) {
        if (from < prefix.size()) {
            const size_t end = std::min(to, prefix.size());
            recording.Write(prefix.data() + from, end - from);
            from = end;
        }
        if (from < to) {
            recording.Write(payload.data() + (from - prefix.size()), to - from);
        }
    };
    record::RecordFrameHeader header{record::kVideo,
                                     frameType & 15,
                                     0,
                                     static_cast<uint16_t>(Load(client->streamWidth)),
                                     static_cast<uint16_t>(Load(client->streamHeight)),
                                     timestamp};
    size_t from = 0;
    // The test at the end lets an empty frame still produce one record, with payload length 0.
    do {
        size_t to = std::min(total, from + record::kMaxPayload);
        // A continuation must not begin like a frame, or a reader would cut the frame there.
        while (to < total && to > from + 1) {
            uint8_t next[4];
            // Near the end of the frame fewer than four bytes may be left; the count keeps the
            // unset rest of the array out of the test.
            const size_t available = std::min<size_t>(4, total - to);
            for (size_t i = 0; i < available; ++i) {
                next[i] = byteAt(to + i);
            }
            if (!record::LooksLikeFrameStart(next, available)) {
                break;
            }
            // Moving the cut back by one byte gives the continuation a different beginning, which
            // is then tested again.
            --to;
        }
        header.payloadLength = static_cast<uint32_t>(to - from);
        const auto bytes = record::EncodeFrameHeader(header);
        recording.Write(bytes.data(), bytes.size());
        writeRange(from, to);
        // Only the first record of a key frame is an index point, also for a scanning reader.
        if (header.frameType == record::kKeyFrameType) {
            header.frameType = 1;
        }
        from = to;
    } while (from < total);
}

void CAVSource::RecordVideo(std::span<const uint8_t> prefix, std::span<const uint8_t> payload,
                            uint32_t frameType, bool indexPoint, LimitRule normalLimit) {
    // The ticks and limits are references into the client, so a limit changed while the frame was
    // being written is already respected below.
    struct Target {
        Recording &recording;
        const uint32_t &startTick;
        const uint32_t &durationMs;
        LimitRule rule;
        int32_t endedValue;
    };
    const Target targets[] = {
        {record_, client->recordStartTick, client->recordDurationMs, normalLimit,
         VLNET_RECORD_ENDED},
        {alarmRecord_, client->alarmRecordStartTick, client->alarmRecordDurationMs,
         LimitRule::Exceed, VLNET_ALARM_RECORD_ENDED},
    };
    for (const Target &t : targets) {
        if (!t.recording.IsOpen() || !t.recording.IsHeaderWritten()) {
            continue;
        }
        // One tick serves as the index entry's time, the record's time stamp and the end of the
        // elapsed time, so an entry and its frame agree.
        const uint32_t now = vlnet::GetTickCountMs();
        t.recording.Lock();
        if (!t.recording.IsOpen() || !t.recording.IsHeaderWritten()) {
            t.recording.Unlock(); // stopped, or stopped and started anew, since the check
            continue;
        }
        // Has to precede the records, since the entry points at the next byte to be written.
        if (indexPoint) {
            t.recording.AddIndex(now);
        }
        WriteVideoRecords(t.recording, prefix, payload, frameType, now);
        t.recording.Unlock();

        const uint32_t limit = Load(t.durationMs);
        if (limit == 0) {
            continue;
        }
        const uint32_t elapsed = vlnet::TickDistance(now, Load(t.startTick));
        // With a limit of 10000 ms, a frame at exactly 10000 ends the recording under Reach, while
        // Exceed waits for a later one. The frame that ends it is already in the file.
        const bool over = t.rule == LimitRule::Reach ? elapsed >= limit : elapsed > limit;
        // Stop returns false if another thread closed the file first, so no second ending is
        // announced. Otherwise the ended notice follows the stopped notice that Stop sends.
        if (over && t.recording.Stop()) {
            vlnet::Notify(client, VLNET_NOTIFY_RECORD, t.endedValue);
        }
    }
}

// A voice frame too long for one record is dropped whole, not split like video. Time limits are
// not checked here.
void CAVSource::RecordAudio(std::span<const uint8_t> voiceFrame, uint32_t timestamp) {
    if (voiceFrame.size() > record::kMaxPayload) {
        return;
    }
    const record::RecordFrameHeader header{
        record::kAudio, Load(client->audioCodec) & 15u,
        static_cast<uint32_t>(voiceFrame.size()), 0, 0, timestamp};
    const auto bytes = record::EncodeFrameHeader(header);
    for (Recording *recording : {&record_, &alarmRecord_}) {
        if (!recording->IsOpen() || !recording->IsHeaderWritten()) {
            continue;
        }
        recording->Lock();
        // A recording stopped and restarted since the first check has no header yet, and bytes
        // written now would land in front of it.
        if (!recording->IsOpen() || !recording->IsHeaderWritten()) {
            recording->Unlock();
            continue;
        }
        // Both writes happen under one hold of the lock, so no video record can slip in between
        // the voice header and its bytes.
        recording->Write(bytes.data(), bytes.size());
        recording->Write(voiceFrame.data(), voiceFrame.size());
        recording->Unlock();
    }
}
