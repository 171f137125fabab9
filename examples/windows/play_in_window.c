/* A Windows host of VLNetClientPlugins.dll, in C, built against its import library: plays a
 * record file in a window of its own and, given a camera's address, also watches the camera
 * with its notifications sent to that window as window messages (no callback), which it prints
 * as they arrive. It keeps the last picture up for a moment after the end of the file.
 *   play_in_window FILE [ADDRESS [USER PASSWORD]]
 * Exit 0 when the file played to its end with pictures and, with an address, the camera's
 * "playing" notification arrived as a message. */
#include <windows.h>

#include <vlnet.h>

#include <stdio.h>
#include <string.h>

#define NOTIFY_MESSAGE (WM_APP + 1)

static int playing = 0; /* the camera's VLNET_LINK_RUNNING came */

static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                        LPARAM lParam) {
    if (message == NOTIFY_MESSAGE) {
        printf("message: code %d value %d\n", (int)wParam, (int)lParam);
        fflush(stdout);
        if ((int)wParam == VLNET_NOTIFY_LINK && (int)lParam == VLNET_LINK_RUNNING) {
            playing = 1;
        }
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

/* Handles the window's messages for about `ms` milliseconds, or until `done` turns non-zero. */
static void Pump(DWORD ms, const volatile int *done) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < ms && (done == NULL || !*done)) {
        MSG message;
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        Sleep(10);
    }
}

int main(int argc, char **argv) {
    if (argc != 2 && argc != 3 && argc != 5) {
        fprintf(stderr, "usage: play_in_window FILE [ADDRESS [USER PASSWORD]]\n");
        return 2;
    }
    WNDCLASSA windowClass;
    memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.hbrBackground = (HBRUSH)GetStockObject(BLACK_BRUSH);
    windowClass.lpszClassName = "PlayInWindow";
    RegisterClassA(&windowClass);
    RECT frame = {0, 0, 320, 240};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    HWND window = CreateWindowA("PlayInWindow", "play_in_window", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                0, 0, frame.right - frame.left, frame.bottom - frame.top, NULL,
                                NULL, windowClass.hInstance, NULL);
    if (window == NULL) {
        fprintf(stderr, "no window\n");
        return 1;
    }
    /* A window handle is a 32-bit value, also in 64-bit programs. */
    const VLNET_WND handle = (VLNET_WND)(UINT_PTR)window;
    if (!VLNET_Startup(0, 0, NULL, 0)) {
        fprintf(stderr, "VLNET_Startup failed\n");
        return 1;
    }
    VLNET_HANDLE camera = NULL;
    if (argc >= 3) {
        ClientParams params;
        memset(&params, 0, sizeof params);
        params.transport = VLNET_TRANSPORT_RTSP_TCP;
        params.notifyWnd = handle;
        params.notifyMsg = NOTIFY_MESSAGE;
        strncpy(params.address, argv[2], sizeof params.address - 1);
        if (argc == 5) {
            strncpy(params.userName, argv[3], sizeof params.userName - 1);
            strncpy(params.password, argv[4], sizeof params.password - 1);
        }
        camera = VLNET_ClientStart(&params);
    }
    VLNET_HANDLE file = VLNET_OpenFile(argv[1], handle, 0);
    if (file == NULL) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        VLNET_Cleanup();
        return 1;
    }
    const uint32_t length = VLNET_ReplayTotalTime(file);
    int ended = 0;
    for (int i = 0; i < 300 && !ended; ++i) { /* at most 30 s */
        Pump(100, NULL);
        ended = VLNET_ReplayCurTime(file) >= length;
    }
    Pump(500, NULL); /* the last second's pictures */
    VLNET_CLIENT_STATS stats;
    memset(&stats, 0, sizeof stats);
    stats.size = sizeof stats;
    VLNET_GetClientStats(file, &stats);
    /* Where the pictures are on the screen, for a test that reads them back meanwhile. */
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    printf("%s: %u s, %llu pictures shown%s; the last stays up 3 s at %ld,%ld\n", argv[1],
           (unsigned)length, (unsigned long long)stats.picturesShown,
           ended ? "" : ", end not reached", (long)origin.x, (long)origin.y);
    fflush(stdout);
    Pump(3000, NULL);
    if (camera != NULL) {
        Pump(10000, &playing);
    }
    VLNET_CloseFile(file);
    if (camera != NULL) {
        VLNET_ClientStop(camera);
        printf("camera: %s\n", playing ? "playing notified by message" : "no playing message");
    }
    VLNET_Cleanup();
    DestroyWindow(window);
    return ended && stats.picturesShown > 0 && (camera == NULL || playing) ? 0 : 1;
}
