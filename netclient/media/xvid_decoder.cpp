// MPEG-4 Part 2 through XviD, decoding into a picture buffer of stream width x height x 2 bytes
// allocated at creation. The picture size comes from the stream's VOL header.
#include "video_decoder.h"

#include "media/codec_library.h"
#include "platform/debug_output.h"

#include <xvid.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace vlnet {
namespace {

constexpr int kXvidVersion = XVID_MAKE_VERSION(1, 1, 3);
constexpr uint32_t kDefaultWidth = 1280;
constexpr uint32_t kDefaultHeight = 720;
// XviD's bitstream reader fetches whole words beyond the last byte it uses.
constexpr size_t kBitstreamPadding = 16;

// Startup initialises XviD too; a decoder made without it (tests, tools) must not depend on that.
void InitXvidOnce() {
    static std::once_flag once;
    std::call_once(once, [] { InitialiseMpeg4Decoder(); });
}

class XvidDecoder final : public VideoDecoder {
public:
    explicit XvidDecoder(size_t pictureBytes) : picture_(pictureBytes, 0) {}
    ~XvidDecoder() override;

    bool Create();
    DecodeStatus Decode(const uint8_t *data, size_t length, PictureSink &sink) override;
    void Flush() override;
    // Destroyed while the view is off and made again at the next configuration; paced by its
    // own schedule.
    const DecodeRules &Rules() const override { return kMpeg4Rules; }

private:
    void Destroy();
    // Whether a picture of the last VOL's size fits the buffer as XviD writes it: Y with stride w,
    // then U and V with stride w / 2 and rows rounded up.
    bool PictureFits() const;

    void *handle_ = nullptr;
    std::vector<uint8_t> picture_;
    std::vector<uint8_t> bitstream_; // the frame followed by zero padding
    int32_t volWidth_ = 0;
    int32_t volHeight_ = 0;
};

XvidDecoder::~XvidDecoder() {
    Destroy();
}

void XvidDecoder::Destroy() {
    if (handle_ != nullptr) {
        xvid_decore(handle_, XVID_DEC_DESTROY, nullptr, nullptr);
        handle_ = nullptr;
    }
}

bool XvidDecoder::Create() {
    InitXvidOnce();
    xvid_dec_create_t create{};
    create.version = kXvidVersion;
    create.width = 0; // taken from the stream
    create.height = 0;
    if (xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr) < 0 || create.handle == nullptr) {
        return false;
    }
    handle_ = create.handle;
    return true;
}

bool XvidDecoder::PictureFits() const {
    if (volWidth_ <= 0 || volHeight_ <= 0) {
        return false;
    }
    const auto w = static_cast<size_t>(volWidth_);
    const auto h = static_cast<size_t>(volHeight_);
    return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2) <= picture_.size();
}

// A new instance forgets the references and the VOL: decoding resumes at the next configuration
// header.
void XvidDecoder::Flush() {
    Destroy();
    volWidth_ = 0;
    volHeight_ = 0;
    if (!Create()) {
        DebugOutput("mpeg4: decoder not re-created\n");
    }
}

DecodeStatus XvidDecoder::Decode(const uint8_t *data, size_t length, PictureSink &sink) {
    if (handle_ == nullptr) {
        return DecodeStatus::Broken;
    }
    if (data == nullptr || length == 0 || length > INT_MAX) {
        return DecodeStatus::NoPicture;
    }
    if (bitstream_.size() < length + kBitstreamPadding) {
        try {
            bitstream_.resize(length + kBitstreamPadding);
        } catch (const std::bad_alloc &) {
            return DecodeStatus::NoPicture;
        }
    }
    std::memcpy(bitstream_.data(), data, length);
    std::memset(bitstream_.data() + length, 0, kBitstreamPadding);

    // A VOL header ends XviD's call; a VOP behind it in the same frame needs a call of its own.
    size_t offset = 0;
    while (offset < length) {
        const bool fits = PictureFits();
        xvid_dec_frame_t frame{};
        frame.version = kXvidVersion;
        frame.general = 0;
        frame.bitstream = bitstream_.data() + offset;
        frame.length = static_cast<int>(length - offset);
        // Without room for the picture XviD still decodes, to keep its references, but writes
        // nothing.
        frame.output.csp = fits ? XVID_CSP_I420 : XVID_CSP_NULL;
        frame.output.plane[0] = fits ? picture_.data() : nullptr;
        frame.output.stride[0] = fits ? volWidth_ : 0;
        xvid_dec_stats_t stats{};
        stats.version = kXvidVersion;
        const int used = xvid_decore(handle_, XVID_DEC_DECODE, &frame, &stats);
        if (used == XVID_ERR_MEMORY) {
            DebugOutput("mpeg4: decoder out of memory\n");
            return DecodeStatus::Broken;
        }
        if (used < 0) {
            DebugOutput("mpeg4: frame not decoded (%d)\n", used);
            return DecodeStatus::NoPicture;
        }
        if (stats.type == XVID_TYPE_VOL) {
            volWidth_ = stats.data.vol.width;
            volHeight_ = stats.data.vol.height;
            if (!PictureFits()) {
                DebugOutput("mpeg4: a %d x %d picture does not fit the %zu-byte buffer\n",
                            volWidth_, volHeight_, picture_.size());
            }
            if (used == 0) {
                break;
            }
            offset += static_cast<size_t>(used);
            continue;
        }
        if ((stats.type != XVID_TYPE_IVOP && stats.type != XVID_TYPE_PVOP) || !fits) {
            return DecodeStatus::NoPicture;
        }
        const size_t lumaSize = static_cast<size_t>(volWidth_) * static_cast<size_t>(volHeight_);
        const uint8_t *y = picture_.data();
        const uint8_t *u = y + lumaSize;
        const uint8_t *v =
            u + static_cast<size_t>(volWidth_ / 2) * static_cast<size_t>(volHeight_ / 2);
        const Picture picture{y, u, v, volWidth_, volHeight_, volWidth_, volWidth_ / 2};
        sink.OnPicture(picture);
        return DecodeStatus::Ok;
    }
    return DecodeStatus::NoPicture;
}

} // namespace

// XviD's process-wide initialisation (API 1.1.3, automatic processor detection).
void InitialiseMpeg4Decoder() {
    xvid_gbl_init_t init{};
    init.version = kXvidVersion;
    init.cpu_flags = 0;
    init.debug = 0;
    xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
}

bool Mpeg4DecoderAvailable() { return true; }

std::unique_ptr<VideoDecoder> CreateMpeg4Decoder(uint32_t streamWidth, uint32_t streamHeight) {
    if (streamWidth == 0 || streamHeight == 0) {
        streamWidth = kDefaultWidth;
        streamHeight = kDefaultHeight;
    }
    std::unique_ptr<XvidDecoder> decoder;
    try {
        decoder =
            std::make_unique<XvidDecoder>(static_cast<size_t>(streamWidth) * streamHeight * 2);
    } catch (const std::bad_alloc &) {
        DebugOutput("mpeg4: no memory for a %u x %u picture buffer\n", streamWidth, streamHeight);
        return nullptr;
    }
    if (!decoder->Create()) {
        DebugOutput("mpeg4: decoder not created\n");
        return nullptr;
    }
    return decoder;
}

} // namespace vlnet
