/*
 * Converts a picture into an RGB image in client memory and puts that image into the X window.
 * Init fixes the pixel format, the row stride, the image and the scaling path for one picture size
 * and one window size. For each picture, Render fills the image, the layer may then be drawn on
 * the same memory, and Complete sends it. When the window is a whole factor smaller, the planes
 * are shrunk first, possibly ahead of time through Prepare, and the scaler converts colours only.
 */
#include "shm_rgb_sink.h"

#include "media/picture_scaler.h"
#include "media/shrink.h"

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstddef>

namespace vlnet {
namespace {

// The entry found lies in the connection's own setup data: it must not be freed and is valid only
// as long as the connection.
const xcb_format_t *FindPixmapFormat(xcb_connection_t *c, uint8_t depth) {
    const xcb_setup_t *setup = xcb_get_setup(c);
    const xcb_format_t *formats = xcb_setup_pixmap_formats(setup);
    for (int i = 0; i < xcb_setup_pixmap_formats_length(setup); ++i) {
        if (formats[i].depth == depth) {
            return &formats[i];
        }
    }
    return nullptr;
}

// Matches pixel size and red mask to libswscale's byte order. A 32-bit pixel with red mask
// 0xFF0000 holds blue in its lowest byte, which comes first in little-endian memory, hence BGR0.
AVPixelFormat ScalerFormat(int bitsPerPixel, uint32_t redMask) {
    if (bitsPerPixel == 32 && redMask == 0xFF0000) {
        return AV_PIX_FMT_BGR0;
    }
    if (bitsPerPixel == 24 && redMask == 0xFF0000) {
        return AV_PIX_FMT_BGR24;
    }
    if (bitsPerPixel == 16 && redMask == 0xF800) {
        return AV_PIX_FMT_RGB565LE;
    }
    if (bitsPerPixel == 16 && redMask == 0x7C00) {
        return AV_PIX_FMT_RGB555LE;
    }
    return AV_PIX_FMT_NONE;
}

// The window's pixel format as the scaler writes it, and its pixmap layout; AV_PIX_FMT_NONE for
// any other screen.
AVPixelFormat WindowFormat(const WindowTarget &target, const xcb_format_t **pixmap) {
    *pixmap = FindPixmapFormat(target.connection, target.depth);
    // The format names chosen below describe little-endian pixels, so a server with the other byte
    // order is turned down.
    const bool lsbFirst =
        xcb_get_setup(target.connection)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    if (*pixmap == nullptr || !lsbFirst) {
        return AV_PIX_FMT_NONE;
    }
    return ScalerFormat((*pixmap)->bits_per_pixel, target.visual->red_mask);
}

// Holds the window by reference, so the window must outlive the sink. Init must have succeeded
// before the other calls, which use the image and the scaler unchecked.
class ShmRgbSink final : public OutputSink {
public:
    ShmRgbSink(X11Window &owner, const SinkRequest &request)
        : window(owner), target(request.target), gc(request.target),
          width(request.pictureWidth), height(request.pictureHeight) {}
    ~ShmRgbSink() override = default;
    ShmRgbSink(const ShmRgbSink &) = delete;
    ShmRgbSink &operator=(const ShmRgbSink &) = delete;

    bool Init();
    void Render(const KeptPicture &picture, bool flip) override;
    cairo_surface_t *CreateLayerSurface() override;
    void Complete() override;
    bool PreparesEarly() const override { return shrink > 1; }
    // Valid only when PreparesEarly is true: with a factor of 1 the small planes were not
    // allocated.
    void Prepare(const KeptPicture &picture) override { Shrink(picture); }

private:
    void Shrink(const KeptPicture &picture);
    void PutInRows();

    X11Window &window;
    WindowTarget target;
    WindowGc gc;
    int width; // the picture's size
    int height;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    ShmImage image;
    int stride = 0;
    PictureScaler scaler;
    // The whole factor the picture shrinks by to the window (1: the scaler scales), the shrunk
    // planes the scaler then converts, and which kept picture they hold (0: none).
    int shrink = 1;
    std::vector<uint8_t> smallY, smallU, smallV;
    uint64_t shrunkSerial = 0;
};

bool ShmRgbSink::Init() {
    const xcb_format_t *pixmap = nullptr;
    format = WindowFormat(target, &pixmap);
    if (format == AV_PIX_FMT_NONE) {
        return false;
    }
    const int pad = pixmap->scanline_pad;
    const WindowSize size = target.size;
    // Rounds the row up to the server's scanline pad, in bits, then converts to bytes. Three
    // pixels of 24 bits with a pad of 32 give 72 bits, rounded up to 96, so 12 bytes.
    stride = (size.width * pixmap->bits_per_pixel + pad - 1) / pad * pad / 8;
    if (!image.Allocate(window, static_cast<size_t>(stride) * static_cast<size_t>(size.height),
                        /*sharedOnly=*/false)) {
        return false;
    }
    // A window a whole factor smaller takes the block means, converted without scaling; any
    // other size goes through the scaler in one pass.
    shrink = WholeShrinkFactor(width, height, size.width, size.height);
    const int scaledWidth = shrink > 1 ? size.width : width;
    const int scaledHeight = shrink > 1 ? size.height : height;
    if (shrink > 1) {
        // The small planes have the window's size, with a quarter of the luma size for each chroma
        // plane: 320 x 240 takes 76800 bytes and twice 19200.
        const auto lumaSize = static_cast<size_t>(size.width) * size.height;
        smallY.resize(lumaSize);
        smallU.resize(lumaSize / 4);
        smallV.resize(lumaSize / 4);
    }
    return scaler.Make(scaledWidth, scaledHeight, size.width, size.height, format);
}

void ShmRgbSink::Shrink(const KeptPicture &picture) {
    const int w = target.size.width;
    const int h = target.size.height;
    ShrinkPlane(picture.y, picture.yStride, smallY.data(), w, w, h, shrink);
    ShrinkPlane(picture.u, picture.uvStride, smallU.data(), w / 2, w / 2, h / 2, shrink);
    ShrinkPlane(picture.v, picture.uvStride, smallV.data(), w / 2, w / 2, h / 2, shrink);
    // Noted last, once the three planes hold this picture, so that Render can tell whether they
    // are current.
    shrunkSerial = picture.serial;
}

void ShmRgbSink::Render(const KeptPicture &picture, bool flip) {
    // The row count must match the source height the scaler was made for: the picture's own, or
    // the window's once the planes are shrunk.
    int h = height;
    PicturePlanes planes{{picture.y, picture.u, picture.v},
                         {picture.yStride, picture.uvStride, picture.uvStride}};
    if (shrink > 1) {
        const int w = target.size.width;
        h = target.size.height;
        // Skips the work when Prepare has already shrunk this picture, or when the same picture is
        // drawn again.
        if (shrunkSerial != picture.serial) {
            Shrink(picture);
        }
        planes = {{smallY.data(), smallU.data(), smallV.data()}, {w, w / 2, w / 2}};
    }
    scaler.Scale(planes, h, picture.fullRange, flip, image.Data(), stride);
}

cairo_surface_t *ShmRgbSink::CreateLayerSurface() {
    if (format != AV_PIX_FMT_BGR0 && format != AV_PIX_FMT_RGB565LE) {
        return nullptr; // 24- and 15-bit images have no cairo format: the picture goes without
    }
    // The surface borrows the image's memory, so the layer is drawn straight into what Complete
    // sends. It must be destroyed before the sink is.
    return cairo_image_surface_create_for_data(
        image.Data(), format == AV_PIX_FMT_BGR0 ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_RGB16_565,
        target.size.width, target.size.height, stride);
}

void ShmRgbSink::PutInRows() {
    // Without shared memory: plain requests, as many rows at a time as one may carry.
    const auto w = static_cast<uint16_t>(target.size.width);
    const int h = target.size.height;
    // The limit is counted in units of four bytes, and 64 bytes are kept back for the request's
    // own fields. A limit of 65535 units leaves 262076 bytes; at a stride of 2560 that is 102
    // rows, so 480 rows take five requests, the last with 72.
    const size_t maxBytes = xcb_get_maximum_request_length(target.connection) * 4 - 64;
    // At least one row, or the loop below would not advance.
    const int rows = std::max(1, static_cast<int>(maxBytes / static_cast<size_t>(stride)));
    for (int row = 0; row < h; row += rows) {
        const int n = std::min(rows, h - row);
        xcb_put_image(target.connection, XCB_IMAGE_FORMAT_Z_PIXMAP, target.window, gc.Id(), w,
                      static_cast<uint16_t>(n), 0, static_cast<int16_t>(row), 0, target.depth,
                      static_cast<uint32_t>(n * stride),
                      image.Data() + static_cast<size_t>(row) * static_cast<size_t>(stride));
    }
}

void ShmRgbSink::Complete() {
    const auto w = static_cast<uint16_t>(target.size.width);
    const auto h = static_cast<uint16_t>(target.size.height);
    // A segment of 0 means the image is not in shared memory, so its pixels have to travel through
    // the connection.
    if (image.Segment() != 0) {
        xcb_shm_put_image(target.connection, target.window, gc.Id(), w, h, 0, 0, w, h, 0, 0,
                          target.depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, image.Segment(), 0);
    } else {
        PutInRows();
    }
    window.MarkPut();
    // xcb only queues requests; without the flush the picture could stay in the client's buffer
    // until something else sends it.
    xcb_flush(target.connection);
}

} // namespace

// Tests the pixel format alone. Allocating the image or making the scaler can still fail in Init,
// and the null result then lets the next driver be tried.
bool ProbeShmRgbSink(const X11Window & /*window*/, const SinkRequest &request) {
    const xcb_format_t *pixmap = nullptr;
    return WindowFormat(request.target, &pixmap) != AV_PIX_FMT_NONE;
}

std::unique_ptr<OutputSink> CreateShmRgbSink(X11Window &window, const SinkRequest &request) {
    auto sink = std::make_unique<ShmRgbSink>(window, request);
    if (!sink->Init()) {
        return nullptr;
    }
    return sink;
}

} // namespace vlnet
