// The Windows presenter against real windows: what reaches the window (range, flip, size, the
// layer), what is not shown, and the presenter's thread rules around the host's layer. Pixels
// are read back from the window's DC.
#include "media/gdi_presenter.h"

#include "media/overlay.h"
#include "pipeline/client_parts.h"
#include "support/layer_probe.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace {

using Rgb = std::array<int, 3>;

// A borderless window whose client area is the whole window, shown; destroyed with the object.
class TestWindow {
public:
    TestWindow(int width, int height) {
        static constexpr char kKind[] = "VlnetPresenterTest";
        [[maybe_unused]] static const ATOM registered = [] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = DefWindowProcA;
            wc.hInstance = GetModuleHandleA(nullptr);
            wc.lpszClassName = kKind;
            return RegisterClassA(&wc);
        }();
        hwnd_ = CreateWindowExA(0, kKind, "", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
        // Not activated: without a window manager, destroying the active window waits for one.
        ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
        Pump();
    }
    ~TestWindow() {
        if (hwnd_ != nullptr) {
            DestroyWindow(hwnd_);
        }
    }
    TestWindow(const TestWindow &) = delete;
    TestWindow &operator=(const TestWindow &) = delete;

    HWND Handle() const { return hwnd_; }
    VLNET_WND Id() const { return static_cast<VLNET_WND>(reinterpret_cast<uintptr_t>(hwnd_)); }
    void Resize(int width, int height) {
        SetWindowPos(hwnd_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        Pump();
    }
    void Hide() {
        ShowWindow(hwnd_, SW_HIDE);
        Pump();
    }
    void Destroy() {
        DestroyWindow(hwnd_);
        hwnd_ = nullptr;
    }
    Rgb Pixel(int x, int y) const {
        HDC dc = GetDC(hwnd_);
        const COLORREF colour = GetPixel(dc, x, y);
        ReleaseDC(hwnd_, dc);
        return {GetRValue(colour), GetGValue(colour), GetBValue(colour)};
    }
    // A grey level, or -1 when the three channels differ by more than the scaler's rounding.
    int Grey(int x, int y) const {
        const Rgb p = Pixel(x, y);
        return std::abs(p[0] - p[1]) <= 2 && std::abs(p[1] - p[2]) <= 2 ? p[1] : -1;
    }

private:
    // Lets the window take its messages (size, show) before it is drawn on.
    static void Pump() {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE) != 0) {
            DispatchMessageA(&msg);
        }
    }

    HWND hwnd_ = nullptr;
};

// A grey picture of luma `level`, no colour.
struct GreyPicture {
    explicit GreyPicture(uint8_t level, bool fullRange = false, int width = 64, int height = 48)
        : y(static_cast<size_t>(width * height), level),
          uv(static_cast<size_t>(width * height / 4), 128),
          picture{y.data(), uv.data(), uv.data(), width, height, width, width / 2} {
        picture.fullRange = fullRange;
    }
    // Another luma in the lower half.
    void SetBottom(uint8_t level) { std::fill(y.begin() + y.size() / 2, y.end(), level); }
    std::vector<uint8_t> y, uv;
    vlnet::Picture picture;
};

TEST(GdiPresenter, PictureFillsTheWindowInItsRange) {
    struct Case {
        uint8_t luma;
        bool fullRange;
        int grey;
    };
    const Case cases[] = {
        {235, false, 255}, {16, false, 0}, {126, false, 128}, {235, true, 235}, {16, true, 16},
    };
    TestWindow window(160, 120);
    vlnet::ViewState view;
    vlnet::GdiPresenter presenter(&view);
    for (const Case &c : cases) {
        const GreyPicture grey(c.luma, c.fullRange);
        ASSERT_EQ(presenter.ShowPicture(window.Id(), grey.picture), 1);
        for (const auto &[x, y] : {std::pair{0, 0}, {80, 60}, {159, 119}}) {
            EXPECT_NEAR(window.Grey(x, y), c.grey, 2)
                << "luma " << int{c.luma} << (c.fullRange ? " full" : " limited") << " at " << x
                << "," << y;
        }
    }
    EXPECT_EQ(view.windowWidth, 160);
    EXPECT_EQ(view.windowHeight, 120);
    // A picture of another size is scaled to the same window.
    const GreyPicture small(235, false, 32, 16);
    ASSERT_EQ(presenter.ShowPicture(window.Id(), small.picture), 1);
    EXPECT_NEAR(window.Grey(159, 119), 255, 2);
    const GreyPicture large(16, false, 320, 240);
    ASSERT_EQ(presenter.ShowPicture(window.Id(), large.picture), 1);
    EXPECT_NEAR(window.Grey(159, 119), 0, 2);
}

TEST(GdiPresenter, FlipTurnsThePictureUpsideDown) {
    TestWindow window(128, 96);
    vlnet::ViewState view;
    vlnet::GdiPresenter presenter(&view);
    GreyPicture halves(235); // white above, black below
    halves.SetBottom(16);
    ASSERT_EQ(presenter.ShowPicture(window.Id(), halves.picture), 1);
    EXPECT_NEAR(window.Grey(64, 10), 255, 2);
    EXPECT_NEAR(window.Grey(64, 85), 0, 2);
    view.verticalFlip = 1;
    ASSERT_EQ(presenter.ShowPicture(window.Id(), halves.picture), 1);
    EXPECT_NEAR(window.Grey(64, 10), 0, 2);
    EXPECT_NEAR(window.Grey(64, 85), 255, 2);
}

// A refresh shows the kept picture again at the window's size now, and in the window set last;
// the view learns each size.
TEST(GdiPresenter, RefreshFollowsAResizeAndAnotherWindow) {
    TestWindow first(100, 80);
    TestWindow second(60, 50);
    vlnet::ViewState view;
    vlnet::GdiPresenter presenter(&view);
    EXPECT_EQ(presenter.Refresh(), 0); // nothing kept yet
    const GreyPicture white(235);
    ASSERT_EQ(presenter.ShowPicture(first.Id(), white.picture), 1);

    first.Resize(200, 150);
    EXPECT_EQ(presenter.Refresh(), 1);
    EXPECT_EQ(view.windowWidth, 200);
    EXPECT_EQ(view.windowHeight, 150);
    EXPECT_NEAR(first.Grey(199, 149), 255, 2); // the corner the first size did not reach

    presenter.SetWindow(second.Id());
    EXPECT_EQ(presenter.Refresh(), 1);
    EXPECT_EQ(view.windowWidth, 60);
    EXPECT_EQ(view.windowHeight, 50);
    EXPECT_NEAR(second.Grey(59, 49), 255, 2);
}

TEST(GdiPresenter, NothingIsShownWithoutAWindowToShowIn) {
    TestWindow window(64, 48);
    vlnet::ViewState view;
    vlnet::GdiPresenter presenter(&view);
    const GreyPicture grey(128);
    EXPECT_EQ(presenter.ShowPicture(0, grey.picture), 0);
    vlnet::Picture empty = grey.picture;
    empty.width = 0;
    EXPECT_EQ(presenter.ShowPicture(window.Id(), empty), 0);
    ASSERT_EQ(presenter.ShowPicture(window.Id(), grey.picture), 1);

    window.Hide();
    EXPECT_EQ(presenter.ShowPicture(window.Id(), grey.picture), 0);
    EXPECT_EQ(presenter.Refresh(), 0);
    window.Destroy();
    EXPECT_EQ(presenter.ShowPicture(window.Id(), grey.picture), 0);
    EXPECT_EQ(presenter.Refresh(), 0);
}

using testsupport::LayerProbe;

TEST(GdiPresenter, LayerDrawsOnThePictureAndMayCallThePresenter) {
    TestWindow window(64, 48);
    vlnet::ViewState view;
    vlnet::GdiPresenter presenter(&view);
    LayerProbe probe;
    probe.presenter = &presenter;
    probe.window = window.Id();
    probe.paint = [](void *dc) { // the layer is given the picture's DC
        const RECT square{10, 10, 30, 30};
        HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
        FillRect(static_cast<HDC>(dc), &square, green);
        DeleteObject(green);
    };
    presenter.SetDrawLayer(&testsupport::CallingLayer, nullptr, &probe);
    const GreyPicture dark(40);
    EXPECT_EQ(presenter.ShowPicture(window.Id(), dark.picture), 1);
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(probe.innerRefresh, 0); // the picture being drawn is the refresh
    EXPECT_EQ(window.Pixel(20, 20), (Rgb{0, 255, 0}));
    EXPECT_NEAR(window.Grey(50, 40), 28, 3); // luma 40, limited range
    EXPECT_EQ(view.enhanceMode, 1);
    EXPECT_EQ(presenter.Refresh(), 1); // from the host: drawn again, layer and all
    EXPECT_EQ(probe.calls, 2);
}

TEST(GdiPresenter, BuiltInLayerFramesRegions) {
    TestWindow window(352, 288);
    vlnet::ViewState view;
    view.videoWnd = window.Id();
    view.showMdRegion = 3;
    view.mdRegions[2] = {0, 0, 352, 288};     // the top-left quarter, alarmed
    view.mdRegions[5] = {352, 288, 704, 576}; // the bottom-right quarter
    view.mdAlarmMask = 1U << 2;
    view.mdAlarmTick[2] = GetTickCount();
    view.recordingMark = 1;
    vlnet::GdiPresenter presenter(&view);
    presenter.SetDrawLayer(&vlnet::DrawOverlay, reinterpret_cast<VLNET_HANDLE>(1), &view);
    const GreyPicture black(16);
    ASSERT_EQ(presenter.ShowPicture(window.Id(), black.picture), 1);
    const Rgb red{255, 0, 0};
    const Rgb white{255, 255, 255};
    EXPECT_EQ(window.Pixel(0, 100), red);   // region 2's left edge
    EXPECT_EQ(window.Pixel(175, 100), red); // its right edge ends at 176
    EXPECT_NE(window.Pixel(177, 100), red);
    EXPECT_EQ(window.Pixel(176, 200), white); // region 5's left edge
    EXPECT_EQ(window.Pixel(300, 287), white); // and its bottom edge
    // "Rec" in red at the top right, on a black picture.
    int redInMark = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 330; x < 352; ++x) {
            redInMark += window.Pixel(x, y) == red ? 1 : 0;
        }
    }
    EXPECT_GT(redInMark, 10);
}

// A picture that comes while a host's refresh draws its layer neither waits for the layer nor
// is lost: the refreshing thread shows it once its layer is done.
TEST(GdiPresenter, PictureDuringAHostsLayerIsShownAfterIt) {
    TestWindow window(64, 48);
    vlnet::ViewState view;
    vlnet::GdiPresenter presenter(&view);
    LayerProbe probe;
    presenter.SetDrawLayer(&testsupport::HoldingLayer, nullptr, &probe);
    const GreyPicture dark(40);
    const GreyPicture bright(200);
    ASSERT_EQ(presenter.ShowPicture(window.Id(), dark.picture), 1);
    testsupport::ShowDuringAHostsLayer(presenter, probe, window.Id(), bright.picture);
    EXPECT_GT(window.Grey(50, 40), 180);
}

} // namespace
