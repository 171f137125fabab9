/*
 * Runs a media source's thread and puts its normal and alarm recordings behind integer-returning
 * calls. Bind supplies the client parts that Run works on. One recorder serves both recordings,
 * chosen by the kind passed, and StopBase closes them before it waits for the thread.
 */
#include "av_source.h"

#include "platform/shared_field.h"

using vlnet::Load;
using vlnet::Store;
using vlnet::record::RecordingKind;
using vlnet::record::StopResult;

CAVSource::CAVSource() = default;

CAVSource::~CAVSource() {
    // Only reached with a running thread when the owner skipped Stop; never leave it behind.
    RequestStop();
    // Derived members are gone by now, so a source whose Run uses them joins in its own destructor
    // first, as CAVSource_UDP does.
    Join();
}

void CAVSource::Bind(const SourceBinding &binding) {
    bound = binding;
    videoConduit = binding.videoConduit;
    audioConduit = binding.audioConduit;
    reporter_.Bind(binding.view, binding.events);
}

void CAVSource::Thread() {
    ThreadStarted();
    Run();
}

int32_t CAVSource::StopBase() {
    // A Run blocked in a receive must be woken before this, or Join waits until that receive ends.
    RequestStop();
    recorder_.Stop(RecordingKind::Normal);
    recorder_.Stop(RecordingKind::Alarm);
    Join();
    return 0;
}

bool CAVSource::AllocateRecordBuffers() { return recorder_.AllocateBuffers(); }

void CAVSource::FreeRecordBuffers() { recorder_.FreeBuffers(); }

// Reads 0 until Bind has supplied a view.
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
    // Only Failed gives 0; every other result counts as success.
    return recorder_.Stop(RecordingKind::Normal) == StopResult::Failed ? 0 : 1;
}

int32_t CAVSource::SwitchRecord(const char *path) {
    return recorder_.Switch(RecordingKind::Normal, path);
}

int32_t CAVSource::StartAlarmRecord(const char *path, uint32_t startTick, uint32_t limitMs) {
    return recorder_.Start(RecordingKind::Alarm, path, startTick, limitMs);
}

int32_t CAVSource::StopAlarmRecord() {
    return recorder_.Stop(RecordingKind::Alarm) == StopResult::Failed ? 0 : 1;
}
