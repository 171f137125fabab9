#include "x11_presenter.h"

#include "media/shrink.h"
#include "platform/debug_output.h"
#include "platform/shared_field.h"

#include <cairo-xcb.h>
#include <cairo.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xv.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace vlnet {
namespace {

constexpr uint32_t kYv12 = 0x32315659; // 'Y' 'V' '1' '2'

template <typename Reply> struct Freed {
    Reply *reply;
    ~Freed() { std::free(reply); }
    Reply *operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

bool Check(xcb_connection_t *c, xcb_void_cookie_t cookie) {
    xcb_generic_error_t *error = xcb_request_check(c, cookie);
    if (error != nullptr) {
        std::free(error);
        return false;
    }
    return true;
}

// The first adaptor port that takes YV12 images and can be grabbed.
uint32_t FindYv12Port(xcb_connection_t *c, xcb_window_t root) {
    const Freed<xcb_xv_query_adaptors_reply_t> adaptors{
        xcb_xv_query_adaptors_reply(c, xcb_xv_query_adaptors(c, root), nullptr)};
    if (!adaptors) {
        return 0;
    }
    for (auto it = xcb_xv_query_adaptors_info_iterator(adaptors.reply); it.rem > 0;
         xcb_xv_adaptor_info_next(&it)) {
        const xcb_xv_adaptor_info_t *info = it.data;
        if ((info->type & XCB_XV_TYPE_IMAGE_MASK) == 0) {
            continue;
        }
        for (uint32_t p = info->base_id; p < info->base_id + info->num_ports; ++p) {
            const Freed<xcb_xv_list_image_formats_reply_t> formats{
                xcb_xv_list_image_formats_reply(c, xcb_xv_list_image_formats(c, p), nullptr)};
            if (!formats) {
                continue;
            }
            const xcb_xv_image_format_info_t *f = xcb_xv_list_image_formats_format(formats.reply);
            const int n = xcb_xv_list_image_formats_format_length(formats.reply);
            for (int k = 0; k < n; ++k) {
                if (f[k].id != kYv12) {
                    continue;
                }
                const Freed<xcb_xv_grab_port_reply_t> grab{xcb_xv_grab_port_reply(
                    c, xcb_xv_grab_port(c, p, XCB_CURRENT_TIME), nullptr)};
                if (grab && grab->result == XCB_GRAB_STATUS_SUCCESS) {
                    return p;
                }
            }
        }
    }
    return 0;
}

const xcb_visualtype_t *FindVisual(xcb_connection_t *c, uint32_t id, uint8_t *depthOut) {
    for (auto screen = xcb_setup_roots_iterator(xcb_get_setup(c)); screen.rem > 0;
         xcb_screen_next(&screen)) {
        for (auto d = xcb_screen_allowed_depths_iterator(screen.data); d.rem > 0;
             xcb_depth_next(&d)) {
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0;
                 xcb_visualtype_next(&v)) {
                if (v.data->visual_id == id) {
                    *depthOut = d.data->depth;
                    return v.data;
                }
            }
        }
    }
    return nullptr;
}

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

} // namespace

X11Presenter::X11Presenter(ViewState *owner) : view(owner) {}

X11Presenter::~X11Presenter() {
    const std::lock_guard<std::mutex> guard(lock);
    ReleaseSurfaces();
    if (connection != nullptr) {
        if (xvPort != 0) {
            xcb_xv_ungrab_port(connection, xvPort, XCB_CURRENT_TIME);
        }
        xcb_disconnect(connection);
    }
}

bool X11Presenter::Connect() {
    if (connection != nullptr && xcb_connection_has_error(connection) == 0) {
        return true;
    }
    if (connection != nullptr) {
        ReleaseSurfaces();
        xcb_disconnect(connection);
    }
    connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        connection = nullptr;
        return false;
    }
    const Freed<xcb_shm_query_version_reply_t> version{
        xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr)};
    shm = static_cast<bool>(version);
    xvPort = 0;
    watched = 0; // a new connection asks for the window's changes anew
    watchedViewable = false;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const Freed<xcb_xv_query_extension_reply_t> xv{
        xcb_xv_query_extension_reply(connection, xcb_xv_query_extension(connection), nullptr)};
    if (xv && screen != nullptr) {
        xvPort = FindYv12Port(connection, screen->root);
    }
    return true;
}

bool X11Presenter::Viewable(uint32_t target, Geometry &geometry) {
    // Both questions go out together: one wait for the server, not two.
    const xcb_get_window_attributes_cookie_t asked = xcb_get_window_attributes(connection, target);
    const xcb_get_geometry_cookie_t measured = xcb_get_geometry(connection, target);
    const Freed<xcb_get_window_attributes_reply_t> attributes{
        xcb_get_window_attributes_reply(connection, asked, nullptr)};
    const Freed<xcb_get_geometry_reply_t> g{xcb_get_geometry_reply(connection, measured, nullptr)};
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
        return false;
    }
    if (!g || g->width == 0 || g->height == 0) {
        return false;
    }
    geometry.width = g->width;
    geometry.height = g->height;
    visual = attributes->visual;
    return true;
}

bool X11Presenter::StillViewable(uint32_t target, Geometry &geometry) {
    // The server tells of the window's changes (its own connection's mask on the window): any
    // of them, or a quarter of a second gone, and the state is asked again. Unmapping one of
    // its parents tells nothing; it is seen at the next asking.
    bool changed = target != watched;
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
        const uint8_t type = event->response_type & 0x7F;
        changed = changed || type == XCB_CONFIGURE_NOTIFY || type == XCB_UNMAP_NOTIFY ||
                  type == XCB_MAP_NOTIFY || type == XCB_DESTROY_NOTIFY ||
                  type == XCB_REPARENT_NOTIFY || type == 0; // 0: an error, e.g. a window gone
        std::free(event);
    }
    const auto now = std::chrono::steady_clock::now();
    if (!changed && watchedViewable && now - watchedAt < std::chrono::milliseconds(250)) {
        geometry = watchedSize;
        return true;
    }
    if (target != watched) {
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, target, XCB_CW_EVENT_MASK, &mask);
        watched = target;
    }
    watchedAt = now;
    watchedViewable = Viewable(target, geometry);
    watchedSize = geometry;
    return watchedViewable;
}

void X11Presenter::ReleaseSurfaces() {
    FinishPut();
    if (scaler != nullptr) {
        sws_freeContext(scaler);
        scaler = nullptr;
    }
    shrink = 1;
    smallCurrent = false;
    if (connection != nullptr && gc != 0) {
        xcb_free_gc(connection, gc);
        gc = 0;
    }
    if (shmSegment != 0 && connection != nullptr) {
        xcb_shm_detach(connection, shmSegment);
    }
    shmSegment = 0;
    if (shmId >= 0) {
        shmdt(image);
        shmId = -1;
    }
    heapImage.reset();
    image = nullptr;
    imageBytes = 0;
    format = Format::None;
    valid = false;
}

bool X11Presenter::AllocateImage(size_t bytes) {
    if (shm) {
        shmId = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (shmId >= 0) {
            void *at = shmat(shmId, nullptr, 0);
            const bool mapped = reinterpret_cast<intptr_t>(at) != -1; // shmat's failure value
            shmSegment = xcb_generate_id(connection);
            const bool attached =
                mapped &&
                Check(connection, xcb_shm_attach_checked(connection, shmSegment,
                                                         static_cast<uint32_t>(shmId), 0));
            shmctl(shmId, IPC_RMID, nullptr); // freed once both sides let go
            if (attached) {
                image = static_cast<uint8_t *>(at);
                imageBytes = bytes;
                return true;
            }
            if (mapped) {
                shmdt(at);
            }
            shmId = -1;
            shmSegment = 0;
        }
        shm = false; // e.g. a remote display: fall back to plain requests from now on
    }
    heapImage = std::make_unique<uint8_t[]>(bytes);
    image = heapImage.get();
    imageBytes = bytes;
    return true;
}

bool X11Presenter::CreateSurfaces(uint32_t target, const Geometry &geometry) {
    ReleaseSurfaces();
    window = target;
    windowSize = geometry;
    Store(view->windowWidth, geometry.width);
    Store(view->windowHeight, geometry.height);
    const xcb_visualtype_t *type = FindVisual(connection, visual, &depth);
    if (type == nullptr) {
        return false;
    }
    gc = xcb_generate_id(connection);
    xcb_create_gc(connection, gc, window, 0, nullptr);

    if (xvPort != 0 && Load(view->enhanceMode) != 1) {
        const Freed<xcb_xv_query_image_attributes_reply_t> layout{
            xcb_xv_query_image_attributes_reply(
                connection,
                xcb_xv_query_image_attributes(connection, xvPort, kYv12,
                                              static_cast<uint16_t>(width),
                                              static_cast<uint16_t>(height)),
                nullptr)};
        if (layout && layout->num_planes == 3 && shm && AllocateImage(layout->data_size)) {
            std::memcpy(yv12Offsets, xcb_xv_query_image_attributes_offsets(layout.reply),
                        sizeof yv12Offsets);
            std::memcpy(yv12Pitches, xcb_xv_query_image_attributes_pitches(layout.reply),
                        sizeof yv12Pitches);
            format = Format::Yv12;
            return true;
        }
        ReleaseSurfaces();
        window = target;
        gc = xcb_generate_id(connection);
        xcb_create_gc(connection, gc, window, 0, nullptr);
    }

    const xcb_format_t *pixmap = FindPixmapFormat(connection, depth);
    const bool lsbFirst = xcb_get_setup(connection)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    const AVPixelFormat scaledFormat =
        (pixmap == nullptr || !lsbFirst) ? AV_PIX_FMT_NONE
                                         : ScalerFormat(pixmap->bits_per_pixel, type->red_mask);
    switch (scaledFormat) {
    case AV_PIX_FMT_BGR0:
        format = Format::Bgrx32;
        break;
    case AV_PIX_FMT_BGR24:
        format = Format::Bgr24;
        break;
    case AV_PIX_FMT_RGB565LE:
        format = Format::Rgb565;
        break;
    case AV_PIX_FMT_RGB555LE:
        format = Format::Rgb555;
        break;
    default:
        format = Format::None; // an unusual screen: pictures are not written
        return true;
    }
    const int pad = pixmap->scanline_pad;
    imageStride = (geometry.width * pixmap->bits_per_pixel + pad - 1) / pad * pad / 8;
    if (!AllocateImage(static_cast<size_t>(imageStride) * static_cast<size_t>(geometry.height))) {
        return false;
    }
    // A window a whole factor smaller takes the block means, converted without scaling; any
    // other size goes through the scaler in one pass.
    shrink = WholeShrinkFactor(width, height, geometry.width, geometry.height);
    smallCurrent = false;
    const int scaledWidth = shrink > 1 ? geometry.width : width;
    const int scaledHeight = shrink > 1 ? geometry.height : height;
    if (shrink > 1) {
        const auto lumaSize = static_cast<size_t>(geometry.width) * geometry.height;
        smallY.resize(lumaSize);
        smallU.resize(lumaSize / 4);
        smallV.resize(lumaSize / 4);
    }
    scaler = sws_getContext(scaledWidth, scaledHeight, AV_PIX_FMT_YUV420P, geometry.width,
                            geometry.height, scaledFormat, SWS_BILINEAR, nullptr, nullptr, nullptr);
    scalerFullRange = false;
    return scaler != nullptr;
}

void X11Presenter::KeepPicture(const Picture &picture) {
    smallCurrent = false;
    lastFullRange = picture.fullRange;
    havePicture = true;
    if (picture.keep) {
        lastKeep = picture.keep; // the decoder's buffers stay ours until the next picture
        lastY = picture.y;
        lastU = picture.u;
        lastV = picture.v;
        lastYStride = picture.yStride;
        lastUvStride = picture.uvStride;
        return;
    }
    lastKeep.reset();
    const auto w = static_cast<size_t>(picture.width);
    const auto h = static_cast<size_t>(picture.height);
    copyY.resize(w * h);
    copyU.resize((w / 2) * (h / 2));
    copyV.resize((w / 2) * (h / 2));
    for (size_t row = 0; row < h; ++row) {
        std::memcpy(copyY.data() + row * w, picture.y + row * static_cast<size_t>(picture.yStride),
                    w);
    }
    for (size_t row = 0; row < h / 2; ++row) {
        const size_t from = row * static_cast<size_t>(picture.uvStride);
        std::memcpy(copyU.data() + row * (w / 2), picture.u + from, w / 2);
        std::memcpy(copyV.data() + row * (w / 2), picture.v + from, w / 2);
    }
    lastY = copyY.data();
    lastU = copyU.data();
    lastV = copyV.data();
    lastYStride = static_cast<int>(w);
    lastUvStride = static_cast<int>(w / 2);
}

void X11Presenter::ShrinkKept() {
    const int w = windowSize.width;
    const int h = windowSize.height;
    ShrinkPlane(lastY, lastYStride, smallY.data(), w, w, h, shrink);
    ShrinkPlane(lastU, lastUvStride, smallU.data(), w / 2, w / 2, h / 2, shrink);
    ShrinkPlane(lastV, lastUvStride, smallV.data(), w / 2, w / 2, h / 2, shrink);
    smallCurrent = true;
}

void X11Presenter::ConvertRgb() {
    const bool flip = Load(view->verticalFlip) != 0;
    int h = height;
    const uint8_t *planes[4] = {lastY, lastU, lastV, nullptr};
    int strides[4] = {lastYStride, lastUvStride, lastUvStride, 0};
    if (shrink > 1) {
        const int w = windowSize.width;
        h = windowSize.height;
        if (!smallCurrent) {
            ShrinkKept();
        }
        planes[0] = smallY.data();
        planes[1] = smallU.data();
        planes[2] = smallV.data();
        strides[0] = w;
        strides[1] = w / 2;
        strides[2] = w / 2;
    }
    const int ch = h / 2;
    if (flip) {
        // Reading every plane from its last row upwards turns the picture upside down.
        planes[0] += static_cast<ptrdiff_t>(strides[0]) * (h - 1);
        planes[1] += static_cast<ptrdiff_t>(strides[1]) * (ch - 1);
        planes[2] += static_cast<ptrdiff_t>(strides[2]) * (ch - 1);
        strides[0] = -strides[0];
        strides[1] = -strides[1];
        strides[2] = -strides[2];
    }
    uint8_t *out[4] = {image, nullptr, nullptr, nullptr};
    const int outStrides[4] = {imageStride, 0, 0, 0};
    if (scalerFullRange != lastFullRange) {
        // Motion JPEG is full range; the coded video formats are limited range.
        const int *bt601 = sws_getCoefficients(SWS_CS_ITU601);
        sws_setColorspaceDetails(scaler, bt601, lastFullRange ? 1 : 0, bt601, 1, 0, 1 << 16,
                                 1 << 16);
        scalerFullRange = lastFullRange;
    }
    sws_scale(scaler, planes, strides, 0, h, out, outStrides);
}

void X11Presenter::CopyYv12() {
    const bool flip = Load(view->verticalFlip) != 0;
    const int cw = width / 2;
    const int ch = height / 2;
    const auto copy = [&](const uint8_t *from, int stride, int w, int h, uint32_t offset,
                          uint32_t pitch) {
        for (int row = 0; row < h; ++row) {
            const int source = flip ? h - 1 - row : row;
            std::memcpy(image + offset + static_cast<size_t>(row) * pitch,
                        from + static_cast<size_t>(source) * static_cast<size_t>(stride),
                        static_cast<size_t>(w));
        }
    };
    copy(lastY, lastYStride, width, height, yv12Offsets[0], yv12Pitches[0]);
    copy(lastV, lastUvStride, cw, ch, yv12Offsets[1], yv12Pitches[1]); // YV12 puts V before U
    copy(lastU, lastUvStride, cw, ch, yv12Offsets[2], yv12Pitches[2]);
}

void X11Presenter::DrawLayer() {
    if (drawCallback == nullptr) {
        return;
    }
    cairo_surface_t *surface = nullptr;
    if (format == Format::Bgrx32 || format == Format::Rgb565) {
        surface = cairo_image_surface_create_for_data(
            image, format == Format::Bgrx32 ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_RGB16_565,
            windowSize.width, windowSize.height, imageStride);
    } else if (format == Format::Yv12) {
        // The port draws the picture itself; the layer goes onto the window after it.
        const xcb_visualtype_t *type = FindVisual(connection, visual, &depth);
        if (type != nullptr) {
            surface = cairo_xcb_surface_create(connection, window,
                                               const_cast<xcb_visualtype_t *>(type),
                                               windowSize.width, windowSize.height);
        }
    }
    if (surface == nullptr) {
        return; // 24- and 15-bit images have no cairo format: the picture goes without a layer
    }
    cairo_t *cr = cairo_create(surface);
    drawCallback(drawHandle, cr, drawUserData);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
}

void X11Presenter::PutImage() {
    const auto w = static_cast<uint16_t>(windowSize.width);
    const auto h = static_cast<uint16_t>(windowSize.height);
    if (format == Format::Yv12) {
        xcb_xv_shm_put_image(connection, xvPort, window, gc, shmSegment, kYv12, 0, 0, 0,
                             static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0, 0,
                             w, h, static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                             0);
    } else if (shmSegment != 0) {
        xcb_shm_put_image(connection, window, gc, w, h, 0, 0, w, h, 0, 0, depth,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, 0, shmSegment, 0);
    } else {
        // Without shared memory: plain requests, as many rows at a time as one may carry.
        const size_t maxBytes = xcb_get_maximum_request_length(connection) * 4 - 64;
        const int rows = std::max(1, static_cast<int>(maxBytes / static_cast<size_t>(imageStride)));
        for (int row = 0; row < h; row += rows) {
            const int n = std::min(rows, h - row);
            xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, w,
                          static_cast<uint16_t>(n), 0, static_cast<int16_t>(row), 0, depth,
                          static_cast<uint32_t>(n * imageStride),
                          image + static_cast<size_t>(row) * static_cast<size_t>(imageStride));
        }
    }
    // The next picture reuses the image, so it must wait until the server has taken this one:
    // a question whose answer comes after the put, asked now and read before the image is
    // written again. By then it has long arrived, and the decode thread does not sleep on it.
    putAnswer = xcb_get_input_focus(connection).sequence;
    putPending = true;
    xcb_flush(connection);
}

void X11Presenter::FinishPut() {
    if (putPending && connection != nullptr) {
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus_cookie_t{putAnswer},
                                            nullptr));
    }
    putPending = false;
}

int32_t X11Presenter::Present() {
    if (format == Format::None) {
        return 0;
    }
    FinishPut();
    if (format == Format::Yv12) {
        CopyYv12();
        PutImage();
        DrawLayer();
        xcb_flush(connection);
        return 1;
    }
    ConvertRgb();
    DrawLayer();
    PutImage();
    return 1;
}

void X11Presenter::PreparePicture(const Picture &picture) {
    const std::lock_guard<std::mutex> guard(lock);
    preparedY = nullptr;
    // Only a picture that shrinks into surfaces made for it, in a window seen viewable; the
    // rest is done when it is shown.
    if (!valid || shrink <= 1 || format == Format::None || format == Format::Yv12 ||
        picture.width != width || picture.height != height || !watchedViewable ||
        picture.y == nullptr) {
        return;
    }
    KeepPicture(picture);
    ShrinkKept();
    preparedY = picture.y;
}

int32_t X11Presenter::ShowPicture(VLNET_WND target, const Picture &picture) {
    const std::lock_guard<std::mutex> guard(lock);
    const bool prepared = preparedY != nullptr && preparedY == picture.y;
    preparedY = nullptr;
    if (target == 0 || picture.width <= 0 || picture.height <= 0) {
        return 0;
    }
    if (!Connect()) {
        return 0;
    }
    Geometry geometry;
    if (!StillViewable(target, geometry)) {
        return 0; // hidden or gone: skip without drawing
    }
    if (!prepared) {
        KeepPicture(picture);
    }
    if (!valid || target != window || picture.width != width || picture.height != height ||
        geometry.width != windowSize.width || geometry.height != windowSize.height) {
        width = picture.width;
        height = picture.height;
        valid = CreateSurfaces(target, geometry);
        if (!valid) {
            return 0;
        }
    }
    return Present();
}

int32_t X11Presenter::Refresh() {
    const std::lock_guard<std::mutex> guard(lock);
    if (connection == nullptr || !havePicture || window == 0) {
        return 0;
    }
    Geometry geometry;
    if (!Viewable(window, geometry)) {
        return 0;
    }
    if (!valid || geometry.width != windowSize.width || geometry.height != windowSize.height) {
        valid = CreateSurfaces(window, geometry); // the kept picture, stretched to the new size
        if (!valid) {
            return 0;
        }
    }
    Present();
    // A host's refresh is rare: it returns once the server has drawn it, so the window shows
    // the picture when the call is over.
    FinishPut();
    return 1;
}

void X11Presenter::SetWindow(VLNET_WND target) {
    const std::lock_guard<std::mutex> guard(lock);
    if (target != window) {
        window = target;
        valid = false;
    }
}

void X11Presenter::SetEnhanceMode(uint8_t mode) {
    const std::lock_guard<std::mutex> guard(lock);
    if (mode != Load(view->enhanceMode)) {
        valid = false;
    }
    Store(view->enhanceMode, mode);
}

} // namespace vlnet
