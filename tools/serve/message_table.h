// The page's messages on its WebSocket, by their "type": each part that answers one registers
// it here (camera_messages.cpp, playback_messages.cpp); the socket hands over every text.
// Texts that are no JSON object with a known "type" are passed over.
//
// Threads: the server's thread.
#pragma once

#include "tools/serve/viewer_list.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace vlnet::serve {

class CameraList;
class PlaybackSessions;

class MessageTable {
public:
    // The whole text goes to the handler, which reads it with its own parser (query.h).
    using Handler = std::function<void(const std::shared_ptr<ClosableViewer> &, std::string_view)>;

    void Add(const std::string &type, Handler handler);
    // False when no handler takes the text.
    bool Dispatch(const std::shared_ptr<ClosableViewer> &viewer, std::string_view text) const;

private:
    std::map<std::string, Handler, std::less<>> handlers_;
};

// {"type": "watch", ...}: which cameras the viewer shows, and which one it hears.
void AddCameraMessages(MessageTable &table, CameraList &cameras);
// {"type": "play", ...} and {"type": "playback", ...}.
void AddPlaybackMessages(MessageTable &table, PlaybackSessions &playback);

} // namespace vlnet::serve
