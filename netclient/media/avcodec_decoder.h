// The libavcodec decoders (H.264 and H.265), with libavcodec's entry points resolved by name from
// a module that the caller has loaded (LoadLibavcodec). Only the decoder factory calls this, on
// the decode thread; creation and destruction take h264Lock around libavcodec's open and close.
#pragma once

#include "video_decoder.h"

#include <memory>

namespace vlnet {

enum class AvcodecVideo { H264, H265, Mpeg4 };

// Null when an entry point is missing or the decoder cannot be opened.
std::unique_ptr<VideoDecoder> CreateAvcodecDecoder(void *module, AvcodecVideo codec);

} // namespace vlnet
