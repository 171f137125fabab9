/*
 * Shows YV12 pictures through an XVideo port that scales them to the window. ProbeXvSink tells
 * whether the window and request allow this sink, and CreateXvSink returns one only once Init has
 * the port's plane layout and a shared image to match. Render then fills that single image and
 * puts it, so the caller must have finished the previous put first. The layer surface draws onto
 * the same window afterwards, and Complete sends those requests off.
 */
#include "xv_sink.h"

#include <cairo-xcb.h>
#include <xcb/xcb.h>
#include <xcb/xv.h>

#include <cstring>

namespace vlnet {
namespace {

constexpr uint32_t kYv12 = 0x32315659; // 'Y' 'V' '1' '2'

class XvSink final : public OutputSink {
public:
    XvSink(X11Window &owner, const SinkRequest &request)
        : window(owner), target(request.target), gc(request.target), port(owner.XvPort()),
          width(request.pictureWidth), height(request.pictureHeight) {}

    // The port's layout of a YV12 image of the picture's size, in shared memory.
    bool Init() {
        xcb_connection_t *c = target.connection;
        const XcbReply<xcb_xv_query_image_attributes_reply_t> layout{
            xcb_xv_query_image_attributes_reply(
                c,
                xcb_xv_query_image_attributes(c, port, kYv12, static_cast<uint16_t>(width),
                                              static_cast<uint16_t>(height)),
                nullptr)};
        // The copies below read three offsets and three pitches, so another plane count is
        // refused. The image must be shared because Render puts it by its segment.
        if (!layout || layout->num_planes != 3 ||
            !image.Allocate(window, layout->data_size, /*sharedOnly=*/true)) {
            return false;
        }
        std::memcpy(offsets, xcb_xv_query_image_attributes_offsets(layout.reply), sizeof offsets);
        std::memcpy(pitches, xcb_xv_query_image_attributes_pitches(layout.reply), sizeof pitches);
        return true;
    }

    void Render(const KeptPicture &picture, bool flip) override {
        const int cw = width / 2;
        const int ch = height / 2;
        CopyPlane(picture.y, picture.yStride, width, height, 0, flip);
        CopyPlane(picture.v, picture.uvStride, cw, ch, 1, flip); // YV12 puts V before U
        CopyPlane(picture.u, picture.uvStride, cw, ch, 2, flip);
        const auto w = static_cast<uint16_t>(target.size.width);
        const auto h = static_cast<uint16_t>(target.size.height);
        const auto pw = static_cast<uint16_t>(width);
        const auto ph = static_cast<uint16_t>(height);
        // The port stretches the whole pw by ph picture to w by h. The last 0 asks for no
        // completion event, which is why MarkPut follows: its question must be queued after the
        // put for the answer to prove the image was read.
        xcb_xv_shm_put_image(target.connection, port, target.window, gc.Id(), image.Segment(),
                             kYv12, 0, 0, 0, pw, ph, 0, 0, w, h, pw, ph, 0);
        window.MarkPut();
        xcb_flush(target.connection);
    }

    cairo_surface_t *CreateLayerSurface() override {
        // The port draws the picture itself; the layer goes onto the window after it.
        return cairo_xcb_surface_create(target.connection, target.window,
                                        const_cast<xcb_visualtype_t *>(target.visual),
                                        target.size.width, target.size.height);
    }

    void Complete() override { xcb_flush(target.connection); }

private:
    void CopyPlane(const uint8_t *from, int stride, int w, int h, int plane, bool flip) {
        uint8_t *to = image.Data() + offsets[plane];
        for (int row = 0; row < h; ++row) {
            // Flipped, a plane of 4 rows fills row 0 from source row 3 and row 3 from source row
            // 0.
            const int source = flip ? h - 1 - row : row;
            // Rows are copied singly since the port's pitch may differ from the picture's stride.
            std::memcpy(to + static_cast<size_t>(row) * pitches[plane],
                        from + static_cast<size_t>(source) * static_cast<size_t>(stride),
                        static_cast<size_t>(w));
        }
    }

    X11Window &window;
    WindowTarget target;
    WindowGc gc;
    uint32_t port;
    int width; // the picture's size
    int height;
    ShmImage image;
    uint32_t offsets[3] = {};
    uint32_t pitches[3] = {};
};

} // namespace

bool ProbeXvSink(const X11Window &window, const SinkRequest &request) {
    return window.XvPort() != 0 && window.HasShm() && request.enhanceMode != 1;
}

std::unique_ptr<OutputSink> CreateXvSink(X11Window &window, const SinkRequest &request) {
    auto sink = std::make_unique<XvSink>(window, request);
    // On failure the sink is destroyed here, which frees its graphics context.
    if (!sink->Init()) {
        return nullptr;
    }
    return sink;
}

} // namespace vlnet
