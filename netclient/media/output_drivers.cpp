/*
 * Picks the sink for a window by walking a table in order: a driver whose probe passes but whose
 * creation fails is skipped like one whose probe fails. The last row accepts any request with a
 * sink that draws nothing, so the search ends there at the latest.
 */
#include "output_drivers.h"

#include "media/shm_rgb_sink.h"
#include "media/xv_sink.h"

namespace vlnet {
namespace {

// A screen the RGB path cannot write: pictures are taken and not shown.
class NullSink final : public OutputSink {
public:
    void Render(const KeptPicture &, bool) override {}
    cairo_surface_t *CreateLayerSurface() override { return nullptr; }
    void Complete() override {}
    bool Shows() const override { return false; }
};

bool ProbeNullSink(const X11Window &, const SinkRequest &) { return true; }

std::unique_ptr<OutputSink> CreateNullSink(X11Window &, const SinkRequest &) {
    return std::make_unique<NullSink>();
}

} // namespace

// The null row has to stay last, because its probe accepts everything and a driver placed below it
// would not be reached.
const std::array<OutputDriver, 3> kOutputDrivers = {{
    {"xv", &ProbeXvSink, &CreateXvSink},
    {"shm-rgb", &ProbeShmRgbSink, &CreateShmRgbSink},
    {"null", &ProbeNullSink, &CreateNullSink},
}};

std::unique_ptr<OutputSink> CreateOutputSink(X11Window &window, const SinkRequest &request,
                                               const char **chosen) {
    for (const OutputDriver &driver : kOutputDrivers) {
        if (!driver.probe(window, request)) {
            continue;
        }
        if (auto sink = driver.create(window, request)) {
            // Written after creation has succeeded, so the name belongs to the sink returned.
            if (chosen != nullptr) {
                *chosen = driver.name;
            }
            return sink;
        }
    }
    return nullptr; // not reached: the null driver always serves
}

} // namespace vlnet
