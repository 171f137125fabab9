#include "notify.h"

#include "client_context.h"
#include "library_state.h"
#include "platform/debug_output.h"
#include "platform/x11_notify.h"

namespace vlnet {
namespace {

void CallBack(VLNET_NotifyCallback callback, const ClientContext *client, int32_t code,
              int32_t value, uint32_t userData) {
    try {
        callback(client->handle, code, value, userData);
    } catch (...) {
        // The host's exception must not unwind through the thread that notified.
        DebugOutput("notification callback threw\n");
    }
}

} // namespace

void Notify(const ClientContext *client, int32_t code, int32_t value) {
    if (client == nullptr) {
        return;
    }
    if (VLNET_NotifyCallback callback = Library().notifyCallback.load()) {
        CallBack(callback, client, code, value, client->notify.userData);
        return;
    }
    if (client->notify.window != 0) {
        if (!PostNotifyMessage(client->notify.window, client->notify.message, code, value)) {
            DebugOutput("notification to window %u failed\n", client->notify.window);
        }
    }
}

void NotifyEndOfFile(const ClientContext *client) {
    if (client == nullptr) {
        return;
    }
    if (VLNET_NotifyCallback callback = Library().notifyCallback.load()) {
        CallBack(callback, client, VLNET_NOTIFY_END_OF_FILE, 0, 0);
    }
}

} // namespace vlnet
