#include "media/presenter.h"

#include "media/x11_presenter.h"

#include <cstdlib>
#include <mutex>

namespace vlnet {
namespace {

std::mutex factoryLock;
PresenterFactory &Factory() {
    static PresenterFactory factory; // guarded by factoryLock
    return factory;
}

} // namespace

int32_t NullPresenter::ShowPicture(VLNET_WND, const Picture &) { return 1; }

std::unique_ptr<VideoPresenter> CreatePresenter(ViewState *view) {
    {
        const std::lock_guard<std::mutex> guard(factoryLock);
        if (Factory()) {
            return Factory()(view);
        }
    }
    // Without a display nothing could be shown; the X11 presenter connects on first use.
    const char *display = std::getenv("DISPLAY");
    if (display != nullptr && display[0] != '\0') {
        return std::make_unique<X11Presenter>(view);
    }
    return std::make_unique<NullPresenter>();
}

void SetPresenterFactory(PresenterFactory factory) {
    const std::lock_guard<std::mutex> guard(factoryLock);
    Factory() = std::move(factory);
}

} // namespace vlnet
