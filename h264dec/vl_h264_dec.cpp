// The five exports of libvl_h264_dec.so: argument checks, then the instance does the work.
#include "include/vl_h264_dec.h"
#include "decoder_instance.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstddef>
#include <new>

#if UINTPTR_MAX == UINT64_MAX
static_assert(sizeof(H264DecodedFrame) == 40 && offsetof(H264DecodedFrame, width) == 24 &&
                  offsetof(H264DecodedFrame, uvStride) == 36,
              "the header documents this layout");
#endif

extern "C" {

int VL_H264_DEC_CALL VL_H264_DEC_InitalLib(void) {
    // libavcodec picks its processor-specific code by itself; nothing to set up.
    return 1;
}

void VL_H264_DEC_CALL VL_H264_DEC_CloseLib(void) {}

void *VL_H264_DEC_CALL VL_H264_DEC_Create(void) {
    auto *instance = new (std::nothrow) vlh264::H264DecoderInstance;
    if (instance != nullptr) {
        // An instance that cannot be prepared is still handed out; it decodes nothing.
        instance->Prepare(avcodec_find_decoder(AV_CODEC_ID_H264));
    }
    return instance;
}

int VL_H264_DEC_CALL VL_H264_DEC_DecFrame(void *handle, const unsigned char *data, int32_t length,
                         H264DecodedFrame *output, int32_t /*reserved*/) {
    if (handle == nullptr || output == nullptr || length < 0 || (data == nullptr && length > 0)) {
        return VL_H264_DEC_NO_PICTURE;
    }
    return static_cast<vlh264::H264DecoderInstance *>(handle)->Decode(
        data, static_cast<size_t>(length), *output);
}

void VL_H264_DEC_CALL VL_H264_DEC_Release(void *handle) {
    delete static_cast<vlh264::H264DecoderInstance *>(handle);
}

} // extern "C"
