// The viewers' playbacks of recordings: one player a viewer at most, opened from an id a search
// handed out, or a camera's recordings from a moment (SpanPlayer, over the catalog), driven by the
// page's commands, its place sent twice a second. Answers the viewer with {"type": "playback",
// "state", "position", "duration", "speed"} (a camera's also "camera" and "start", the ms since
// 1970 where position 0 lies; "error" when it failed).
//
// Threads: every call on the server's thread; opening and closing a player block, so they go to
// `toWorker`, and what comes of them back through `toServer`.
#pragma once

#include "tools/serve/camera_hub.h"
#include "tools/serve/catalog_access.h"
#include "tools/serve/query.h"
#include "tools/serve/recording_ids.h"
#include "tools/serve/recording_player.h"
#include "tools/serve/span_player.h"

#include <map>
#include <memory>
#include <vector>

namespace vlnet::serve {

class PlaybackSessions {
public:
    PlaybackSessions(const RecordingIds &recordings, CatalogAccess &catalog, Poster toServer,
                     Poster toWorker)
        : recordings_(recordings), catalog_(catalog), toServer_(std::move(toServer)),
          toWorker_(std::move(toWorker)) {}

    void Command(const std::shared_ptr<Viewer> &viewer, const PlaybackCommand &command);
    void Close(const Viewer *viewer);
    // The library said this client's file ended.
    void Ended(VLNET_HANDLE client);
    void Tick();
    // At the end, once the server's thread has ended: closes in place.
    void CloseAll();

    size_t Count() const { return players_.size(); }

    static SharedMessage Message(const PlaybackStatus &status, const std::string &error,
                                 const std::string &camera = {});

private:
    struct Playing {
        std::weak_ptr<Viewer> viewer;
        std::shared_ptr<RecordingPlayer> player; // a recording's, or
        std::shared_ptr<SpanPlayer> span;        // a camera's
        std::string camera;
    };
    void Open(const std::shared_ptr<Viewer> &viewer, const std::string &id);
    void OpenCamera(const std::shared_ptr<Viewer> &viewer, const PlaybackCommand &command);
    static void SendStatus(const Playing &playing);
    std::vector<Playing> Snapshot() const;

    const RecordingIds &recordings_;
    CatalogAccess &catalog_;
    const Poster toServer_;
    const Poster toWorker_;
    std::map<const Viewer *, Playing> players_;
};

} // namespace vlnet::serve
