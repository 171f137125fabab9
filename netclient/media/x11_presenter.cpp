#include "x11_presenter.h"

#include "media/output_drivers.h"
#include "platform/shared_field.h"

#include <cairo.h>

#include <cstdlib>

namespace vlnet {

X11Presenter::X11Presenter(ViewState *owner) : view(owner) {}

X11Presenter::~X11Presenter() {
    Held held(lock);
    gate.AwaitIdle(held);
    DropSink();
}

void X11Presenter::DropSink() {
    x11.FinishPut(); // the server may still read the image
    sink.reset();
    valid = false;
}

bool X11Presenter::MakeSink(uint32_t target, const WindowSize &size) {
    DropSink();
    window = target;
    sinkSize = size;
    sinkWidth = kept.width;
    sinkHeight = kept.height;
    Store(view->windowWidth, size.width);
    Store(view->windowHeight, size.height);
    SinkRequest request;
    if (!x11.Target(target, size, request.target)) {
        return false;
    }
    request.pictureWidth = kept.width;
    request.pictureHeight = kept.height;
    request.enhanceMode = Load(view->enhanceMode);
    sink = CreateOutputSink(x11, request, &driver);
    return sink != nullptr;
}

bool X11Presenter::EnsureSink(uint32_t target, const WindowSize &size) {
    if (!valid || target != window || kept.width != sinkWidth || kept.height != sinkHeight ||
        size != sinkSize) {
        valid = MakeSink(target, size);
    }
    return valid;
}

void X11Presenter::DrawLayer(Held &held) {
    if (drawCallback == nullptr) {
        return;
    }
    cairo_surface_t *surface = sink->CreateLayerSurface();
    if (surface == nullptr) {
        return;
    }
    // The host's layer may call any export: it runs unlocked, the sink and the connection
    // staying this thread's until it returns.
    gate.DrawUnlocked(held, [&] {
        cairo_t *cr = cairo_create(surface);
        drawCallback(drawHandle, cr, drawUserData);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        cairo_surface_destroy(surface);
    });
}

int32_t X11Presenter::Present(Held &held) {
    if (!sink->Shows()) {
        return 0;
    }
    x11.FinishPut();
    sink->Render(kept, Load(view->verticalFlip) != 0);
    DrawLayer(held);
    sink->Complete();
    return 1;
}

void X11Presenter::ShowPending(Held &held) {
    for (uint32_t target = 0; gate.TakeDeferred(target);) {
        WindowSize size;
        if (x11.Connected() && x11.StillViewable(target, size) && EnsureSink(target, size)) {
            Present(held);
        }
    }
}

void X11Presenter::PreparePicture(const Picture &picture) {
    const std::lock_guard<std::mutex> guard(lock);
    preparedY = nullptr;
    // Only a picture that shrinks into a sink made for it, in a window seen viewable; the rest
    // is done when it is shown. While another thread draws, the sink is its own.
    if (gate.Drawing() || !valid || !sink->PreparesEarly() || picture.width != sinkWidth ||
        picture.height != sinkHeight || !x11.WatchedViewable() || picture.y == nullptr) {
        return;
    }
    kept.Keep(picture);
    sink->Prepare(kept);
    preparedY = picture.y;
}

int32_t X11Presenter::ShowPicture(VLNET_WND target, const Picture &picture) {
    Held held(lock);
    const bool prepared = preparedY != nullptr && preparedY == picture.y;
    preparedY = nullptr;
    if (target == 0 || picture.width <= 0 || picture.height <= 0) {
        return 0;
    }
    if (gate.Drawing()) {
        // A host's refresh draws its layer: it shows this picture once done.
        if (!prepared) {
            kept.Keep(picture);
        }
        gate.Defer(target);
        return 1;
    }
    if (!x11.Connected()) {
        DropSink(); // made on a connection that is gone
    }
    if (!x11.Connect()) {
        return 0;
    }
    WindowSize size;
    if (!x11.StillViewable(target, size)) {
        return 0; // hidden or gone: skip without drawing
    }
    if (!prepared) {
        kept.Keep(picture);
    }
    if (!EnsureSink(target, size)) {
        return 0;
    }
    return Present(held);
}

int32_t X11Presenter::Refresh() {
    Held held(lock);
    if (!gate.AwaitOthers(held)) {
        return 0; // asked from the layer being drawn: that picture is about to be shown
    }
    if (!x11.Connected() || kept.serial == 0 || window == 0) {
        return 0;
    }
    WindowSize size;
    if (!x11.Viewable(window, size) || !EnsureSink(window, size)) {
        return 0;
    }
    Present(held); // the kept picture, stretched to the window's size
    // A host's refresh is rare: it returns once the server has drawn it, so the window shows
    // the picture when the call is over.
    x11.FinishPut();
    ShowPending(held);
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

const char *X11Presenter::DriverName() {
    const std::lock_guard<std::mutex> guard(lock);
    return driver;
}

std::unique_ptr<VideoPresenter> CreateWindowPresenter(ViewState *view) {
    // Without a display nothing could be shown; the X11 presenter connects on first use.
    const char *display = std::getenv("DISPLAY");
    if (display != nullptr && display[0] != '\0') {
        return std::make_unique<X11Presenter>(view);
    }
    return nullptr;
}

} // namespace vlnet
