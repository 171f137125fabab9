// MPEG-4 Part 2 where XviD is not built (Windows): libavcodec's decoder, under MPEG-4's rules.
#include "video_decoder.h"

#include "avcodec_decoder.h"
#include "media/codec_library.h"

namespace vlnet {

void InitialiseMpeg4Decoder() {}

bool Mpeg4DecoderAvailable() { return LoadedLibavcodec() != nullptr; }

std::unique_ptr<VideoDecoder> CreateMpeg4Decoder(uint32_t /*streamWidth*/,
                                                 uint32_t /*streamHeight*/) {
    return CreateAvcodecDecoder(LoadedLibavcodec(), AvcodecVideo::Mpeg4);
}

} // namespace vlnet
