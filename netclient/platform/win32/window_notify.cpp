#include "platform/window_notify.h"

#include <windows.h>

#include <cstdint>

namespace vlnet {

bool PostNotifyMessage(uint32_t window, uint32_t message, int32_t code, int32_t value) {
    // A window handle is a 32-bit value even in 64-bit processes, so the host's number is the
    // handle itself.
    HWND target = reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
    return PostMessageA(target, message, static_cast<WPARAM>(code),
                        static_cast<LPARAM>(value)) != 0;
}

void CloseNotifyConnection() {} // no connection to close

} // namespace vlnet
