// The video decoders behind one interface: H.264 (libavcodec loaded at run time, else OpenH264),
// H.265 (libavcodec only), Motion JPEG (TurboJPEG) and MPEG-4 Part 2 (XviD).
//
// Threads: a client's decode thread creates, drives and destroys its own decoder; nothing else
// touches it. Creation and destruction take the codec library's global lock (h264Lock for both
// H.264 backends, mjpegLock for Motion JPEG; XviD has none; media/codec_library.h) themselves;
// Decode, Flush and Drain run without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
    // Full-range samples (0 to 255, as JPEG has them) rather than limited range (16 to 235,
    // chroma 16 to 240), which is what H.264, H.265 and MPEG-4 pictures are unless they say.
    bool fullRange = false;
    // Set by decoders whose pictures are reference-counted: as long as a copy of it is held, the
    // planes stay as they are after OnPicture returns, so a presenter keeps the picture without
    // copying it.
    std::shared_ptr<const void> keep{};
};

class PictureSink {
public:
    virtual void OnPicture(const Picture &picture) = 0;

protected:
    ~PictureSink() = default;
};

enum class DecodeStatus { Ok, NoPicture, Broken }; // Broken: the decoder must be re-created

// How the decode loop is to treat a decoder. Each decoder states its own, so that the loop and
// its pacing never ask which codec or library they have.
struct DecodeRules {
    // Where a live picture waits for its turn.
    enum class Pacing {
        Pacer,          // the frame pacer at the stream's rate less one; a catch-up restarts it
        SleepOnCatchUp, // the frame pacer as left; a catch-up sleeps a millisecond instead
        Schedule,       // its own schedule at the frame interval, with a catch-up table
        AfterShow,      // paced after the picture is shown, for live and file pictures alike
    };
    // What the rebuffering does when too few frames are queued (restoreFrame above 0).
    enum class Refill {
        None,        // no rebuffering at all
        Level,       // wait for restoreFrame frames, 10 ms sleeps
        LevelUpTo50, // wait for restoreFrame frames, at most 50, 10 ms sleeps
        Over50,      // wait for 50 frames when restoreFrame is above 50, else 2; 1 ms sleeps
    };

    int32_t frameBufferSize;  // the largest compressed frame it takes
    bool keepWhileViewOff;    // false: destroyed while the view is off, made again after
    bool resyncAfterViewOff;  // after the view was off, decoding restarts only at a key point
    bool flushAtResync;       // Flush() where decoding restarts
    bool clampsFrameRate;     // a frame rate of 0 or above 30 is taken as 30
    bool catchUpWhenQueued;   // without rebuffering: catch up when more than one frame waits
    bool countsDecodeRate;    // keeps the decode-rate window
    bool snapshotIsFrame;     // a snapshot is the received frame itself, not a new JPEG
    uint32_t fileIdleSleepMs; // file playback's sleep when no frame is queued
    Refill refill;
    Pacing pacing;
};

// MPEG-4 Part 2's rules, whichever library decodes it: a large frame buffer, the decoder made
// again after the view was off, its own pacing schedule.
inline constexpr DecodeRules kMpeg4Rules{2097152, false, true, false, true, false, false, false,
                                         10, DecodeRules::Refill::Over50,
                                         DecodeRules::Pacing::Schedule};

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
    virtual const DecodeRules &Rules() const = 0;
};

enum class H264Backend { Libavcodec, OpenH264 };

// The H.264 decoder: libavcodec when it is loaded (and then only libavcodec, even when its
// creation fails), else OpenH264. *backend (when given) says which one was chosen, for the
// decode-rate window and the codec-specific rules of the decode thread.
std::unique_ptr<VideoDecoder> CreateH264Decoder(uint32_t streamWidth, uint32_t streamHeight,
                                                uint32_t bitRate, H264Backend *backend);
// The H.265 decoder: libavcodec's; null when libavcodec cannot be loaded.
std::unique_ptr<VideoDecoder> CreateH265Decoder();
std::unique_ptr<VideoDecoder> CreateMjpegDecoder(uint32_t streamWidth, uint32_t streamHeight);
// XviD on Linux, where 0 x 0 means 1280 x 720 (the picture buffer holds streamWidth x
// streamHeight x 2 bytes); libavcodec's decoder on Windows, which takes the size from the stream.
std::unique_ptr<VideoDecoder> CreateMpeg4Decoder(uint32_t streamWidth, uint32_t streamHeight);
// Whether MPEG-4 Part 2 can be decoded here (on Windows only with libavcodec).
bool Mpeg4DecoderAvailable();
// The MPEG-4 decoder library's process-wide initialisation (library start; XviD's).
void InitialiseMpeg4Decoder();

// Whether this machine can decode the codec at all (H.265 needs libavcodec); false for
// VLNET_VIDEO_NONE and codecs the library does not know.
bool CanDecode(uint8_t videoCodec);

// The decoder for a stream: the one choice of decoder by codec. Null for a codec without one or
// a failed creation. MPEG-4 needs a picture size up front: a stream that states none is taken
// as 1280 x 720 (and the size is stored back).
std::unique_ptr<VideoDecoder> CreateVideoDecoder(uint8_t videoCodec, uint32_t &streamWidth,
                                                 uint32_t &streamHeight, uint32_t bitRate);

// Replaces that choice (tests make decoders fail this way); an empty factory restores it.
using VideoDecoderFactory = std::function<std::unique_ptr<VideoDecoder>(uint8_t videoCodec)>;
void SetVideoDecoderFactory(VideoDecoderFactory factory);

} // namespace vlnet
