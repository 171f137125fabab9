// Layers for the presenters' thread-rule tests (X11 and GDI alike): what a layer sees and does,
// a layer that calls its presenter back, one that waits on a chosen thread until released, and
// the case of a picture that comes while a host's refresh draws its layer.
#pragma once

#include "media/presenter.h"
#include "vlnet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace testsupport {

// The presenter calls the layers with no lock of its own held.
struct LayerProbe {
    vlnet::VideoPresenter *presenter = nullptr;
    VLNET_WND window = 0;
    std::function<void(void *dc)> paint; // what CallingLayer draws first, if anything
    std::mutex lock;
    std::condition_variable changed;
    int calls = 0;
    int32_t innerRefresh = -1;
    std::thread::id holdOn; // the layer drawn on this thread waits for `released`
    bool entered = false;
    bool released = false;
    bool left = false; // the held layer returned
};

// From inside the layer: the presenter's own calls return at once.
inline int32_t VLNET_CALL CallingLayer(VLNET_HANDLE, void *dc, void *user) {
    auto *probe = static_cast<LayerProbe *>(user);
    if (probe->paint) {
        probe->paint(dc);
    }
    probe->innerRefresh = probe->presenter->Refresh();
    probe->presenter->SetEnhanceMode(1);
    probe->presenter->SetWindow(probe->window);
    ++probe->calls;
    return 0;
}

// On `holdOn`'s thread the layer waits until the test releases it (at most five seconds).
inline int32_t VLNET_CALL HoldingLayer(VLNET_HANDLE, void *, void *user) {
    auto *probe = static_cast<LayerProbe *>(user);
    std::unique_lock<std::mutex> held(probe->lock);
    ++probe->calls;
    if (std::this_thread::get_id() == probe->holdOn && !probe->released) {
        probe->entered = true;
        probe->changed.notify_all();
        probe->changed.wait_for(held, std::chrono::seconds(5), [&] { return probe->released; });
        probe->left = true;
    }
    return 0;
}

// The presenter draws HoldingLayer and has shown one picture: a host's refresh on another
// thread is held in its layer while `next` is shown from this thread. The picture neither waits
// for the layer nor is lost: the refreshing thread shows it once its layer is done.
inline void ShowDuringAHostsLayer(vlnet::VideoPresenter &presenter, LayerProbe &probe,
                                  VLNET_WND target, const vlnet::Picture &next) {
    std::future<int32_t> refreshed = std::async(std::launch::async, [&] {
        {
            const std::lock_guard<std::mutex> guard(probe.lock);
            probe.holdOn = std::this_thread::get_id();
        }
        return presenter.Refresh();
    });
    {
        std::unique_lock<std::mutex> held(probe.lock);
        const bool entered =
            probe.changed.wait_for(held, std::chrono::seconds(5), [&] { return probe.entered; });
        EXPECT_TRUE(entered) << "the refresh drew no layer";
        if (!entered) {
            probe.released = true; // lets the refresh end before its future is waited for
            return;
        }
    }
    EXPECT_EQ(presenter.ShowPicture(target, next), 1); // the decode thread's part
    {
        const std::lock_guard<std::mutex> guard(probe.lock);
        EXPECT_FALSE(probe.left) << "the picture waited for the host's layer";
        probe.released = true;
    }
    probe.changed.notify_all();
    EXPECT_EQ(refreshed.get(), 1);
    EXPECT_EQ(probe.calls, 3); // the first picture, the refresh, the picture that came during it
}

} // namespace testsupport
