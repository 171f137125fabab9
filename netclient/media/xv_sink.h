// The XVideo output sink: the picture goes as YV12 through shared memory to the window's
// XVideo port, which scales and converts it; the layer is then drawn on the window.
#pragma once

#include "media/output_sink.h"

namespace vlnet {

// A port with YV12 was grabbed, the server has MIT-SHM and the enhance mode is not 1.
bool ProbeXvSink(const X11Window &window, const SinkRequest &request);
// nullptr when the port gives no three-plane layout for the picture or the image cannot be
// shared.
std::unique_ptr<OutputSink> CreateXvSink(X11Window &window, const SinkRequest &request);

} // namespace vlnet
