/*
 * Chooses the presenter for a view: an installed factory decides alone, even if it returns null;
 * otherwise the platform's window presenter is tried, then the null one.
 */
#include "media/presenter.h"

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
        // Held while the installed factory runs, so that factory must not call CreatePresenter or
        // SetPresenterFactory itself.
        const std::lock_guard<std::mutex> guard(factoryLock);
        if (Factory()) {
            return Factory()(view);
        }
    }
    if (auto presenter = CreateWindowPresenter(view)) {
        return presenter;
    }
    return std::make_unique<NullPresenter>();
}

void SetPresenterFactory(PresenterFactory factory) {
    const std::lock_guard<std::mutex> guard(factoryLock);
    Factory() = std::move(factory);
}

} // namespace vlnet
