// What a source's recordings tell its client: the recording mark of the view and the host's
// recording notices. It writes into the client's parts and calls nothing of the recorder, so
// the recorder's reports never run back into it.
#pragma once

#include "pipeline/client_parts.h"
#include "record/recorder_events.h"

class RecordingReporter final : public vlnet::record::RecorderEvents {
public:
    // The parts it reports to; either may be null (nothing is reported there). Set before the
    // source records anything.
    void Bind(vlnet::ViewState *view, vlnet::EventSink *events) {
        view_ = view;
        events_ = events;
    }

    void RecordingOpen(vlnet::record::RecordingKind kind, bool open) override;
    void RecordNotice(int32_t value) override;

private:
    vlnet::ViewState *view_ = nullptr;
    vlnet::EventSink *events_ = nullptr;
};
