// The libavcodec H.264 decoder, with libavcodec's entry points resolved by name from a module
// that the caller has loaded (LoadLibavcodec). Only the H.264 factory calls this, on the decode
// thread; creation and destruction take h264Lock around libavcodec's open and close.
#pragma once

#include "video_decoder.h"

#include <memory>

namespace vlnet {

// Null when an entry point is missing or the decoder cannot be opened.
std::unique_ptr<VideoDecoder> CreateAvcodecH264Decoder(void *module);

} // namespace vlnet
