// VideoPresenter: puts decoded pictures into the client's window. The decode thread calls
// ShowPicture; host threads call SetWindow, Refresh and SetEnhanceMode. Every implementation
// serialises those calls itself. The backend is chosen in one place (CreatePresenter): the X11
// presenter when an X display can be reached, else the null presenter, which behaves like a
// real one but shows nothing.
#pragma once

#include "media/video_decoder.h"
#include "vlnet.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

struct ClientContext;

namespace vlnet {

class VideoPresenter {
public:
    virtual ~VideoPresenter() = default;
    // Shows one picture in the window; 1 when it reached the window.
    virtual int32_t ShowPicture(VLNET_WND window, const Picture &picture) = 0;
    // Shows the last picture again, stretched to the window's current size; the redraw result.
    virtual int32_t Refresh() = 0;
    // Pictures go to another window from the next one on.
    virtual void SetWindow(VLNET_WND window) = 0;
    // A changed enhance mode makes the next picture choose its path anew.
    virtual void SetEnhanceMode(uint8_t mode) = 0;
    // The on-screen layer: called with a cairo_t * on each picture before it is shown.
    void SetDrawLayer(VLNET_DrawCallback callback, void *userData) {
        drawCallback = callback;
        drawUserData = userData;
    }
    // Pictures handed to ShowPicture so far.
    uint64_t PicturesShown() const { return shown_.load(std::memory_order_relaxed); }

protected:
    void CountShown() { shown_.fetch_add(1, std::memory_order_relaxed); }
    VLNET_DrawCallback drawCallback = nullptr; // set before the decode thread starts
    void *drawUserData = nullptr;

private:
    std::atomic<uint64_t> shown_{0};
};

// Counts and discards pictures.
class NullPresenter final : public VideoPresenter {
public:
    int32_t ShowPicture(VLNET_WND window, const Picture &picture) override;
    int32_t Refresh() override { return 0; }
    void SetWindow(VLNET_WND) override {}
    void SetEnhanceMode(uint8_t) override {}
};

using PresenterFactory = std::function<std::unique_ptr<VideoPresenter>(ClientContext *client)>;

// The presenter for a new display object.
std::unique_ptr<VideoPresenter> CreatePresenter(ClientContext *client);
// Replaces the choice (tests and tools observe pictures this way); an empty factory restores it.
void SetPresenterFactory(PresenterFactory factory);

} // namespace vlnet
