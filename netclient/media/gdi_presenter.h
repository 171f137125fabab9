// GdiPresenter: shows a client's pictures in a Windows window. Each picture is converted and
// scaled by libswscale to the window's client size, asked with every picture, into a 32-bit
// top-down DIB section selected into a memory DC; the layer is drawn on that DC and the whole
// image goes to the window in one BitBlt. The presenter keeps the last picture so that Refresh
// can show it again at the window's current size. Only window functions that send no message
// are used, so a host whose GUI thread waits for the library cannot block a picture.
//
// Threads: the decode thread calls ShowPicture; host threads call Refresh, SetWindow and
// SetEnhanceMode. `lock` guards everything below it. The host's layer (the draw callback, given
// the memory DC's HDC) runs with no lock held, so that it may call any export: while it runs the
// image is the drawing thread's (layer_gate.h) and the other threads do not touch it: a Refresh
// waits for the layer to be drawn (and returns 0 when asked from the layer itself), a picture
// shown meanwhile is kept and shown by the drawing thread once its layer is done.
#pragma once

#include "media/kept_picture.h"
#include "media/layer_gate.h"
#include "media/picture_scaler.h"
#include "media/presenter.h"

#include <windows.h>

#include <cstdint>
#include <mutex>

namespace vlnet {

// A 32-bit top-down DIB section selected into a memory DC: bytes blue, green, red, unused.
class GdiImage {
public:
    GdiImage() = default;
    ~GdiImage() { Drop(); }
    GdiImage(const GdiImage &) = delete;
    GdiImage &operator=(const GdiImage &) = delete;

    // A new image of the size; false (and no image) when GDI has no room for it.
    bool Make(int width, int height);
    void Drop();
    HDC Dc() const { return dc_; }
    uint8_t *Bits() const { return bits_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int Stride() const { return width_ * 4; }

private:
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr; // the DC's own bitmap, selected back before the DC goes
    uint8_t *bits_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

class GdiPresenter final : public VideoPresenter {
public:
    explicit GdiPresenter(ViewState *view);
    ~GdiPresenter() override;
    GdiPresenter(const GdiPresenter &) = delete;
    GdiPresenter &operator=(const GdiPresenter &) = delete;

    int32_t ShowPicture(VLNET_WND window, const Picture &picture) override;
    int32_t Refresh() override;
    void SetWindow(VLNET_WND window) override;
    void SetEnhanceMode(uint8_t mode) override;

private:
    using Held = std::unique_lock<std::mutex>;

    // The image and scaler for the kept picture in a window of the size; false when GDI or the
    // scaler cannot serve it.
    bool EnsureImage(SIZE size);
    // Converts the kept picture, draws the layer and puts the image into the window; 1 when it
    // reached the window.
    int32_t Present(Held &held, uint32_t target);
    void DrawLayer(Held &held);
    // Shows the pictures that came while this thread drew a layer.
    void ShowPending(Held &held);

    ViewState *view;
    std::mutex lock;
    LayerGate gate;

    uint32_t window = 0; // the window pictures go to
    GdiImage image;      // the window's client size
    PictureScaler scaler;
    int scalerFromWidth = 0; // the picture size and window size the scaler was made for
    int scalerFromHeight = 0;
    int scalerToWidth = 0;
    int scalerToHeight = 0;
    KeptPicture kept;
};

} // namespace vlnet
