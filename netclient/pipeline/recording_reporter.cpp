#include "recording_reporter.h"

#include "platform/shared_field.h"
#include "vlnet.h"

void RecordingReporter::RecordingOpen(vlnet::record::RecordingKind kind, bool open) {
    if (kind == vlnet::record::RecordingKind::Normal && view_ != nullptr) {
        vlnet::Store(view_->recordingMark, open ? 1 : 0);
    }
}

void RecordingReporter::RecordNotice(int32_t value) {
    if (events_ != nullptr) {
        events_->Notify(VLNET_NOTIFY_RECORD, value);
    }
}
