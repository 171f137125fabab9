// VideoPresenter: puts decoded pictures into the client's window. The decode thread calls
// ShowPicture; host threads call SetWindow and Refresh. The backend is chosen in one place
// (CreatePresenter): the X11 presenter where a window and a display exist, else the null
// presenter, which behaves like a real one but shows nothing.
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
    // Shows one picture in the window; 1 when it was drawn.
    virtual int32_t ShowPicture(VLNET_WND window, const Picture &picture) = 0;
    // Draws the last picture again (after an expose); the redraw result.
    virtual int32_t Refresh() = 0;
    // Pictures handed to ShowPicture so far.
    uint64_t PicturesShown() const { return shown_.load(std::memory_order_relaxed); }

protected:
    void CountShown() { shown_.fetch_add(1, std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> shown_{0};
};

// Counts and discards pictures.
class NullPresenter final : public VideoPresenter {
public:
    int32_t ShowPicture(VLNET_WND window, const Picture &picture) override;
    int32_t Refresh() override { return 0; }
};

using PresenterFactory = std::function<std::unique_ptr<VideoPresenter>(ClientContext *client)>;

// The presenter for a new display object.
std::unique_ptr<VideoPresenter> CreatePresenter(ClientContext *client);
// Replaces the choice (tests and tools observe pictures this way); an empty factory restores it.
void SetPresenterFactory(PresenterFactory factory);

} // namespace vlnet
