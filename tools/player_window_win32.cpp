#include "tools/player_window.h"

#include <windows.h>

namespace {

constexpr char kClassName[] = "VLNetPlayerWindow";
constexpr char kClient[] = "vlnet.client"; // the window's property: the client it shows
constexpr char kClosed[] = "vlnet.closed";

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto client = static_cast<VLNET_HANDLE>(GetPropA(window, kClient));
    switch (message) {
    case WM_CLOSE:
        // Pump reports the window closed; it is destroyed with the PlayerWindow.
        SetPropA(window, kClosed, window);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint{};
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        if (client != nullptr) {
            VLNET_ClientRefreshWnd(client); // the last picture again
        }
        return 0;
    }
    case WM_SIZE:
        if (client != nullptr) {
            VLNET_ClientRefreshWnd(client); // at the new size
        }
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

} // namespace

struct PlayerWindow::State {
    HWND window = nullptr;
};

PlayerWindow::PlayerWindow() : state(std::make_unique<State>()) {}

PlayerWindow::~PlayerWindow() {
    if (state->window != nullptr) {
        RemovePropA(state->window, kClient);
        RemovePropA(state->window, kClosed);
        DestroyWindow(state->window);
    }
}

bool PlayerWindow::Open(const char *title, uint16_t width, uint16_t height) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = kClassName;
    RegisterClassA(&windowClass); // fails harmlessly when a window before registered it
    RECT frame{0, 0, width, height};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    state->window = CreateWindowA(kClassName, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                  CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                                  frame.bottom - frame.top, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
    return state->window != nullptr;
}

void PlayerWindow::Resize(uint32_t width, uint32_t height) {
    RECT frame{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    SetWindowPos(state->window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER);
}

bool PlayerWindow::Pump(VLNET_HANDLE client) {
    SetPropA(state->window, kClient, client);
    MSG message{};
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return GetPropA(state->window, kClosed) == nullptr;
}

uint32_t PlayerWindow::Handle() const {
    // A window handle is a 32-bit value even in 64-bit processes.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(state->window));
}
