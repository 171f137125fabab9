/*
 * Joins the archive's recorder to the cameras' hubs: its recording commands go out through one
 * adapter per hub, and the library's notification codes come back in as notices and events. Make
 * builds the whole set from the configuration without starting it; the other methods then work on
 * that one ArchiveRecorder. A camera is only a number to the recorder, so the order in which Make
 * lists the cameras has to agree with the hub.Index() that Notified and Hold pass on.
 */
#include "tools/serve/serve_recorder.h"

#include "archive/recorder.h"
#include "tools/segment_scan.h"
#include "tools/thumbnail.h"

#include <cstdio>

namespace vlnet::serve {

namespace {

// A camera as the recorder drives it: the library's recording exports on the hub's client.
class HubRecordCamera : public archive::RecordCamera {
public:
    // Keeps a reference, so the hub must outlive this adapter, also through the Stop in
    // ~GatewayRecorder.
    explicit HubRecordCamera(const CameraHub &hub) : hub_(hub) {}

    bool StartRecord(const std::string &path) override {
        // The handle is asked of the hub at each call, not kept here; any result but 1 counts as a
        // failure.
        return VLNET_ClientStartRecord(hub_.Handle(), path.c_str(), 0) == 1;
    }
    bool SwitchRecord(const std::string &path) override {
        return VLNET_ClientSwitchRecord(hub_.Handle(), path.c_str()) == 1;
    }
    void StopRecord() override { VLNET_ClientStopRecord(hub_.Handle()); }
    bool SetPreRoll(int seconds) override {
        return VLNET_ClientSetPreRoll(hub_.Handle(), static_cast<uint32_t>(seconds)) == 1;
    }
    bool StartEventRecord(const std::string &path) override {
        return VLNET_ClientStartAlarmRecord(hub_.Handle(), path.c_str(), 0) == 1;
    }
    void StopEventRecord() override { VLNET_ClientStopAlarmRecord(hub_.Handle()); }
    uint64_t Session() const override { return hub_.Session(); }

private:
    const CameraHub &hub_;
};

} // namespace

// The recorder holds plain pointers to the adapters. Members are destroyed in reverse order, so it
// has to stay declared after `cameras` to go first.
struct GatewayRecorder::Impl {
    std::vector<std::unique_ptr<HubRecordCamera>> cameras;
    std::unique_ptr<archive::ArchiveRecorder> recorder;
};

GatewayRecorder::GatewayRecorder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Runs Stop even when the owner has called it already, so the recorder's Stop can be reached
// twice.
GatewayRecorder::~GatewayRecorder() { Stop(); }

std::unique_ptr<GatewayRecorder> GatewayRecorder::Make(const ServeConfig &config,
                                                       const CameraList &cameras) {
    // Callers get a null pointer when every camera's mode is off, and must test for it.
    if (!AnyCameraRecords(config)) {
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    std::vector<archive::RecordedCamera> recorded;
    for (const auto &hub : cameras.Hubs()) {
        // The hub's index selects the settings, so config.cameras must be the list the hubs were
        // numbered by. Cameras with mode off are listed too, which leaves no gaps in the
        // numbering.
        const CameraConfig &camera = config.cameras[hub->Index()];
        impl->cameras.push_back(std::make_unique<HubRecordCamera>(*hub));
        // The adapter is on the heap, so this pointer stays good while impl->cameras grows.
        recorded.push_back({{camera.name, NamedAddress(camera), camera.channel},
                            RecordSettingsFor(config, camera),
                            impl->cameras.back().get()});
    }
    std::vector<archive::RecordDiskConfig> disks;
    for (size_t i = 0; i < config.disks.size(); ++i) {
        const DiskRules rules = DiskRulesFor(config, i);
        disks.push_back({config.disks[i], rules.keepFree, rules.maxBytes});
    }
    archive::RecorderParts parts;
    parts.scan = [](const std::string &disk, const std::string &path,
                    std::string &why) -> std::optional<archive::SegmentRow> {
        // A file the library closed has its trailer; one a crash cut off is repaired first.
        tools::SegmentScan scan = tools::ScanSegmentFile(disk, path, true);
        if (!scan.row) {
            why = scan.why;
        }
        return scan.row;
    };
    parts.log = [](const std::string &line) {
        std::fprintf(stderr, "vlnet serve: %s\n", line.c_str());
    };
    // The timeline's hover picture; a segment without one shows a placeholder there.
    parts.thumbnail = [](const archive::SegmentRow &row, const std::string &thumbnail) {
        std::string why;
        // A failure is only logged: the callback returns nothing, so the recorder is not told of
        // it.
        if (!tools::MakeThumbnail(row.path, thumbnail, why)) {
            std::fprintf(stderr, "vlnet serve: no thumbnail for %s: %s\n", row.path.c_str(),
                         why.c_str());
        }
    };
    impl->recorder = std::make_unique<archive::ArchiveRecorder>(std::move(recorded),
                                                                std::move(disks), parts);
    // The constructor is private, which std::make_unique could not call.
    return std::unique_ptr<GatewayRecorder>(new GatewayRecorder(std::move(impl)));
}

bool GatewayRecorder::Start(std::string &why) { return impl_->recorder->Start(why); }

void GatewayRecorder::Stop() { impl_->recorder->Stop(); }

void GatewayRecorder::Notified(const CameraHub &hub, int32_t code, int32_t value) {
    // Read before anything else, so that waiting in the recorder does not shift the event's time.
    const archive::ClockStamp at = archive::SystemClockStamp();
    archive::ArchiveRecorder &recorder = *impl_->recorder;
    const size_t camera = hub.Index();
    if (code == VLNET_NOTIFY_MOTION) {
        // For example, a value of 5 is entered as a motion event with 5, while 0 is dropped here
        // and the recorder hears nothing of the end.
        if (value != 0) { // a mask of no region: the motion ended
            recorder.Event(camera, "motion", value, at);
        }
        return;
    }
    if (code == VLNET_NOTIFY_ALARM) {
        // Unlike motion, an alarm is passed on whatever its value, 0 included.
        recorder.Event(camera, "alarm", value, at);
        return;
    }
    if (code != VLNET_NOTIFY_RECORD) {
        return;
    }
    using archive::RecordNotice;
    using archive::SegmentType;
    // The value tells both the kind of recording and what happened to it: the plain codes concern
    // the continuous one, the ALARM codes the event one, and the two are reported separately.
    switch (value) {
    case VLNET_RECORD_STARTED:
        recorder.Notice(camera, SegmentType::Continuous, RecordNotice::Started, at);
        break;
    case VLNET_RECORD_SEGMENT_CLOSED:
        recorder.Notice(camera, SegmentType::Continuous, RecordNotice::SegmentClosed, at);
        break;
    case VLNET_RECORD_STOPPED:
        recorder.Notice(camera, SegmentType::Continuous, RecordNotice::Stopped, at);
        break;
    case VLNET_ALARM_RECORD_STARTED:
        recorder.Notice(camera, SegmentType::Event, RecordNotice::Started, at);
        break;
    case VLNET_ALARM_RECORD_SEGMENT_CLOSED:
        recorder.Notice(camera, SegmentType::Event, RecordNotice::SegmentClosed, at);
        break;
    case VLNET_ALARM_RECORD_STOPPED:
        recorder.Notice(camera, SegmentType::Event, RecordNotice::Stopped, at);
        break;
    default:
        break; // the ends after a stop (4, 5) add nothing to the stop itself
    }
}

bool GatewayRecorder::Hold(const CameraHub &hub, bool on) {
    // Asked first, so that a false result leaves the recorder untouched.
    if (!impl_->recorder->Records(hub.Index())) {
        return false;
    }
    impl_->recorder->Hold(hub.Index(), on, archive::SystemClockStamp());
    return true;
}

archive::RecorderSnapshot GatewayRecorder::Snapshot() const { return impl_->recorder->Snapshot(); }

void GatewayRecorder::AddFigures(MetricsSnapshot &snapshot) const {
    // One snapshot serves all the figures, so cameras, disks and catalog come from the same call.
    const archive::RecorderSnapshot figures = Snapshot();
    for (CameraFigures &camera : snapshot.cameras) {
        for (const archive::RecorderSnapshot::Camera &recorded : figures.cameras) {
            // Matching by name relies on names being unique; a camera without a match keeps the
            // figures it came with.
            if (recorded.name == camera.name) {
                camera.segmentsClosed = recorded.segmentsClosed;
                camera.segmentCloseSeconds = recorded.segmentCloseSeconds;
            }
        }
    }
    for (const archive::RecorderSnapshot::Disk &disk : figures.disks) {
        // Appended, not replaced: a second call on the same snapshot would list the disks twice.
        snapshot.disks.push_back(
            {disk.path, disk.available, disk.freeBytes, disk.bytesWritten, disk.segments});
    }
    snapshot.catalogSegments = figures.catalogSegments;
}

} // namespace vlnet::serve
