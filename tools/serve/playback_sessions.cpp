/*
 * Keeps each viewer's playback in players_, under the viewer's address, as either a recording's
 * player or a camera's span. Command closes what the viewer had before it opens something else,
 * and passes the other actions to the player. Frames and the results of opening are posted through
 * toServer_, so players_ and the viewers are touched on one thread. Callbacks hold the viewer
 * weakly: one that has left is skipped and not kept alive by its player.
 */
#include "tools/serve/playback_sessions.h"

#include <nlohmann/json.hpp>

namespace vlnet::serve {

SharedMessage PlaybackSessions::Message(const PlaybackStatus &status, const std::string &error,
                                       const std::string &camera) {
    // An error takes the place of the state: Message({}, "nothing is playing") gives "failed" with
    // that text, whatever the status holds.
    auto message = std::make_shared<OutMessage>();
    nlohmann::json json{{"type", "playback"},
                        {"state", error.empty() ? status.state : std::string("failed")},
                        {"position", status.position},
                        {"duration", status.duration},
                        {"speed", status.speed}};
    if (!camera.empty()) {
        json["camera"] = camera;
        json["start"] = status.startMs;
    }
    if (!error.empty()) {
        json["error"] = error;
    }
    message->bytes = json.dump();
    return message;
}

void PlaybackSessions::SendStatus(const Playing &playing) {
    // A viewer that has gone is passed over; its entry is taken out by Close, not here.
    if (const auto viewer = playing.viewer.lock()) {
        viewer->Send(playing.span
                         ? Message(playing.span->Status(), playing.span->Failure(), playing.camera)
                         : Message(playing.player->Status(), ""));
    }
}

void PlaybackSessions::Close(const Viewer *viewer) {
    const auto found = players_.find(viewer);
    // Having no player is no error: Command closes before each opening, the viewer's first
    // included.
    if (found == players_.end()) {
        return;
    }
    if (found->second.span) {
        found->second.span->Close();
    } else {
        // Closing joins the client's threads: a worker's job, not this thread's.
        toWorker_([player = std::move(found->second.player)] { player->Close(); });
    }
    // The player was moved into the worker's task, which keeps it alive until it is closed,
    // although its entry goes now.
    players_.erase(found);
}

void PlaybackSessions::Open(const std::shared_ptr<Viewer> &viewer, const std::string &id) {
    const auto path = recordings_.Path(id);
    if (!path) {
        viewer->Send(Message({}, "no such recording: search again"));
        return;
    }
    const std::weak_ptr<Viewer> weak = viewer;
    auto player = std::make_shared<RecordingPlayer>(
        *path, [toServer = toServer_, weak](const SharedMessage &frame) {
            toServer([weak, frame] {
                if (const auto held = weak.lock()) {
                    held->Send(frame);
                }
            });
        });
    // Entered before the worker opens it, so that a command arriving meanwhile finds this player
    // and a Close can reach it.
    players_[viewer.get()] = {weak, player, nullptr, {}};
    toWorker_([toServer = toServer_, player, weak] {
        std::string why;
        // Blocks, so it runs on the worker; the outcome goes back to the server's thread, where
        // the viewer is told.
        const bool opened = player->Open(why);
        toServer([player, weak, opened, why] {
            if (const auto held = weak.lock()) {
                held->Send(opened ? Message(player->Status(), "") : Message({}, why));
            }
        });
    });
}

void PlaybackSessions::OpenCamera(const std::shared_ptr<Viewer> &viewer,
                                  const PlaybackCommand &command) {
    const std::weak_ptr<Viewer> weak = viewer;
    const std::string camera = command.camera;
    auto span = std::make_shared<SpanPlayer>(
        SpanPlayer::Parts{
            .catalog = catalog_,
            .toServer = toServer_,
            .toWorker = toWorker_,
            .deliver =
                [toServer = toServer_, weak](const SharedMessage &frame) {
                    toServer([weak, frame] {
                        if (const auto held = weak.lock()) {
                            held->Send(frame);
                        }
                    });
                },
            // On the server's thread, from the player itself: it is still this viewer's, or
            // it was closed and says nothing more.
            .changed =
                [this, weak, camera](const std::string &error) {
                    // When the viewer has gone, this is null and so is the key looked up below;
                    // the check of `held` then stops it. The check of `span` covers a viewer that
                    // has since turned to a single recording.
                    const auto held = weak.lock();
                    const auto found = players_.find(held.get());
                    if (held && found != players_.end() && found->second.span) {
                        held->Send(Message(found->second.span->Status(), error, camera));
                    }
                }},
        camera, command.atMs * 1000);
    // Entered before Start, because `changed` looks the span up in players_ and would drop a
    // report that came before the entry.
    players_[viewer.get()] = {weak, nullptr, span, camera};
    span->Start();
}

void PlaybackSessions::Command(const std::shared_ptr<Viewer> &viewer,
                               const PlaybackCommand &command) {
    using Action = PlaybackCommand::Action;
    if (command.action == Action::Open || command.action == Action::Stop) {
        // Open replaces whatever was playing, which keeps it to one player a viewer.
        Close(viewer.get());
        // Answered with "closed" even when nothing was playing.
        if (command.action == Action::Stop) {
            viewer->Send(Message({.state = "closed"}, ""));
        } else if (!command.camera.empty()) {
            // A camera's name decides which kind is opened; ParsePlaybackCommand fills in either
            // the camera or the recording.
            OpenCamera(viewer, command);
        } else {
            Open(viewer, command.recording);
        }
        return;
    }
    const auto found = players_.find(viewer.get());
    if (found == players_.end()) {
        viewer->Send(Message({}, "nothing is playing"));
        return;
    }
    if (found->second.span) {
        found->second.span->Control(command);
    } else {
        found->second.player->Control(command);
    }
    SendStatus(found->second);
}

// A copy to walk: a viewer that falls too far behind closes, and its player leaves the map, while
// it is sent to.
std::vector<PlaybackSessions::Playing> PlaybackSessions::Snapshot() const {
    std::vector<Playing> playing;
    for (const auto &[key, one] : players_) {
        playing.push_back(one);
    }
    return playing;
}

void PlaybackSessions::Ended(VLNET_HANDLE client) {
    for (const Playing &playing : Snapshot()) {
        // A span is asked whether the client is its own, while a recording's player is matched by
        // its handle. A client that belongs to neither is ignored.
        if (playing.span && playing.span->Plays(client)) {
            playing.span->Ended(client); // it says what came of it
        } else if (playing.player && playing.player->Handle() == client) {
            playing.player->Ended();
            SendStatus(playing);
        }
    }
}

void PlaybackSessions::Tick() {
    for (const Playing &playing : Snapshot()) {
        if (playing.span) {
            playing.span->Tick();
        }
        // A recording's player without a handle, such as one still being opened, has no place to
        // report; a span reports each time.
        if (playing.span || playing.player->Handle() != nullptr) {
            SendStatus(playing);
        }
    }
}

void PlaybackSessions::CloseAll() {
    for (auto &[key, playing] : players_) {
        if (playing.span) {
            // Closed directly and not through toWorker_, so that the players have finished before
            // the map is emptied.
            playing.span->CloseNow();
        } else {
            playing.player->Close();
        }
    }
    players_.clear();
}

} // namespace vlnet::serve
