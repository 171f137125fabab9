// The shared-memory RGB output sink: libswscale converts the planar picture and scales it to
// the window's size in one pass (BT.601, limited or full range as the picture says, vertical
// flip by negative strides); a window a whole factor smaller gets the picture's block means
// (shrink.h), converted without scaling, taken as soon as the picture is decoded. The result
// goes into a shared-memory image in the window's pixel format (32-bit, 24-bit, 16-bit 5-6-5 or
// 15-bit 5-5-5); the layer is drawn on it with cairo (32-bit and 5-6-5 only: cairo has no other
// of these formats) and it is put to the window.
#pragma once

#include "media/output_sink.h"

namespace vlnet {

// The window's pixel format is one of the four the sink writes.
bool ProbeShmRgbSink(const X11Window &window, const SinkRequest &request);
// nullptr when the scaler cannot be made.
std::unique_ptr<OutputSink> CreateShmRgbSink(X11Window &window, const SinkRequest &request);

} // namespace vlnet
