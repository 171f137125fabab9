// Pictures in real X windows under Xvfb (the binary runs through xvfb-run): what a record file
// shows, after resizes and refreshes, upside down, in another window, with the host's own layer
// and with the built-in motion-detection layer.
#include "platform/shared_field.h"
#include "pipeline/av_source.h"
#include "media/av_display.h"
#include "media/shrink.h"
#include "media/x11_presenter.h"
#include "support/layer_probe.h"
#include "support/test_support.h"
#include "tools/media_tools.h"
#include "vlnet.h"

#include <gtest/gtest.h>

#include <cairo.h>

// After gtest: Xlib's None and Bool macros would break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <thread>

namespace {

using testsupport::WaitFor;

namespace vt = vlnet::tools;
using vlnet::Load;
using Image = std::vector<uint8_t>; // 4 bytes a pixel: B, G, R, unused

double Psnr(const Image &a, const Image &b) {
    if (a.size() != b.size() || a.empty()) {
        return 0;
    }
    double error = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3) {
            continue;
        }
        const double d = static_cast<double>(a[i]) - b[i];
        error += d * d;
        ++n;
    }
    return error == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (error / static_cast<double>(n)));
}

Image FlipRows(const Image &image, int width, int height) {
    Image out(image.size());
    const size_t row = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        std::copy_n(image.begin() + static_cast<long>(row * static_cast<size_t>(height - 1 - y)),
                    row, out.begin() + static_cast<long>(row * static_cast<size_t>(y)));
    }
    return out;
}

class DisplayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new testsupport::TempDir;
        const auto run = [](const std::string &command) {
            ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
        };
        run("ffmpeg -y -f lavfi -i testsrc=size=320x240:rate=25 -t 2 -pix_fmt yuv420p -c:v "
            "libx264 -profile:v baseline -g 25 -bsf:v h264_metadata=aud=insert -f h264 " +
            dir->File("v.264"));
        const auto frames = vt::SplitH264AccessUnits(vt::ReadWholeFile(dir->File("v.264")));
        ASSERT_EQ(frames.size(), 50u);
        recording = new std::string(dir->File("v.rec"));
        vt::RecordBuilder builder;
        vt::RecordBuilder::Stream stream;
        stream.width = 320;
        stream.height = 240;
        stream.audioCodec = 0;
        ASSERT_TRUE(builder.Open(*recording, stream));
        for (const auto &frame : frames) {
            builder.AddVideo(frame, vt::IsH264KeyFrame(frame));
        }
        ASSERT_TRUE(builder.Close());
    }
    static void TearDownTestSuite() {
        delete recording;
        delete dir;
    }

    // ffmpeg's decode of frame `index`, scaled to width x height the same way: bilinear in one
    // pass, or for a window a whole factor smaller the area filter in 4:2:0 and then the colour
    // conversion at the window's size.
    static Image Reference(int index, int width, int height) {
        const std::string flags = vlnet::WholeShrinkFactor(320, 240, width, height) > 1
                                      ? "area,format=yuv420p"
                                      : "bilinear";
        const std::string out = dir->File("ref.raw");
        const std::string command =
            "ffmpeg -y -i " + dir->File("v.264") + " -vf 'select=eq(n\\," + std::to_string(index) +
            "),scale=" + std::to_string(width) + ":" + std::to_string(height) +
            ":flags=" + flags + "' -frames:v 1 -pix_fmt bgr0 -f rawvideo " + out + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return vt::ReadWholeFile(out);
    }

    void SetUp() override {
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "needs an X server (run under xvfb-run)";
        setenv("VLNET_AUDIO_DEVICE", "null", 1);
        VLNET_Startup(0, 0, nullptr, 0);
    }
    void TearDown() override {
        VLNET_SetDrawCallback(nullptr);
        if (display == nullptr) {
            return; // SetUp found no X server and said so
        }
        for (Window w : windows) {
            XDestroyWindow(display, w);
        }
        XCloseDisplay(display);
    }

    Window NewWindow(int width, int height) {
        const Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0,
                                             static_cast<unsigned>(width),
                                             static_cast<unsigned>(height), 0, 0, 0);
        XSelectInput(display, w, StructureNotifyMask);
        XMapWindow(display, w);
        XEvent event;
        do {
            XNextEvent(display, &event);
        } while (event.type != MapNotify || event.xmap.window != w);
        windows.push_back(w);
        return w;
    }

    // The window's pixels once `shown` holds of them, or after two seconds the last read: a
    // presenter puts a picture on its own X connection and does not wait for the server to take
    // it, so the server may answer this connection's read before it has drawn.
    Image Grab(Window w, int width, int height, const std::function<bool(const Image &)> &shown) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (;;) {
            Image image = Read(w, width, height);
            if (shown(image) || std::chrono::steady_clock::now() >= deadline) {
                return image;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // The PSNR of the window against `reference`, once it reaches `wanted`.
    double PsnrShown(Window w, int width, int height, const Image &reference, double wanted = 30) {
        return Psnr(Grab(w, width, height,
                         [&](const Image &image) { return Psnr(image, reference) >= wanted; }),
                    reference);
    }

    Image Read(Window w, int width, int height) {
        XSync(display, False);
        XImage *image = XGetImage(display, w, 0, 0, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (image == nullptr) {
            return {};
        }
        Image out(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                uint8_t *o = out.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) +
                                           static_cast<size_t>(x)) * 4;
                o[0] = static_cast<uint8_t>(p);
                o[1] = static_cast<uint8_t>(p >> 8);
                o[2] = static_cast<uint8_t>(p >> 16);
                o[3] = 0;
            }
        }
        XDestroyImage(image);
        return out;
    }

    static uint64_t Pictures(VLNET_HANDLE client) {
        return testsupport::PicturesShown(client);
    }

    Display *display = nullptr;
    std::vector<Window> windows;
    static inline testsupport::TempDir *dir = nullptr;
    static inline std::string *recording = nullptr;
};

TEST_F(DisplayTest, PictureFillsTheWindowAndFollowsResizeFlipAndWindowChange) {
    const Window first = NewWindow(320, 240);
    VLNET_HANDLE client =
        VLNET_OpenFile(recording->c_str(), static_cast<VLNET_WND>(first), 1); // paused
    ASSERT_NE(client, nullptr);
    const auto record = testsupport::RecordOf(client);
    ASSERT_TRUE(WaitFor([&] { return Pictures(client) == 1; }));
    EXPECT_GE(PsnrShown(first, 320, 240, Reference(0, 320, 240)), 30);

    // A larger window: the same picture, stretched, after a refresh.
    XResizeWindow(display, first, 640, 360);
    XSync(display, False);
    EXPECT_EQ(VLNET_ClientRefreshWnd(client), 1);
    EXPECT_GE(PsnrShown(first, 640, 360, Reference(0, 640, 360)), 30);
    EXPECT_EQ(Load(record->view.windowWidth), 640);

    // Upside down: the window's top row is the picture's bottom row.
    VLNET_ClientVerticalFlip(client, 1);
    EXPECT_EQ(VLNET_ClientRefreshWnd(client), 1);
    EXPECT_GE(PsnrShown(first, 640, 360, FlipRows(Reference(0, 640, 360), 640, 360)), 30);
    VLNET_ClientVerticalFlip(client, 0);

    // Another window takes the next picture: half the picture's size, so the block means are
    // shown, upright and upside down.
    const Window second = NewWindow(160, 120);
    EXPECT_EQ(VLNET_ClientSetWnd(client, static_cast<VLNET_WND>(second)), 1);
    VLNET_ReplayStepByStep(client);
    ASSERT_TRUE(WaitFor([&] { return Pictures(client) == 2; }));
    EXPECT_GE(PsnrShown(second, 160, 120, Reference(1, 160, 120)), 30);
    VLNET_ClientVerticalFlip(client, 1);
    EXPECT_EQ(VLNET_ClientRefreshWnd(client), 1);
    EXPECT_GE(PsnrShown(second, 160, 120, FlipRows(Reference(1, 160, 120), 160, 120)), 30);
    VLNET_ClientVerticalFlip(client, 0);
    // The next picture into the same window is shrunk as soon as it is decoded, before it is
    // due: the window shows that picture, not the one before.
    VLNET_ReplayStepByStep(client);
    ASSERT_TRUE(WaitFor([&] { return Pictures(client) == 3; }));
    const Image reference2 = Reference(2, 160, 120);
    const Image third = Grab(second, 160, 120,
                             [&](const Image &image) { return Psnr(image, reference2) >= 30; });
    const double psnrThird = Psnr(third, reference2);
    EXPECT_GE(psnrThird, 30);
    EXPECT_GT(psnrThird, Psnr(third, Reference(1, 160, 120)) + 3);
    // A quarter of it, then a size that is no whole factor (scaled as before).
    for (const auto &[w, h] : {std::pair{80, 60}, std::pair{108, 80}}) {
        XResizeWindow(display, second, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XSync(display, False);
        EXPECT_EQ(VLNET_ClientRefreshWnd(client), 1);
        EXPECT_GE(PsnrShown(second, w, h, Reference(2, w, h)), 30) << w << "x" << h;
    }

    // No refresh without view.
    VLNET_ClientStopView(client);
    EXPECT_EQ(VLNET_ClientRefreshWnd(client), 0);
    EXPECT_EQ(VLNET_CloseFile(client), 1);
}

// Motion JPEG is full range: shown as such, it matches ffmpeg's own picture (read as limited
// range, its contrast would be stretched by a sixth).
TEST_F(DisplayTest, MotionJpegIsShownInFullRange) {
    const std::string images = dir->File("v.mjpeg");
    ASSERT_EQ(std::system(("ffmpeg -y -f lavfi -i testsrc=size=320x240:rate=25 -t 1 -c:v mjpeg "
                           "-pix_fmt yuvj420p -q:v 2 -f mjpeg " + images + " >/dev/null 2>&1")
                              .c_str()),
              0);
    const std::string path = dir->File("mjpeg.rec");
    vt::RecordBuilder builder;
    vt::RecordBuilder::Stream stream;
    stream.videoCodec = VLNET_VIDEO_MJPEG;
    stream.width = 320;
    stream.height = 240;
    stream.audioCodec = 0;
    ASSERT_TRUE(builder.Open(path, stream));
    for (const auto &image : vt::SplitJpegImages(vt::ReadWholeFile(images))) {
        builder.AddVideo(image, true);
    }
    ASSERT_TRUE(builder.Close());
    const Window window = NewWindow(320, 240);
    VLNET_HANDLE client = VLNET_OpenFile(path.c_str(), static_cast<VLNET_WND>(window), 1);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Pictures(client) == 1; }));
    const std::string out = dir->File("mjpeg-ref.raw");
    ASSERT_EQ(std::system(("ffmpeg -y -i " + images + " -frames:v 1 -pix_fmt bgr0 -f rawvideo " +
                           out + " >/dev/null 2>&1")
                              .c_str()),
              0);
    EXPECT_GE(PsnrShown(window, 320, 240, vt::ReadWholeFile(out), 50), 50); // about 39 if read as limited
    EXPECT_EQ(VLNET_CloseFile(client), 1);
}

int32_t VLNET_CALL GreenSquare(VLNET_HANDLE, void *dc, void *) {
    auto *cr = static_cast<cairo_t *>(dc);
    cairo_set_source_rgb(cr, 0, 1, 0);
    cairo_rectangle(cr, 10, 10, 30, 30);
    cairo_fill(cr);
    return 0;
}

// The event channel's way of changing regions while the decode thread draws them.
void SetRegion(vlnet::ClientContext &client, int i, MdRegion region) {
    vlnet::Store(client.view.mdRegions[i].left, region.left);
    vlnet::Store(client.view.mdRegions[i].top, region.top);
    vlnet::Store(client.view.mdRegions[i].right, region.right);
    vlnet::Store(client.view.mdRegions[i].bottom, region.bottom);
}

TEST_F(DisplayTest, HostLayerReplacesTheBuiltInOne) {
    VLNET_SetDrawCallback(&GreenSquare); // before the client starts
    const Window w = NewWindow(352, 288);
    VLNET_HANDLE client = VLNET_OpenFile(recording->c_str(), static_cast<VLNET_WND>(w), 1);
    ASSERT_NE(client, nullptr);
    const auto record = testsupport::RecordOf(client);
    SetRegion(*record, 2, {0, 0, 704, 576});
    vlnet::Store(record->view.showMdRegion, 3u);
    ASSERT_TRUE(WaitFor([&] { return Pictures(client) == 1; }));
    EXPECT_EQ(VLNET_ClientRefreshWnd(client), 1);
    const auto pixel = [&](const Image &image, int x, int y) {
        const uint8_t *p = image.data() + (static_cast<size_t>(y) * 352 + static_cast<size_t>(x)) * 4;
        return std::array<int, 3>{p[2], p[1], p[0]};
    };
    const std::array<int, 3> green{0, 255, 0};
    const Image image =
        Grab(w, 352, 288, [&](const Image &shown) { return pixel(shown, 20, 20) == green; });
    EXPECT_EQ(pixel(image, 20, 20), green);
    EXPECT_NE(pixel(image, 0, 150), (std::array<int, 3>{255, 255, 255})); // no built-in frame
    EXPECT_EQ(VLNET_CloseFile(client), 1);
}

TEST_F(DisplayTest, RegionsAreFramedAndAlarmsExpireAfterThreeSeconds) {
    const Window w = NewWindow(352, 288);
    VLNET_HANDLE client = VLNET_OpenFile(recording->c_str(), static_cast<VLNET_WND>(w), 1);
    ASSERT_NE(client, nullptr);
    const auto record = testsupport::RecordOf(client);
    ASSERT_TRUE(WaitFor([&] { return Pictures(client) == 1; }));

    testsupport::FakeClock clock(50000);
    SetRegion(*record, 2, {0, 0, 352, 288});     // the top-left quarter of the window
    SetRegion(*record, 5, {352, 288, 704, 576}); // the bottom-right quarter
    vlnet::Store(record->view.mdAlarmTick[2], 49000u); // alarmed one second ago
    vlnet::Store(record->view.mdAlarmMask, 1u << 2);
    vlnet::Store(record->view.showMdRegion, 3u);
    const auto pixel = [&](const Image &image, int x, int y) {
        const uint8_t *p = image.data() + (static_cast<size_t>(y) * 352 + static_cast<size_t>(x)) * 4;
        return std::array<int, 3>{p[2], p[1], p[0]};
    };
    const std::array<int, 3> white{255, 255, 255};
    const std::array<int, 3> red{255, 0, 0};

    EXPECT_EQ(VLNET_ClientRefreshWnd(client), 1);
    Image image =
        Grab(w, 352, 288, [&](const Image &shown) { return pixel(shown, 176, 200) == white; });
    EXPECT_EQ(pixel(image, 0, 100), red);     // region 2's left edge, alarmed
    EXPECT_EQ(pixel(image, 175, 100), red);   // its right edge ends at 176
    EXPECT_NE(pixel(image, 177, 100), red);
    EXPECT_EQ(pixel(image, 176, 200), white); // region 5's left edge
    EXPECT_EQ(pixel(image, 300, 287), white); // and its bottom edge

    clock.Advance(2000); // three seconds after the alarm: only the white frame remains
    EXPECT_EQ(VLNET_ClientRefreshWnd(client), 1);
    image = Grab(w, 352, 288, [&](const Image &shown) { return pixel(shown, 0, 100) != red; });
    EXPECT_EQ(pixel(image, 0, 100), white);
    EXPECT_EQ(Load(record->view.mdAlarmMask), 0u);
    EXPECT_EQ(VLNET_CloseFile(client), 1);
}

// A flat grey picture straight to a presenter: luma `level`, no colour.
struct FlatPicture {
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 48;
    explicit FlatPicture(uint8_t level)
        : y(kWidth * kHeight, level), uv(kWidth * kHeight / 4, 128),
          picture{y.data(), uv.data(), uv.data(), kWidth, kHeight, kWidth, kWidth / 2} {}
    std::vector<uint8_t> y, uv;
    vlnet::Picture picture;
};

// The green level the window shows at (50, 40), below any layer.
int GreenAt(const Image &image) { return image[(40 * FlatPicture::kWidth + 50) * 4 + 1]; }

// Whether a window of a flat picture shows a green level above, or below, `level`.
std::function<bool(const Image &)> GreenAbove(int level) {
    return [level](const Image &image) { return GreenAt(image) > level; };
}
std::function<bool(const Image &)> GreenBelow(int level) {
    return [level](const Image &image) { return GreenAt(image) < level; };
}

using testsupport::LayerProbe;

TEST_F(DisplayTest, LayerMayCallThePresenterItIsDrawnFor) {
    const Window w = NewWindow(FlatPicture::kWidth, FlatPicture::kHeight);
    vlnet::ViewState view;
    vlnet::X11Presenter presenter(&view);
    LayerProbe probe;
    probe.presenter = &presenter;
    probe.window = static_cast<VLNET_WND>(w);
    presenter.SetDrawLayer(&testsupport::CallingLayer, nullptr, &probe);
    const FlatPicture dark(40);
    EXPECT_EQ(presenter.ShowPicture(probe.window, dark.picture), 1);
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(probe.innerRefresh, 0); // the picture being drawn is the refresh
    EXPECT_STREQ(presenter.DriverName(), "shm-rgb"); // Xvfb has no XVideo
    EXPECT_LT(GreenAt(Grab(w, FlatPicture::kWidth, FlatPicture::kHeight, GreenBelow(50))), 50);
    // The enhance mode changed from the layer: the next picture gets a new sink, and shows.
    const FlatPicture bright(200);
    EXPECT_EQ(presenter.ShowPicture(probe.window, bright.picture), 1);
    EXPECT_EQ(probe.calls, 2);
    EXPECT_GT(GreenAt(Grab(w, FlatPicture::kWidth, FlatPicture::kHeight, GreenAbove(180))), 180);
}

// A picture that comes while a host's refresh draws its layer neither waits for the layer nor
// is lost: the refreshing thread shows it once its layer is done.
TEST_F(DisplayTest, PictureDuringAHostsLayerIsShownAfterIt) {
    const Window w = NewWindow(FlatPicture::kWidth, FlatPicture::kHeight);
    const auto target = static_cast<VLNET_WND>(w);
    vlnet::ViewState view;
    vlnet::X11Presenter presenter(&view);
    LayerProbe probe;
    presenter.SetDrawLayer(&testsupport::HoldingLayer, nullptr, &probe);
    const FlatPicture dark(40);
    const FlatPicture bright(200);
    ASSERT_EQ(presenter.ShowPicture(target, dark.picture), 1);
    testsupport::ShowDuringAHostsLayer(presenter, probe, target, bright.picture);
    EXPECT_GT(GreenAt(Grab(w, FlatPicture::kWidth, FlatPicture::kHeight, GreenAbove(180))), 180);
}

// The draw callback closes its own client, on the decode thread, with the presenter busy.
std::atomic<int32_t> closedInDraw{-1};
std::atomic<void *> drawUserData{nullptr};
int32_t VLNET_CALL CloseInDraw(VLNET_HANDLE client, void *, void *userData) {
    drawUserData = userData;
    int32_t none = -1;
    closedInDraw.compare_exchange_strong(none, VLNET_CloseFile(client));
    return 0;
}

size_t Entries(const char *folder) {
    size_t count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

TEST_F(DisplayTest, ClientClosedFromItsDrawCallbackIsGone) {
    const Window w = NewWindow(352, 288);
    // A first client drawn and closed by the host: what the process keeps once is there now.
    VLNET_HANDLE warm = VLNET_OpenFile(recording->c_str(), static_cast<VLNET_WND>(w), 1);
    ASSERT_NE(warm, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Pictures(warm) == 1; }));
    ASSERT_EQ(VLNET_CloseFile(warm), 1);
    VLNET_Cleanup();
    VLNET_Startup(0, 0, nullptr, 0);
    const size_t threads = Entries("/proc/self/task");
    const size_t descriptors = Entries("/proc/self/fd");

    VLNET_SetDrawCallback(&CloseInDraw);
    VLNET_HANDLE client = VLNET_OpenFile(recording->c_str(), static_cast<VLNET_WND>(w), 0);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(WaitFor([] { return closedInDraw.load() != -1; }));
    EXPECT_EQ(closedInDraw.load(), 1);
    EXPECT_EQ(drawUserData.load(), static_cast<void *>(client)); // the handle, not a record
    EXPECT_EQ(VLNET_GetClientState(client), VLNET_STATE_NO_CLIENT);

    VLNET_Cleanup(); // returns once the closed client's threads have ended
    EXPECT_EQ(Entries("/proc/self/task"), threads);
    EXPECT_EQ(Entries("/proc/self/fd"), descriptors);
    VLNET_Startup(0, 0, nullptr, 0);
}

} // namespace

// The whole-factor shrink of windows a half, a third or a quarter of the picture.
TEST(Shrink, FactorIsWholeOnBothSidesWithAnEvenWindow) {
    struct Case {
        int pictureWidth, pictureHeight, windowWidth, windowHeight, factor;
    };
    const Case cases[] = {
        {1280, 720, 640, 360, 2},  {1920, 1080, 640, 360, 3}, {2560, 1440, 640, 360, 4},
        {704, 576, 352, 288, 2},   {1280, 720, 1280, 720, 1}, {1280, 720, 642, 360, 1},
        {1280, 720, 640, 362, 1},  {1280, 722, 640, 361, 1},  {1282, 722, 641, 361, 1},
        {3200, 1800, 640, 360, 1}, {1280, 720, 0, 0, 1},      {640, 360, 1280, 720, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vlnet::WholeShrinkFactor(c.pictureWidth, c.pictureHeight, c.windowWidth,
                                           c.windowHeight),
                  c.factor)
            << c.pictureWidth << "x" << c.pictureHeight << " in " << c.windowWidth << "x"
            << c.windowHeight;
    }
}

TEST(Shrink, EverySampleIsItsBlocksRoundedMean) {
    std::mt19937 random(7);
    for (int k = 2; k <= vlnet::kLargestShrinkFactor; ++k) {
        // Odd sizes and strides wider than the rows, as decoders give them; the column count
        // passes the inner chunk of 256.
        const int width = 301;
        const int height = 7;
        const int fromStride = width * k + 13;
        const int toStride = width + 5;
        std::vector<uint8_t> from(static_cast<size_t>(fromStride) * height * k);
        for (auto &sample : from) {
            sample = static_cast<uint8_t>(random() % 4 == 0 ? 255 : random());
        }
        std::vector<uint8_t> to(static_cast<size_t>(toStride) * height, 0xAA);
        vlnet::ShrinkPlane(from.data(), fromStride, to.data(), toStride, width, height, k);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                unsigned sum = 0;
                for (int dy = 0; dy < k; ++dy) {
                    for (int dx = 0; dx < k; ++dx) {
                        sum += from[static_cast<size_t>((y * k + dy) * fromStride + x * k + dx)];
                    }
                }
                const unsigned area = static_cast<unsigned>(k * k);
                ASSERT_EQ(to[static_cast<size_t>(y * toStride + x)], (sum + area / 2) / area)
                    << "k " << k << " at " << x << "," << y;
            }
            // The padding of each row is left alone.
            EXPECT_EQ(to[static_cast<size_t>(y * toStride + width)], 0xAA);
        }
    }
    // Blocks whose mean lies exactly half-way round up, at every level.
    for (int k = 2; k <= vlnet::kLargestShrinkFactor; ++k) {
        const int area = k * k;
        std::vector<uint8_t> from(static_cast<size_t>(area) * 255);
        // Output x is block x: its samples are all v, but one is v + 1 for odd areas' halves.
        const int width = 255;
        const int stride = width * k;
        for (int v = 0; v < 255; ++v) {
            for (int dy = 0; dy < k; ++dy) {
                for (int dx = 0; dx < k; ++dx) {
                    from[static_cast<size_t>(dy * stride + v * k + dx)] =
                        static_cast<uint8_t>(v + ((dy * k + dx) < area / 2 ? 1 : 0));
                }
            }
        }
        std::vector<uint8_t> to(width);
        vlnet::ShrinkPlane(from.data(), stride, to.data(), width, width, 1, k);
        for (int v = 0; v < 255; ++v) {
            const int sum = v * area + area / 2;
            ASSERT_EQ(to[static_cast<size_t>(v)], (sum + area / 2) / area) << "k " << k << " v " << v;
        }
    }
}
