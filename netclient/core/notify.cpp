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
        CallBack(callback, client, code, value, client->params.userData);
        return;
    }
    if (client->params.notifyWnd != 0) {
        if (!PostNotifyMessage(client->params.notifyWnd, client->params.notifyMsg, code, value)) {
            DebugOutput("notification to window %u failed\n", client->params.notifyWnd);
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
