// The RGB presentation path's cost per picture (1080p into a 1280 x 720 window unless told
// otherwise), against the bare colour conversion and scaling (libswscale into memory) of the same
// picture measured in the same run. Needs an X server: run it through xvfb-run when there is no
// display.
//   presenter_bench [PICTURE_WxH WINDOW_WxH]
#include "core/client_context.h"
#include "media/x11_presenter.h"

#include <xcb/xcb.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// These are defaults rather than constants because main overwrites them when both sizes are given.
int kWidth = 1920, kHeight = 1080, kWindowWidth = 1280, kWindowHeight = 720;
constexpr int kPictures = 200;

// Counts only the calling thread's processor time, so work done by the X server or by other
// threads is left out. A reading of 2 s and 500000000 ns gives 2500 ms.
double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char **argv) {
    // Both arguments must yield two numbers each. With any other argument count the default sizes
    // stay in force.
    if (argc == 3 && (std::sscanf(argv[1], "%dx%d", &kWidth, &kHeight) != 2 ||
                      std::sscanf(argv[2], "%dx%d", &kWindowWidth, &kWindowHeight) != 2)) {
        std::fprintf(stderr, "usage: presenter_bench [PICTURE_WxH WINDOW_WxH]\n");
        return 2;
    }
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    // xcb_connect returns a connection object even when it fails, so the error has to be asked for
    // rather than tested as null.
    if (xcb_connection_has_error(connection) != 0) {
        std::fprintf(stderr, "presenter_bench: no X display (run it under xvfb-run)\n");
        return 1;
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, kWindowWidth,
                      kWindowHeight, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0,
                      nullptr);
    xcb_map_window(connection, window);
    // The focus reply is not wanted for itself. It arrives only once the server has handled the
    // create and map requests sent before it, so the window exists before anything draws to it.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));

    // A picture with some texture, so the scaler does real work.
    std::vector<uint8_t> y(kWidth * kHeight), u(kWidth * kHeight / 4), v(kWidth * kHeight / 4);
    for (size_t i = 0; i < y.size(); ++i) {
        // The row term shifts the pattern from line to line: at width 1920, row 1 starts at 13440
        // + 3, which is 131 in eight bits.
        y[i] = static_cast<uint8_t>((i * 7 + i / kWidth * 3) & 0xFF);
    }
    for (size_t i = 0; i < u.size(); ++i) {
        u[i] = static_cast<uint8_t>(i * 5);
        v[i] = static_cast<uint8_t>(255 - i * 3);
    }
    // The picture only points into the three vectors, so they must outlive it. Chroma rows are
    // half as long as luma rows.
    const vlnet::Picture picture{y.data(), u.data(), v.data(), kWidth, kHeight, kWidth, kWidth / 2};

    vlnet::ClientContext client;
    client.view.videoWnd = window;
    client.view.enhanceMode = 1; // the RGB path
    vlnet::X11Presenter presenter(&client.view);
    presenter.ShowPicture(window, picture); // surfaces made once, outside the timing
    auto start = Clock::now();
    const double cpuStart = ThreadCpuMs();
    for (int i = 0; i < kPictures; ++i) {
        presenter.ShowPicture(window, picture);
    }
    const double presentMs =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kPictures;
    const double presentCpuMs = (ThreadCpuMs() - cpuStart) / kPictures;

    // The baseline takes the same planes to the window's size at four bytes a pixel. Its context
    // is made before the clock restarts, as the presenter's surfaces were.
    SwsContext *scaler =
        sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, kWindowWidth, kWindowHeight,
                       AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
    std::vector<uint8_t> out(static_cast<size_t>(kWindowWidth) * kWindowHeight * 4);
    const uint8_t *planes[4] = {y.data(), u.data(), v.data(), nullptr};
    const int strides[4] = {kWidth, kWidth / 2, kWidth / 2, 0};
    uint8_t *outPlanes[4] = {out.data(), nullptr, nullptr, nullptr};
    const int outStrides[4] = {kWindowWidth * 4, 0, 0, 0};
    start = Clock::now();
    for (int i = 0; i < kPictures; ++i) {
        sws_scale(scaler, planes, strides, 0, kHeight, outPlanes, outStrides);
    }
    const double scaleMs =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kPictures;
    sws_freeContext(scaler);

    // The ratio compares wall times: 3 ms to present against 2 ms to convert prints 1.50.
    std::printf("presenter %dx%d -> %dx%d RGB: %.2f ms a picture (%.2f ms of its own CPU); "
                "conversion alone %.2f ms; ratio %.2f\n",
                kWidth, kHeight, kWindowWidth, kWindowHeight, presentMs, presentCpuMs, scaleMs,
                presentMs / scaleMs);
    xcb_disconnect(connection);
    return 0;
}
