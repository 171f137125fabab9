// LayerGate: the presenters' rule for the layer (the built-in one or the host's draw callback).
// The layer runs with none of the presenter's locks held, so that it may call any export; while
// it runs, the presenter's output (sink, connection, image) is the drawing thread's and the other
// threads leave it alone: a refresh waits for the layer (and, asked from the layer itself,
// returns at once), a picture that comes meanwhile is deferred to the drawing thread, which
// shows it once its layer is done. Every member is guarded by the presenter's lock, which the
// caller holds (`held`).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vlnet {

class LayerGate {
public:
    using Held = std::unique_lock<std::mutex>;

    // A thread draws a layer now.
    bool Drawing() const { return drawing; }
    // Waits until no thread draws a layer.
    void AwaitIdle(Held &held) {
        idle.wait(held, [this] { return !drawing; });
    }
    // Waits until no other thread draws a layer; false when this thread is the one drawing.
    bool AwaitOthers(Held &held) {
        if (drawing && drawer == std::this_thread::get_id()) {
            return false;
        }
        AwaitIdle(held);
        return true;
    }
    // Runs `draw` with `held` released, the output staying this thread's until it returns.
    template <typename Draw> void DrawUnlocked(Held &held, Draw &&draw) {
        drawing = true;
        drawer = std::this_thread::get_id();
        held.unlock();
        draw();
        held.lock();
        drawing = false;
        idle.notify_all();
    }
    // A picture for `target` came while another thread drew: that thread shows it after.
    void Defer(uint32_t target) {
        pending = true;
        pendingTarget = target;
    }
    // The window of the picture deferred since the last call; false when none was.
    bool TakeDeferred(uint32_t &target) {
        if (!pending) {
            return false;
        }
        pending = false;
        target = pendingTarget;
        return true;
    }

private:
    std::condition_variable idle; // `drawing` went false
    bool drawing = false;
    std::thread::id drawer; // the thread drawing while `drawing`
    bool pending = false;   // a picture was deferred to the drawing thread
    uint32_t pendingTarget = 0;
};

} // namespace vlnet
