#include "x11_window.h"

#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xv.h>

#include <sys/ipc.h>
#include <sys/shm.h>

namespace vlnet {
namespace {

constexpr uint32_t kYv12 = 0x32315659; // 'Y' 'V' '1' '2'

bool Check(xcb_connection_t *c, xcb_void_cookie_t cookie) {
    xcb_generic_error_t *error = xcb_request_check(c, cookie);
    if (error != nullptr) {
        std::free(error);
        return false;
    }
    return true;
}

// Grabs port p when it takes YV12 images.
bool GrabYv12Port(xcb_connection_t *c, uint32_t p) {
    const XcbReply<xcb_xv_list_image_formats_reply_t> formats{
        xcb_xv_list_image_formats_reply(c, xcb_xv_list_image_formats(c, p), nullptr)};
    if (!formats) {
        return false;
    }
    const xcb_xv_image_format_info_t *f = xcb_xv_list_image_formats_format(formats.reply);
    const int n = xcb_xv_list_image_formats_format_length(formats.reply);
    for (int k = 0; k < n; ++k) {
        if (f[k].id != kYv12) {
            continue;
        }
        const XcbReply<xcb_xv_grab_port_reply_t> grab{
            xcb_xv_grab_port_reply(c, xcb_xv_grab_port(c, p, XCB_CURRENT_TIME), nullptr)};
        if (grab && grab->result == XCB_GRAB_STATUS_SUCCESS) {
            return true;
        }
    }
    return false;
}

// The first adaptor port that takes YV12 images and can be grabbed.
uint32_t FindYv12Port(xcb_connection_t *c, xcb_window_t root) {
    const XcbReply<xcb_xv_query_adaptors_reply_t> adaptors{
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
            if (GrabYv12Port(c, p)) {
                return p;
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

} // namespace

X11Window::~X11Window() { Disconnect(); }

void X11Window::Disconnect() {
    if (connection == nullptr) {
        return;
    }
    if (xvPort != 0) {
        xcb_xv_ungrab_port(connection, xvPort, XCB_CURRENT_TIME);
    }
    xcb_disconnect(connection);
    connection = nullptr;
    putPending = false;
}

bool X11Window::Connected() const {
    return connection != nullptr && xcb_connection_has_error(connection) == 0;
}

bool X11Window::Connect() {
    if (Connected()) {
        return true;
    }
    Disconnect();
    connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        connection = nullptr;
        return false;
    }
    const XcbReply<xcb_shm_query_version_reply_t> version{
        xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr)};
    shm = static_cast<bool>(version);
    xvPort = 0;
    watched = 0; // a new connection asks for the window's changes anew
    watchedViewable = false;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const XcbReply<xcb_xv_query_extension_reply_t> xv{
        xcb_xv_query_extension_reply(connection, xcb_xv_query_extension(connection), nullptr)};
    if (xv && screen != nullptr) {
        xvPort = FindYv12Port(connection, screen->root);
    }
    return true;
}

bool X11Window::Viewable(uint32_t target, WindowSize &size) {
    // Both questions go out together: one wait for the server, not two.
    const xcb_get_window_attributes_cookie_t asked = xcb_get_window_attributes(connection, target);
    const xcb_get_geometry_cookie_t measured = xcb_get_geometry(connection, target);
    const XcbReply<xcb_get_window_attributes_reply_t> attributes{
        xcb_get_window_attributes_reply(connection, asked, nullptr)};
    const XcbReply<xcb_get_geometry_reply_t> g{
        xcb_get_geometry_reply(connection, measured, nullptr)};
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
        return false;
    }
    if (!g || g->width == 0 || g->height == 0) {
        return false;
    }
    size.width = g->width;
    size.height = g->height;
    visual = attributes->visual;
    return true;
}

bool X11Window::StillViewable(uint32_t target, WindowSize &size) {
    // The server tells of the window's changes (this connection's mask on the window): any of
    // them, or a quarter of a second gone, and the state is asked again. Unmapping one of its
    // parents tells nothing; it is seen at the next asking.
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
        size = watchedSize;
        return true;
    }
    if (target != watched) {
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, target, XCB_CW_EVENT_MASK, &mask);
        watched = target;
    }
    watchedAt = now;
    watchedViewable = Viewable(target, size);
    watchedSize = size;
    return watchedViewable;
}

bool X11Window::Target(uint32_t target, const WindowSize &size, WindowTarget &out) const {
    out.connection = connection;
    out.window = target;
    out.size = size;
    out.visual = FindVisual(connection, visual, &out.depth);
    return out.visual != nullptr;
}

void X11Window::MarkPut() {
    // The next picture reuses the image, so it must wait until the server has taken this one:
    // a question whose answer comes after the put, asked now and read before the image is
    // written again. By then it has long arrived, and the decode thread does not sleep on it.
    putAnswer = xcb_get_input_focus(connection).sequence;
    putPending = true;
}

void X11Window::FinishPut() {
    if (putPending && connection != nullptr) {
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus_cookie_t{putAnswer},
                                            nullptr));
    }
    putPending = false;
}

ShmImage::~ShmImage() {
    if (segment != 0 && connection != nullptr) {
        xcb_shm_detach(connection, segment);
    }
    if (shmId >= 0) {
        shmdt(data);
    }
}

bool ShmImage::AttachShared(X11Window &window, size_t size) {
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) {
        return false;
    }
    void *at = shmat(id, nullptr, 0);
    const bool mapped = reinterpret_cast<intptr_t>(at) != -1; // shmat's failure value
    const uint32_t seg = xcb_generate_id(window.Connection());
    const bool attached =
        mapped && Check(window.Connection(), xcb_shm_attach_checked(window.Connection(), seg,
                                                                    static_cast<uint32_t>(id), 0));
    shmctl(id, IPC_RMID, nullptr); // freed once both sides let go
    if (!attached) {
        if (mapped) {
            shmdt(at);
        }
        return false;
    }
    shmId = id;
    segment = seg;
    data = static_cast<uint8_t *>(at);
    return true;
}

bool ShmImage::Allocate(X11Window &window, size_t size, bool sharedOnly) {
    connection = window.Connection();
    bytes = size;
    if (window.HasShm()) {
        if (AttachShared(window, size)) {
            return true;
        }
        window.LoseShm(); // e.g. a remote display: plain requests from now on
    }
    if (sharedOnly) {
        bytes = 0;
        return false;
    }
    heap = std::make_unique<uint8_t[]>(size);
    data = heap.get();
    return true;
}

WindowGc::WindowGc(const WindowTarget &target)
    : connection(target.connection), id(xcb_generate_id(target.connection)) {
    xcb_create_gc(connection, id, target.window, 0, nullptr);
}

WindowGc::~WindowGc() { xcb_free_gc(connection, id); }

} // namespace vlnet
