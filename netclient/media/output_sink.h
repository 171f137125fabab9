// Output sinks: the ways a picture reaches an X window, one class each (XVideo, shared-memory
// RGB, null), behind one interface. The output drivers (output_drivers.h) choose one for each
// window, picture size and enhance mode; the presenter (x11_presenter.h) owns the window and
// the kept picture and calls the sink with its lock held, except for the host's layer, which is
// drawn on the sink's layer surface with no lock held.
#pragma once

#include "media/video_decoder.h"
#include "media/x11_window.h"

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace vlnet {

// The last picture, so that a refresh can show it again at another size: the decoder's own
// buffers while `keep` holds them, else a copy.
struct KeptPicture {
    const uint8_t *y = nullptr;
    const uint8_t *u = nullptr;
    const uint8_t *v = nullptr;
    int width = 0;
    int height = 0;
    int yStride = 0;
    int uvStride = 0;
    bool fullRange = false;
    uint64_t serial = 0; // counts the pictures kept: 0 while none
    std::shared_ptr<const void> keep;
    std::vector<uint8_t> copyY, copyU, copyV;

    void Keep(const Picture &picture);
};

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
