// The OpenH264 decoder, the H.264 decoder when libavcodec is not loaded. The H.264 factory calls
// it on the decode thread (tests call it directly to reach this backend whatever the process has
// loaded); creation and destruction take h264Lock.
#pragma once

#include "video_decoder.h"

#include <memory>

namespace vlnet {

std::unique_ptr<VideoDecoder> CreateOpenH264Decoder();

} // namespace vlnet
