// X11Window: the window side of the X11 presenter: its own XCB connection (MIT-SHM and an
// XVideo port with YV12, looked for once a connection), the state and size of the window the
// pictures go to, and the fence that tells when the server has taken the last image put.
// ShmImage: the image a output sink writes and puts, in shared memory when the server can read
// it there. The output sinks (output_sink.h) draw through both.
//
// Not thread-safe: the presenter calls them with its lock held.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

struct xcb_connection_t;
struct xcb_visualtype_t;

namespace vlnet {

// A reply of XCB's, freed when it goes.
template <typename Reply> struct XcbReply {
    explicit XcbReply(Reply *answer) : reply(answer) {}
    ~XcbReply() { std::free(reply); }
    XcbReply(const XcbReply &) = delete;
    XcbReply &operator=(const XcbReply &) = delete;
    Reply *operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
    Reply *reply;
};

struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize &) const = default;
};

// What a output sink draws into: the window, its visual and size.
struct WindowTarget {
    xcb_connection_t *connection = nullptr;
    uint32_t window = 0;
    const xcb_visualtype_t *visual = nullptr;
    uint8_t depth = 0;
    WindowSize size;
};

class X11Window {
public:
    X11Window() = default;
    ~X11Window();
    X11Window(const X11Window &) = delete;
    X11Window &operator=(const X11Window &) = delete;

    // True while the connection works; a broken one must have its sink dropped before Connect.
    bool Connected() const;
    // Connects (anew after a failure); false when the display cannot be reached.
    bool Connect();
    // The window's size while it is viewable; false when hidden, unmapped or gone.
    bool Viewable(uint32_t target, WindowSize &size);
    // The same, asked of the server only when it told of a change or a while has passed.
    bool StillViewable(uint32_t target, WindowSize &size);
    // Whether the window the pictures go to was last seen viewable.
    bool WatchedViewable() const { return watchedViewable; }
    // The target for a sink in `target` (visual and depth of the last Viewable); false when
    // the visual is not the screen's.
    bool Target(uint32_t target, const WindowSize &size, WindowTarget &out) const;

    xcb_connection_t *Connection() const { return connection; }
    bool HasShm() const { return shm; }
    // Shared memory failed (e.g. a remote display): plain requests from now on.
    void LoseShm() { shm = false; }
    uint32_t XvPort() const { return xvPort; }

    // Marks an image just put: the next FinishPut waits until the server has taken it.
    void MarkPut();
    void FinishPut();

private:
    void Disconnect();

    xcb_connection_t *connection = nullptr;
    bool shm = false;
    uint32_t xvPort = 0; // a grabbed XVideo port with YV12, 0 when none
    uint32_t visual = 0; // the visual of the window last seen viewable
    // What was last asked of the window the pictures go to, and when.
    uint32_t watched = 0;
    bool watchedViewable = false;
    WindowSize watchedSize;
    std::chrono::steady_clock::time_point watchedAt;
    unsigned int putAnswer = 0; // the sequence of the question asked after the last put
    bool putPending = false;
};

// Image memory a sink writes: a shared-memory segment the server attached, or the heap.
class ShmImage {
public:
    ShmImage() = default;
    ~ShmImage();
    ShmImage(const ShmImage &) = delete;
    ShmImage &operator=(const ShmImage &) = delete;

    // bytes of shared memory when the window's server has MIT-SHM (else, or when attaching
    // fails, the heap unless sharedOnly); false when there is no image.
    bool Allocate(X11Window &window, size_t bytes, bool sharedOnly);
    uint8_t *Data() const { return data; }
    size_t Bytes() const { return bytes; }
    uint32_t Segment() const { return segment; } // 0 for a heap image

private:
    bool AttachShared(X11Window &window, size_t size);

    xcb_connection_t *connection = nullptr;
    uint8_t *data = nullptr;
    size_t bytes = 0;
    int shmId = -1;
    uint32_t segment = 0;
    std::unique_ptr<uint8_t[]> heap;
};

// A graphics context on a window, freed with it.
class WindowGc {
public:
    explicit WindowGc(const WindowTarget &target);
    ~WindowGc();
    WindowGc(const WindowGc &) = delete;
    WindowGc &operator=(const WindowGc &) = delete;
    uint32_t Id() const { return id; }

private:
    xcb_connection_t *connection;
    uint32_t id;
};

} // namespace vlnet
