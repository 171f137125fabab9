// Motion JPEG through TurboJPEG: each frame is one JPEG image, decompressed to planar YUV without
// colour conversion. 4:2:0 images come out as they are; 4:2:2 images (the usual camera MJPEG)
// have each pair of chroma rows averaged into one, so every picture leaves as 4:2:0.
#include "video_decoder.h"

#include "media/codec_library.h"
#include "platform/debug_output.h"

#include <turbojpeg.h>

#include <mutex>
#include <new>
#include <vector>

namespace vlnet {
namespace {

// A header can claim up to 65535 x 65535 pixels from a few bytes; no camera sends more than this,
// and it keeps a forged header from making us allocate gigabytes.
constexpr int kMaxSide = 8192;

// Where the planes of one picture lie in the decoder's buffer.
struct PlaneLayout {
    size_t yStride;
    size_t yRows;
    size_t chromaStride;
    size_t chromaRows;     // of the 4:2:0 output
    size_t fullChromaRows; // of a 4:2:2 image as decompressed, 0 for 4:2:0

    size_t YSize() const { return yStride * yRows; }
    size_t ChromaSize() const { return chromaStride * chromaRows; }
    size_t FullChromaSize() const { return chromaStride * fullChromaRows; }
    size_t Total() const { return YSize() + 2 * ChromaSize() + 2 * FullChromaSize(); }
};

PlaneLayout LayoutFor(int width, int height, int subsampling) {
    PlaneLayout layout{};
    layout.yStride = static_cast<size_t>(tjPlaneWidth(0, width, subsampling));
    layout.yRows = static_cast<size_t>(tjPlaneHeight(0, height, subsampling));
    layout.chromaStride = static_cast<size_t>(tjPlaneWidth(1, width, subsampling));
    layout.chromaRows = (static_cast<size_t>(height) + 1) / 2;
    layout.fullChromaRows =
        subsampling == TJSAMP_422 ? static_cast<size_t>(tjPlaneHeight(1, height, subsampling)) : 0;
    return layout;
}

// Averages each pair of rows of a 4:2:2 chroma plane into one 4:2:0 row (rounding half up); an
// odd last row stands alone.
void HalveRows(const uint8_t *in, size_t inRows, uint8_t *out, size_t outRows, size_t stride) {
    for (size_t row = 0; row < outRows; ++row) {
        const uint8_t *top = in + 2 * row * stride;
        const uint8_t *bottom = 2 * row + 1 < inRows ? top + stride : top;
        uint8_t *dst = out + row * stride;
        for (size_t col = 0; col < stride; ++col) {
            dst[col] = static_cast<uint8_t>((top[col] + bottom[col] + 1) >> 1);
        }
    }
}

class MjpegDecoder final : public VideoDecoder {
public:
    explicit MjpegDecoder(tjhandle handle) : handle_(handle) {}
    ~MjpegDecoder() override;

    static tjhandle NewHandle();

    // Sizes the buffer for pictures of the stream's size so that frames need no allocation.
    void Reserve(uint32_t width, uint32_t height);
    DecodeStatus Decode(const uint8_t *data, size_t length, PictureSink &sink) override;
    // Every frame stands alone: no rebuffering, no resynchronisation, and a snapshot is the
    // received JPEG itself.
    const DecodeRules &Rules() const override {
        static constexpr DecodeRules kRules{4194304, false, false, false, false, false, false,
                                            true, 10, DecodeRules::Refill::None,
                                            DecodeRules::Pacing::AfterShow};
        return kRules;
    }

private:
    DecodeStatus Fail();

    tjhandle handle_;
    // Y, U, V of the 4:2:0 picture, then the two 4:2:2 chroma planes as decompressed. Grows only.
    std::vector<uint8_t> planes_;
};

MjpegDecoder::~MjpegDecoder() {
    if (handle_ != nullptr) {
        const std::lock_guard<std::recursive_mutex> guard(Codecs().mjpegLock);
        tjDestroy(handle_);
    }
}

tjhandle MjpegDecoder::NewHandle() {
    const std::lock_guard<std::recursive_mutex> guard(Codecs().mjpegLock);
    return tjInitDecompress();
}

// A handle that failed inside a header keeps part of that header's state and then refuses good
// images, so each failure gets a fresh one.
DecodeStatus MjpegDecoder::Fail() {
    DebugOutput("mjpeg: %s\n", tjGetErrorStr2(handle_));
    {
        const std::lock_guard<std::recursive_mutex> guard(Codecs().mjpegLock);
        tjDestroy(handle_);
        handle_ = tjInitDecompress();
    }
    if (handle_ == nullptr) {
        DebugOutput("mjpeg: decoder not re-created\n");
    }
    return DecodeStatus::NoPicture;
}

void MjpegDecoder::Reserve(uint32_t width, uint32_t height) {
    if (width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide) {
        planes_.resize(
            LayoutFor(static_cast<int>(width), static_cast<int>(height), TJSAMP_422).Total());
    }
}

DecodeStatus MjpegDecoder::Decode(const uint8_t *data, size_t length, PictureSink &sink) {
    if (handle_ == nullptr) {
        return DecodeStatus::Broken;
    }
    if (data == nullptr || length == 0) {
        return DecodeStatus::NoPicture;
    }
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(handle_, data, length, &width, &height, &subsampling, &colorspace) !=
        0) {
        return Fail();
    }
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        DebugOutput("mjpeg: picture of %d x %d refused\n", width, height);
        return DecodeStatus::NoPicture;
    }
    if (colorspace != TJCS_YCbCr || (subsampling != TJSAMP_420 && subsampling != TJSAMP_422)) {
        DebugOutput("mjpeg: colour space %d, sampling %d not shown\n", colorspace, subsampling);
        return DecodeStatus::NoPicture;
    }
    const PlaneLayout layout = LayoutFor(width, height, subsampling);
    if (planes_.size() < layout.Total()) {
        try {
            planes_.resize(layout.Total());
        } catch (const std::bad_alloc &) {
            DebugOutput("mjpeg: no memory for a %d x %d picture\n", width, height);
            return DecodeStatus::NoPicture;
        }
    }
    uint8_t *y = planes_.data();
    uint8_t *u = y + layout.YSize();
    uint8_t *v = u + layout.ChromaSize();
    uint8_t *fullU = v + layout.ChromaSize();
    uint8_t *fullV = fullU + layout.FullChromaSize();
    const bool halve = subsampling == TJSAMP_422;
    unsigned char *targets[3] = {y, halve ? fullU : u, halve ? fullV : v};
    int strides[3] = {static_cast<int>(layout.yStride), static_cast<int>(layout.chromaStride),
                      static_cast<int>(layout.chromaStride)};
    // A warning (a damaged or cut-off image) fails too: such a picture is not shown.
    if (tjDecompressToYUVPlanes(handle_, data, length, targets, width, strides, height, 0) != 0) {
        return Fail();
    }
    if (halve) {
        HalveRows(fullU, layout.fullChromaRows, u, layout.chromaRows, layout.chromaStride);
        HalveRows(fullV, layout.fullChromaRows, v, layout.chromaRows, layout.chromaStride);
    }
    const Picture picture{y, u, v, width, height, strides[0], strides[1]};
    sink.OnPicture(picture);
    return DecodeStatus::Ok;
}

} // namespace

std::unique_ptr<VideoDecoder> CreateMjpegDecoder(uint32_t streamWidth, uint32_t streamHeight) {
    tjhandle handle = MjpegDecoder::NewHandle();
    if (handle == nullptr) {
        DebugOutput("mjpeg: decoder not created\n");
        return nullptr;
    }
    auto decoder = std::make_unique<MjpegDecoder>(handle);
    try {
        decoder->Reserve(streamWidth, streamHeight);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    return decoder;
}

} // namespace vlnet
