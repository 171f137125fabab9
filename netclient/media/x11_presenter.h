// X11Presenter: shows a client's pictures in an X window. The window side (its own XCB
// connection, the window's state and size) is an X11Window; the picture goes through a picture
// sink that the output drivers (output_drivers.h) choose whenever the window, the picture's size
// or the enhance mode changes: XVideo, shared-memory RGB or null. The presenter keeps the last
// picture so that Refresh can show it again at another size. Tear-free presentation is the
// compositor's business on X11, so the vertical-blank setting changes nothing here.
//
// Threads: the decode thread calls PreparePicture and ShowPicture; host threads call Refresh,
// SetWindow and SetEnhanceMode. `lock` guards everything below it. The host's layer (the draw
// callback) runs with no lock held, so that it may call any export: while it runs the sink and
// the connection are the drawing thread's (layer_gate.h), and the other threads do not touch
// them: a Refresh waits for the layer to be drawn (and returns 0 when asked from the layer
// itself), a picture shown meanwhile is kept and shown by the drawing thread once its layer is
// done.
#pragma once

#include "media/layer_gate.h"
#include "media/output_sink.h"
#include "media/presenter.h"
#include "media/x11_window.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace vlnet {

class X11Presenter final : public VideoPresenter {
public:
    explicit X11Presenter(ViewState *view);
    ~X11Presenter() override;
    X11Presenter(const X11Presenter &) = delete;
    X11Presenter &operator=(const X11Presenter &) = delete;

    int32_t ShowPicture(VLNET_WND window, const Picture &picture) override;
    void PreparePicture(const Picture &picture) override;
    int32_t Refresh() override;
    void SetWindow(VLNET_WND window) override;
    void SetEnhanceMode(uint8_t mode) override;

    // The driver of the sink now in use ("" before the first picture); for tests and tools.
    const char *DriverName();

private:
    using Held = std::unique_lock<std::mutex>;

    // A new sink when anything the current one was made for changed; false when none serves.
    bool EnsureSink(uint32_t target, const WindowSize &size);
    bool MakeSink(uint32_t target, const WindowSize &size);
    void DropSink();
    int32_t Present(Held &held);
    void DrawLayer(Held &held);
    // Shows the pictures that came while this thread drew a layer.
    void ShowPending(Held &held);

    ViewState *view;
    std::mutex lock;
    LayerGate gate;

    X11Window x11;
    std::unique_ptr<OutputSink> sink; // after x11: goes first
    const char *driver = "";
    uint32_t window = 0;   // the window pictures go to
    WindowSize sinkSize;   // the window size the sink was made for
    int sinkWidth = 0;     // the picture size the sink was made for
    int sinkHeight = 0;
    bool valid = false;    // the sink serves the window, the picture and the enhance mode
    const uint8_t *preparedY = nullptr; // the picture PreparePicture kept (and shrank), if any
    KeptPicture kept;
};

} // namespace vlnet
