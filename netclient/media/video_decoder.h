// The video decoders behind one interface: H.264 (libavcodec loaded at run time, else OpenH264),
// Motion JPEG (TurboJPEG) and MPEG-4 Part 2 (XviD).
//
// Threads: a client's decode thread creates, drives and destroys its own decoder; nothing else
// touches it. Creation and destruction take the codec library's global lock (h264Lock for both
// H.264 backends, mjpegLock for Motion JPEG; XviD has none) themselves; Decode, Flush and Drain
// run without a lock. LoadLibavcodec may be called from any thread (libavcodecLoadLock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vlnet {

// One decoded picture, planar YUV 4:2:0; valid until the next Decode/Flush call on the decoder.
struct Picture {
    const uint8_t *y;
    const uint8_t *u;
    const uint8_t *v;
    int32_t width;
    int32_t height;
    int32_t yStride;
    int32_t uvStride;
};

class PictureSink {
public:
    virtual void OnPicture(const Picture &picture) = 0;

protected:
    ~PictureSink() = default;
};

enum class DecodeStatus { Ok, NoPicture, Broken }; // Broken: the decoder must be re-created

class VideoDecoder {
public:
    VideoDecoder() = default;
    VideoDecoder(const VideoDecoder &) = delete;
    VideoDecoder &operator=(const VideoDecoder &) = delete;
    virtual ~VideoDecoder() = default; // destruction takes the codec's global lock itself

    // Decodes one compressed frame and hands every picture that comes out to the sink.
    virtual DecodeStatus Decode(const uint8_t *data, size_t length, PictureSink &sink) = 0;
    // Drops reference state so that decoding can restart at the next key point (resynchronisation).
    virtual void Flush() {}
    // Pictures still held back (reordering) at the end of a stream. Decoding may go on afterwards
    // from the next key point.
    virtual void Drain(PictureSink & /*sink*/) {}
};

enum class H264Backend { Libavcodec, OpenH264 };

// Loads libavcodec once per process under libavcodecLoadLock: "libavcodec.so.<major>" of the
// headers we build against, or the file named by VLNET_AVCODEC_LIBRARY when that is set (an empty
// value means "do not load"). Keeps the handle in Library().codecModule. True when loaded; after a
// failure every later call tries again.
bool LoadLibavcodec();

// The H.264 decoder: libavcodec when it is loaded (and then only libavcodec, even when its
// creation fails), else OpenH264. *backend (when given) says which one was chosen, for the
// decode-rate window and the codec-specific rules of the decode thread.
std::unique_ptr<VideoDecoder> CreateH264Decoder(uint32_t streamWidth, uint32_t streamHeight,
                                                uint32_t bitRate, H264Backend *backend);
std::unique_ptr<VideoDecoder> CreateMjpegDecoder(uint32_t streamWidth, uint32_t streamHeight);
// 0 x 0 means 1280 x 720: the picture buffer holds streamWidth x streamHeight x 2 bytes.
std::unique_ptr<VideoDecoder> CreateMpeg4Decoder(uint32_t streamWidth, uint32_t streamHeight);

} // namespace vlnet
