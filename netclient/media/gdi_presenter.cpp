#include "gdi_presenter.h"

#include "platform/shared_field.h"

namespace vlnet {
namespace {

HWND WindowOf(uint32_t target) {
    // Window handles are 32-bit values even in 64-bit processes: the host's number is the handle.
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle, never dereferenced here
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(target));
}

// The window's client size while it can be drawn on: a window that exists, is shown, sits in
// no minimised top-level window and has room. Asked for each picture, so a resize is followed
// at once.
bool ClientSize(uint32_t target, SIZE &size) {
    HWND hwnd = WindowOf(target);
    if (IsWindow(hwnd) == 0 || IsWindowVisible(hwnd) == 0 ||
        IsIconic(GetAncestor(hwnd, GA_ROOT)) != 0) {
        return false;
    }
    RECT client{};
    if (GetClientRect(hwnd, &client) == 0) {
        return false;
    }
    size.cx = client.right - client.left;
    size.cy = client.bottom - client.top;
    return size.cx > 0 && size.cy > 0;
}

} // namespace

bool GdiImage::Make(int width, int height) {
    Drop();
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down: the first row is the top one
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc_ = CreateCompatibleDC(nullptr);
    if (dc_ == nullptr) {
        return false;
    }
    void *bits = nullptr;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap_ == nullptr || bits == nullptr) {
        Drop();
        return false;
    }
    previous_ = SelectObject(dc_, bitmap_);
    bits_ = static_cast<uint8_t *>(bits);
    width_ = width;
    height_ = height;
    return true;
}

void GdiImage::Drop() {
    if (dc_ != nullptr && previous_ != nullptr) {
        SelectObject(dc_, previous_); // a bitmap still selected cannot be deleted
    }
    if (bitmap_ != nullptr) {
        DeleteObject(bitmap_);
    }
    if (dc_ != nullptr) {
        DeleteDC(dc_);
    }
    dc_ = nullptr;
    bitmap_ = nullptr;
    previous_ = nullptr;
    bits_ = nullptr;
    width_ = 0;
    height_ = 0;
}

GdiPresenter::GdiPresenter(ViewState *owner) : view(owner) {}

GdiPresenter::~GdiPresenter() {
    Held held(lock);
    gate.AwaitIdle(held);
}

bool GdiPresenter::EnsureImage(SIZE size) {
    const auto width = static_cast<int>(size.cx);
    const auto height = static_cast<int>(size.cy);
    Store(view->windowWidth, width);
    Store(view->windowHeight, height);
    if ((image.Width() != width || image.Height() != height) && !image.Make(width, height)) {
        return false;
    }
    if (scalerFromWidth != kept.width || scalerFromHeight != kept.height ||
        scalerToWidth != width || scalerToHeight != height) {
        const bool made = scaler.Make(kept.width, kept.height, width, height, AV_PIX_FMT_BGR0);
        // A failed scaler is asked for again with the next picture.
        scalerFromWidth = made ? kept.width : 0;
        scalerFromHeight = made ? kept.height : 0;
        scalerToWidth = made ? width : 0;
        scalerToHeight = made ? height : 0;
        return made;
    }
    return true;
}

void GdiPresenter::DrawLayer(Held &held) {
    if (drawCallback == nullptr) {
        return;
    }
    // The host's layer may call any export: it runs unlocked, the image staying this thread's
    // until it returns.
    gate.DrawUnlocked(held, [&] {
        HDC dc = image.Dc();
        const int saved = SaveDC(dc);
        drawCallback(drawHandle, dc, drawUserData);
        if (saved != 0) {
            RestoreDC(dc, saved); // whatever the layer selected into the DC goes, the image stays
        }
        GdiFlush();
    });
}

int32_t GdiPresenter::Present(Held &held, uint32_t target) {
    GdiFlush(); // GDI is done with the bits before the scaler writes them
    scaler.Scale({{kept.y, kept.u, kept.v}, {kept.yStride, kept.uvStride, kept.uvStride}},
                 kept.height, kept.fullRange, Load(view->verticalFlip) != 0, image.Bits(),
                 image.Stride());
    DrawLayer(held);
    HWND hwnd = WindowOf(target);
    HDC windowDc = GetDC(hwnd);
    if (windowDc == nullptr) {
        return 0; // the window went meanwhile
    }
    const BOOL put =
        BitBlt(windowDc, 0, 0, image.Width(), image.Height(), image.Dc(), 0, 0, SRCCOPY);
    ReleaseDC(hwnd, windowDc);
    GdiFlush(); // the copy is done before the bits are written again
    return put != 0 ? 1 : 0;
}

void GdiPresenter::ShowPending(Held &held) {
    for (uint32_t target = 0; gate.TakeDeferred(target);) {
        SIZE size{};
        if (ClientSize(target, size) && EnsureImage(size)) {
            Present(held, target);
        }
    }
}

int32_t GdiPresenter::ShowPicture(VLNET_WND target, const Picture &picture) {
    Held held(lock);
    if (target == 0 || picture.width <= 0 || picture.height <= 0) {
        return 0;
    }
    if (gate.Drawing()) {
        // A host's refresh draws its layer: it shows this picture once done.
        kept.Keep(picture);
        gate.Defer(target);
        return 1;
    }
    window = target;
    SIZE size{};
    if (!ClientSize(target, size)) {
        return 0; // hidden, minimised or gone: skip without drawing
    }
    kept.Keep(picture);
    if (!EnsureImage(size)) {
        return 0;
    }
    return Present(held, target);
}

int32_t GdiPresenter::Refresh() {
    Held held(lock);
    if (!gate.AwaitOthers(held)) {
        return 0; // asked from the layer being drawn: that picture is about to be shown
    }
    if (kept.serial == 0 || window == 0) {
        return 0;
    }
    SIZE size{};
    if (!ClientSize(window, size) || !EnsureImage(size)) {
        return 0;
    }
    Present(held, window); // the kept picture, stretched to the window's size
    ShowPending(held);
    return 1;
}

void GdiPresenter::SetWindow(VLNET_WND target) {
    const std::lock_guard<std::mutex> guard(lock);
    window = target;
}

void GdiPresenter::SetEnhanceMode(uint8_t mode) {
    // One path for every mode here: the mode is only kept for the view.
    Store(view->enhanceMode, mode);
}

std::unique_ptr<VideoPresenter> CreateWindowPresenter(ViewState *view) {
    return std::make_unique<GdiPresenter>(view);
}

} // namespace vlnet
