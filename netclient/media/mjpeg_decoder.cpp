// Motion JPEG through TurboJPEG: each frame is one JPEG image, decompressed to planar YUV without
// colour conversion. 4:2:0 images come out as they are; the other baseline samplings (4:2:2, the
// usual camera MJPEG, 4:4:4, 4:4:0, 4:1:1) have their chroma averaged or repeated onto the 4:2:0
// grid, and greyscale images get neutral chroma, so every picture leaves as 4:2:0, full range.
#include "video_decoder.h"

#include "media/codec_library.h"
#include "platform/debug_output.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace vlnet {
namespace {

// A header can claim up to 65535 x 65535 pixels from a few bytes; no camera sends more than this,
// and it keeps a forged header from making us allocate gigabytes.
constexpr int kMaxSide = 8192;

// Where the planes of one picture lie in the decoder's buffer: the 4:2:0 picture handed out,
// then (for samplings other than 4:2:0) the two chroma planes as decompressed.
struct PlaneLayout {
    size_t yStride;
    size_t yRows;
    size_t chromaStride; // of the 4:2:0 output
    size_t chromaRows;
    size_t nativeStride; // of a chroma plane as decompressed; 0 when it is the output itself
    size_t nativeRows;

    size_t YSize() const { return yStride * yRows; }
    size_t ChromaSize() const { return chromaStride * chromaRows; }
    size_t NativeSize() const { return nativeStride * nativeRows; }
    size_t Total() const { return YSize() + 2 * ChromaSize() + 2 * NativeSize(); }
};

PlaneLayout LayoutFor(int width, int height, int subsampling) {
    PlaneLayout layout{};
    layout.yStride = static_cast<size_t>(tjPlaneWidth(0, width, subsampling));
    layout.yRows = static_cast<size_t>(tjPlaneHeight(0, height, subsampling));
    layout.chromaStride = static_cast<size_t>(tjPlaneWidth(1, width, TJSAMP_420));
    layout.chromaRows = (static_cast<size_t>(height) + 1) / 2;
    if (subsampling != TJSAMP_420 && subsampling != TJSAMP_GRAY) {
        layout.nativeStride = static_cast<size_t>(tjPlaneWidth(1, width, subsampling));
        layout.nativeRows = static_cast<size_t>(tjPlaneHeight(1, height, subsampling));
    }
    return layout;
}

// Brings a chroma plane of any baseline sampling onto the 4:2:0 grid: where the plane has twice
// the samples of the grid in a direction, each pair is averaged (rounding half up); where it has
// as many, they are taken; where it has half (4:1:1 across), each is used twice. An odd last row
// or column stands alone.
void ToHalfGrid(int subsampling, const uint8_t *in, size_t inStride, size_t inRows, uint8_t *out,
                size_t outStride, size_t outRows) {
    const bool pairCols = subsampling == TJSAMP_444 || subsampling == TJSAMP_440;
    const bool halfCols = subsampling == TJSAMP_411;
    const bool pairRows = subsampling != TJSAMP_440 && subsampling != TJSAMP_420;
    for (size_t row = 0; row < outRows; ++row) {
        const size_t top = std::min(pairRows ? 2 * row : row, inRows - 1);
        const size_t bottom = pairRows ? std::min(top + 1, inRows - 1) : top;
        const uint8_t *a = in + top * inStride;
        const uint8_t *b = in + bottom * inStride;
        uint8_t *dst = out + row * outStride;
        for (size_t col = 0; col < outStride; ++col) {
            if (pairCols) {
                const size_t left = std::min(2 * col, inStride - 1);
                const size_t right = std::min(left + 1, inStride - 1);
                dst[col] = static_cast<uint8_t>((a[left] + a[right] + b[left] + b[right] + 2) >> 2);
            } else {
                const size_t at = std::min(halfCols ? col / 2 : col, inStride - 1);
                dst[col] = static_cast<uint8_t>((a[at] + b[at] + 1) >> 1);
            }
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
    const bool grey = colorspace == TJCS_GRAY || subsampling == TJSAMP_GRAY;
    if (!grey && colorspace != TJCS_YCbCr) {
        DebugOutput("mjpeg: colour space %d not shown\n", colorspace);
        return DecodeStatus::NoPicture;
    }
    if (subsampling < 0) {
        DebugOutput("mjpeg: sampling not shown\n");
        return DecodeStatus::NoPicture;
    }
    const PlaneLayout layout = LayoutFor(width, height, grey ? TJSAMP_GRAY : subsampling);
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
    uint8_t *nativeU = v + layout.ChromaSize();
    uint8_t *nativeV = nativeU + layout.NativeSize();
    const bool resample = layout.nativeStride != 0;
    unsigned char *targets[3] = {y, resample ? nativeU : u, resample ? nativeV : v};
    int strides[3] = {static_cast<int>(layout.yStride),
                      static_cast<int>(resample ? layout.nativeStride : layout.chromaStride),
                      static_cast<int>(resample ? layout.nativeStride : layout.chromaStride)};
    // A warning (a damaged or cut-off image) fails too: such a picture is not shown.
    if (tjDecompressToYUVPlanes(handle_, data, length, targets, width, strides, height, 0) != 0) {
        return Fail();
    }
    if (grey) {
        std::memset(u, 128, 2 * layout.ChromaSize());
    } else if (resample) {
        ToHalfGrid(subsampling, nativeU, layout.nativeStride, layout.nativeRows, u,
                   layout.chromaStride, layout.chromaRows);
        ToHalfGrid(subsampling, nativeV, layout.nativeStride, layout.nativeRows, v,
                   layout.chromaStride, layout.chromaRows);
    }
    const Picture picture{y,      u,      v, width, height, static_cast<int32_t>(layout.yStride),
                          static_cast<int32_t>(layout.chromaStride), true};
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
