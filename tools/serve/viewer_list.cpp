#include "tools/serve/viewer_list.h"

namespace vlnet::serve {

void ViewerList::Add(const std::shared_ptr<ClosableViewer> &viewer) {
    viewers_.push_back(viewer);
}

void ViewerList::Remove(const Viewer *viewer) {
    std::erase_if(viewers_, [&](const std::weak_ptr<ClosableViewer> &v) {
        const auto held = v.lock();
        return !held || held.get() == viewer;
    });
}

void ViewerList::Broadcast(const SharedMessage &message) {
    std::erase_if(viewers_, [](const auto &v) { return v.expired(); });
    // A copy: a viewer that falls too far behind closes, and leaves the list, while it is sent to.
    const auto viewers = viewers_;
    for (const auto &weak : viewers) {
        if (const auto viewer = weak.lock()) {
            viewer->Send(message);
        }
    }
}

void ViewerList::CloseAll() {
    const auto viewers = viewers_;
    for (const auto &weak : viewers) {
        if (const auto viewer = weak.lock()) {
            viewer->Close();
        }
    }
}

} // namespace vlnet::serve
