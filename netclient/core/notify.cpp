/*
 * Sends an event to the registered callback or, without one, to the client's window; end of file
 * has no window route.
 */
#include "notify.h"

#include "library_state.h"
#include "platform/debug_output.h"
#include "platform/window_notify.h"

namespace vlnet {
namespace {

void CallBack(VLNET_NotifyCallback callback, VLNET_HANDLE handle, int32_t code, int32_t value,
              uint32_t userData) {
    try {
        callback(handle, code, value, userData);
    } catch (...) {
        // The host's exception must not unwind through the thread that notified.
        DebugOutput("notification callback threw\n");
    }
}

} // namespace

void Notify(VLNET_HANDLE handle, const NotifyTarget &target, int32_t code, int32_t value) {
    // Loaded once into a local, so the pointer tested is the pointer called even if another thread
    // replaces it meanwhile.
    if (VLNET_NotifyCallback callback = Library().notifyCallback.load()) {
        CallBack(callback, handle, code, value, target.userData);
        // A callback that threw still counts as delivered: the window gets no message.
        return;
    }
    if (target.window != 0) {
        if (!PostNotifyMessage(target.window, target.message, code, value)) {
            DebugOutput("notification to window %u failed\n", target.window);
        }
    }
}

void NotifyEndOfFile(VLNET_HANDLE handle) {
    if (VLNET_NotifyCallback callback = Library().notifyCallback.load()) {
        CallBack(callback, handle, VLNET_NOTIFY_END_OF_FILE, 0, 0);
    }
}

} // namespace vlnet
