#include "av_source.h"

#include "platform/shared_field.h"

using vlnet::Load;
using vlnet::Store;
using vlnet::record::RecordingKind;

CAVSource::CAVSource() = default;

CAVSource::~CAVSource() {
    // Only reached with a running thread when the owner skipped Stop; never leave it behind.
    RequestStop();
    Join();
}

void CAVSource::Bind(const SourceBinding &binding) {
    bound = binding;
    videoConduit = binding.videoConduit;
    audioConduit = binding.audioConduit;
}

void CAVSource::Thread() {
    ThreadStarted();
    Run();
}

int32_t CAVSource::StopBase() {
    RequestStop();
    recorder_.Stop(RecordingKind::Normal);
    recorder_.Stop(RecordingKind::Alarm);
    Join();
    return 0;
}

bool CAVSource::AllocateRecordBuffers() { return recorder_.AllocateBuffers(); }

void CAVSource::FreeRecordBuffers() { recorder_.FreeBuffers(); }

void CAVSource::RecordingOpen(RecordingKind kind, bool open) {
    if (kind == RecordingKind::Normal && bound.view != nullptr) {
        Store(bound.view->recordingMark, open ? 1 : 0);
    }
}

void CAVSource::RecordNotice(int32_t value) {
    if (bound.events != nullptr) {
        bound.events->Notify(VLNET_NOTIFY_RECORD, value);
    }
}

int32_t CAVSource::IsAlarmOut() { return bound.view != nullptr ? Load(bound.view->alarmOut) : 0; }

int32_t CAVSource::StartAlarmOut() {
    if (bound.view != nullptr) {
        Store(bound.view->alarmOut, 1);
    }
    return 1;
}

int32_t CAVSource::StopAlarmOut() {
    if (bound.view != nullptr) {
        Store(bound.view->alarmOut, 0);
    }
    return 1;
}

int32_t CAVSource::IsRecording() const { return recorder_.IsOpen(RecordingKind::Normal) ? 1 : 0; }

int32_t CAVSource::IsAlarmRecording() const {
    return recorder_.IsOpen(RecordingKind::Alarm) ? 1 : 0;
}

int32_t CAVSource::StartRecord(const char *path, uint32_t startTick, uint32_t limitMs) {
    return recorder_.Start(RecordingKind::Normal, path, startTick, limitMs);
}

int32_t CAVSource::StopRecord() {
    recorder_.Stop(RecordingKind::Normal);
    return 1;
}

int32_t CAVSource::StartAlarmRecord(const char *path, uint32_t startTick, uint32_t limitMs) {
    return recorder_.Start(RecordingKind::Alarm, path, startTick, limitMs);
}

int32_t CAVSource::StopAlarmRecord() {
    recorder_.Stop(RecordingKind::Alarm);
    return 1;
}
