// The output drivers: each names a output sink, says whether it can serve a window (probe) and
// makes one (create). CreateOutputSink takes the first in kOutputDrivers whose probe passes and
// whose sink can be made; the null driver, last, always can. A Windows presenter would keep its
// window apart the same way and bring a table of its own.
#pragma once

#include "media/output_sink.h"

#include <array>
#include <memory>

namespace vlnet {


struct OutputDriver {
    const char *name;
    bool (*probe)(const X11Window &window, const SinkRequest &request);
    // nullptr when the sink cannot be made after all; the next driver is tried.
    std::unique_ptr<OutputSink> (*create)(X11Window &window, const SinkRequest &request);
};

// In order of preference: "xv" (YV12 to an XVideo port, which scales and converts; not in
// enhance mode 1), "shm-rgb" (libswscale into an image in the window's pixel format), "null"
// (a screen format the RGB path does not write: nothing is shown).
extern const std::array<OutputDriver, 3> kOutputDrivers;

// The sink for a request, and the name of its driver in `chosen` when given.
std::unique_ptr<OutputSink> CreateOutputSink(X11Window &window, const SinkRequest &request,
                                               const char **chosen = nullptr);

} // namespace vlnet
