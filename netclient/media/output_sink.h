// Output sinks: the ways a picture reaches an X window, one class each (XVideo, shared-memory
// RGB, null), behind one interface. The output drivers (output_drivers.h) choose one for each
// window, picture size and enhance mode; the presenter (x11_presenter.h) owns the window and
// the kept picture and calls the sink with its lock held, except for the host's layer, which is
// drawn on the sink's layer surface with no lock held.
#pragma once

#include "media/kept_picture.h"
#include "media/x11_window.h"

#include <cairo.h>

#include <cstdint>

namespace vlnet {

class OutputSink {
public:
    virtual ~OutputSink() = default;
    // Writes the picture into the sink's image; a sink whose picture the server draws itself
    // sends it to the window too.
    virtual void Render(const KeptPicture &picture, bool flip) = 0;
    // A new cairo surface the layer is drawn on after Render (the image, or the window behind
    // the port's picture); nullptr when the sink has none. The caller destroys it.
    virtual cairo_surface_t *CreateLayerSurface() = 0;
    // Sends what Render left for the window.
    virtual void Complete() = 0;
    // False for the null sink: pictures are not shown.
    virtual bool Shows() const { return true; }
    // Work a picture allows as soon as it is decoded, before it is due (the shrink): whether
    // this sink has any, and doing it.
    virtual bool PreparesEarly() const { return false; }
    virtual void Prepare(const KeptPicture & /*picture*/) {}
};

// What the sink is made for.
struct SinkRequest {
    WindowTarget target;
    int pictureWidth = 0;
    int pictureHeight = 0;
    uint8_t enhanceMode = 0;
};

} // namespace vlnet
