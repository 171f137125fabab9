// The page's messages on its WebSocket, by their "type": each part that answers one registers
// it here (camera_messages.cpp, playback_messages.cpp); the socket hands over every text.
// Texts that are no JSON object with a known "type" are passed over.
//
// Threads: the server's thread.
#pragma once

#include "tools/serve/viewer_list.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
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

// Where the talk's library calls run: the server's workers.
using ToWorker = std::function<void(std::function<void()>)>;
// {"type": "talk", ...}: a viewer's talk to a camera, one talker a camera (talk_messages.cpp).
void AddTalkMessages(MessageTable &table, CameraList &cameras, ToWorker toWorkers);
// A binary message from the page: the talker's PCM to its camera. False when it is not one.
bool TalkUplink(const CameraList &cameras, const Viewer *viewer, std::span<const uint8_t> message);
// The viewer's talks end: its socket closed.
void EndTalks(CameraList &cameras, const Viewer *viewer, const ToWorker &toWorkers);

} // namespace vlnet::serve
