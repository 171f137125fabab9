// VideoPresenter: puts decoded pictures into the client's window. The decode thread calls
// ShowPicture; host threads call SetWindow, Refresh and SetEnhanceMode. Every implementation
// serialises those calls itself. The backend is chosen in one place (CreatePresenter): this
// platform's window presenter (CreateWindowPresenter: X11 when an X display can be reached, GDI
// on Windows), else the null presenter, which behaves like a real one but shows nothing.
#pragma once

#include "media/video_decoder.h"
#include "pipeline/client_parts.h"
#include "vlnet.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace vlnet {

class VideoPresenter {
public:
    virtual ~VideoPresenter() = default;
    // Shows one picture in the window; 1 when it reached the window.
    virtual int32_t ShowPicture(VLNET_WND window, const Picture &picture) = 0;
    // The picture the next ShowPicture will be given, as soon as it is decoded: work that does
    // not depend on the moment it is shown is done now, while the picture is still in the
    // processor's cache, rather than after the pacing's wait.
    virtual void PreparePicture(const Picture & /*picture*/) {}
    // Shows the last picture again, stretched to the window's current size; the redraw result.
    virtual int32_t Refresh() = 0;
    // Pictures go to another window from the next one on.
    virtual void SetWindow(VLNET_WND window) = 0;
    // A changed enhance mode makes the next picture choose its path anew.
    virtual void SetEnhanceMode(uint8_t mode) = 0;
    // The on-screen layer: called as callback(handle, dc, userData) on each picture before it
    // is shown, dc being the platform's drawing context on it (a cairo_t * on X11, the HDC of
    // the picture's memory DC on Windows), with none of the presenter's locks held, so that it
    // may call any export.
    void SetDrawLayer(VLNET_DrawCallback callback, VLNET_HANDLE handle, void *userData) {
        drawCallback = callback;
        drawHandle = handle;
        drawUserData = userData;
    }

protected:
    VLNET_DrawCallback drawCallback = nullptr; // set before the decode thread starts
    VLNET_HANDLE drawHandle = nullptr;
    void *drawUserData = nullptr;
};

// Takes pictures and shows nothing.
class NullPresenter final : public VideoPresenter {
public:
    int32_t ShowPicture(VLNET_WND window, const Picture &picture) override;
    int32_t Refresh() override { return 0; }
    void SetWindow(VLNET_WND) override {}
    void SetEnhanceMode(uint8_t) override {}
};

// A presenter reads the view's window settings and writes back the window's size.
using PresenterFactory = std::function<std::unique_ptr<VideoPresenter>(ViewState *view)>;

// The presenter for a new display object.
std::unique_ptr<VideoPresenter> CreatePresenter(ViewState *view);
// This platform's presenter of real windows (one definition per platform, chosen by the file the
// build compiles); nullptr when there is no display to show on.
std::unique_ptr<VideoPresenter> CreateWindowPresenter(ViewState *view);
// Replaces the choice (tests and tools observe pictures this way); an empty factory restores it.
void SetPresenterFactory(PresenterFactory factory);

} // namespace vlnet
