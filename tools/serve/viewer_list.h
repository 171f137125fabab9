// The page's open WebSockets: every one gets the cameras' status and the events. Held weakly:
// a socket lives by its own pending operations and leaves the list when it closes.
//
// Threads: the server's thread only.
#pragma once

#include "tools/serve/camera_hub.h"

#include <memory>
#include <vector>

namespace vlnet::serve {

// A viewer the server can also close (its WebSocket).
class ClosableViewer : public Viewer {
public:
    virtual void Close() = 0;
};

class ViewerList {
public:
    void Add(const std::shared_ptr<ClosableViewer> &viewer);
    void Remove(const Viewer *viewer);
    void Broadcast(const SharedMessage &message);
    void CloseAll();
    size_t Count() const { return viewers_.size(); }

private:
    std::vector<std::weak_ptr<ClosableViewer>> viewers_;
};

} // namespace vlnet::serve
