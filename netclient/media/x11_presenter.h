// X11Presenter: shows a client's pictures in an X window through its own XCB connection.
//
// RGB path: libswscale converts the planar picture and scales it to the window size in one pass
// (BT.601, limited or full range as the picture says, vertical flip by negative strides); a
// window a whole factor smaller gets the picture's block means (shrink.h), converted without
// scaling, and those are taken when the picture is prepared, before the pacing's wait. The
// result goes into a shared-memory image in the window's pixel format (32-bit, 24-bit, 16-bit
// 5-6-5 or 15-bit 5-5-5; any other format is not written); the on-screen layer is drawn on it
// with cairo and it is put to the window.
// YV12 path: when the enhance mode is not 1 and the server offers an XVideo port with YV12, the
// picture goes to the port, which scales and converts it; the layer is then drawn on the window.
// Tear-free presentation is the compositor's business on X11, so the vertical-blank setting
// changes nothing here.
//
// Threads: the decode thread calls ShowPicture; host threads call Refresh, SetWindow and
// SetEnhanceMode. `lock` guards everything below it, the connection included; the draw layer
// runs with it held and must not call back into the presenter.
#pragma once

#include "media/presenter.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct SwsContext;
struct xcb_connection_t;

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

private:
    enum class Format { None, Yv12, Bgrx32, Bgr24, Rgb565, Rgb555 };
    struct Geometry {
        int width = 0;
        int height = 0;
    };

    bool Connect();
    // The window's size while it is viewable; false when hidden, unmapped or gone.
    bool Viewable(uint32_t target, Geometry &geometry);
    // The same, asked of the server only when it told of a change or a while has passed.
    bool StillViewable(uint32_t target, Geometry &geometry);
    bool CreateSurfaces(uint32_t target, const Geometry &geometry);
    void ReleaseSurfaces();
    bool AllocateImage(size_t bytes);
    void KeepPicture(const Picture &picture);
    void ShrinkKept();
    int32_t Present();
    void ConvertRgb();
    void CopyYv12();
    void PutImage();
    // Waits for the server to have taken the image the last PutImage sent.
    void FinishPut();
    void DrawLayer();

    ViewState *view;
    std::mutex lock;
    xcb_connection_t *connection = nullptr;
    bool shm = false;
    uint32_t xvPort = 0; // a grabbed XVideo port with YV12, 0 when none

    uint32_t window = 0;
    uint32_t gc = 0;
    uint32_t visual = 0;
    uint8_t depth = 0;
    Geometry windowSize;
    int width = 0; // picture size the surfaces were made for
    int height = 0;
    bool valid = false;
    Format format = Format::None;
    // What was last asked of the window the pictures go to, and when.
    uint32_t watched = 0;
    bool watchedViewable = false;
    Geometry watchedSize;
    std::chrono::steady_clock::time_point watchedAt;

    // The image that goes to the window: shared memory when the server has MIT-SHM.
    uint8_t *image = nullptr;
    size_t imageBytes = 0;
    int imageStride = 0;
    int shmId = -1;
    uint32_t shmSegment = 0;
    std::unique_ptr<uint8_t[]> heapImage;
    unsigned int putAnswer = 0; // the sequence of the question asked after the last put
    bool putPending = false;
    // YV12 image layout from the server
    uint32_t yv12Offsets[3] = {};
    uint32_t yv12Pitches[3] = {};
    SwsContext *scaler = nullptr;
    bool scalerFullRange = false; // the range the scaler reads its input as
    // The whole factor the picture shrinks by to the window (1: the scaler scales), and the
    // shrunk planes the scaler then converts.
    int shrink = 1;
    std::vector<uint8_t> smallY, smallU, smallV;
    bool smallCurrent = false; // the shrunk planes hold the kept picture at `shrink`
    const uint8_t *preparedY = nullptr; // the picture PreparePicture kept (and shrank), if any

    // The last picture, so that Refresh can show it again at another size: the decoder's own
    // buffers while `lastKeep` holds them, else a copy in `copyY`, `copyU`, `copyV`.
    const uint8_t *lastY = nullptr;
    const uint8_t *lastU = nullptr;
    const uint8_t *lastV = nullptr;
    int lastYStride = 0;
    int lastUvStride = 0;
    std::shared_ptr<const void> lastKeep;
    std::vector<uint8_t> copyY, copyU, copyV;
    bool lastFullRange = false;
    bool havePicture = false;
};

} // namespace vlnet
