// The page's talk: {"type": "talk", "camera": NAME, "on": BOOL} claims or gives back a camera's
// talk, answered with {"type": "talk", "camera": NAME, "state": STATE, "why": TEXT}, STATE one
// of talking, busy (another page talks), unavailable (the camera has no talk), stopped; and the
// talker's microphone, binary messages of kind 2 (media_message.h). The socket is let in only
// for a logged-in user (access.h), the same right a pan/tilt command needs.
#include "tools/serve/camera_list.h"
#include "tools/serve/media_message.h"
#include "tools/serve/message_table.h"
#include "tools/serve/query.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <vector>

namespace vlnet::serve {

namespace {

SharedMessage TalkAnswer(const std::string &camera, const char *state, const char *why) {
    auto message = std::make_shared<OutMessage>();
    message->bytes =
        nlohmann::json{{"type", "talk"}, {"camera", camera}, {"state", state}, {"why", why}}.dump();
    return message;
}

void Follow(CameraHub *hub, const ToWorker &toWorkers) {
    toWorkers([hub] { hub->Talk().Apply(); });
}

} // namespace

void AddTalkMessages(MessageTable &table, CameraList &cameras, ToWorker toWorkers) {
    table.Add("talk", [&cameras, toWorkers = std::move(toWorkers)](
                          const std::shared_ptr<ClosableViewer> &viewer, std::string_view text) {
        const auto command = ParseTalkCommand(text);
        if (!command) {
            return;
        }
        CameraHub *hub = cameras.Find(command->camera);
        if (hub == nullptr) {
            viewer->Send(TalkAnswer(command->camera, "unavailable", "no such camera"));
            return;
        }
        CameraTalk &talk = hub->Talk();
        if (!command->on) {
            if (talk.Release(viewer.get())) {
                Follow(hub, toWorkers);
            }
            viewer->Send(TalkAnswer(command->camera, "stopped", ""));
            return;
        }
        bool changed = false;
        switch (talk.Claim(viewer.get(), changed)) {
        case CameraTalk::Answer::Talking:
            if (changed) {
                Follow(hub, toWorkers);
            }
            viewer->Send(TalkAnswer(command->camera, "talking", ""));
            return;
        case CameraTalk::Answer::Busy:
            viewer->Send(TalkAnswer(command->camera, "busy", "another page talks to it"));
            return;
        case CameraTalk::Answer::Unavailable:
            viewer->Send(TalkAnswer(command->camera, "unavailable", "this camera has no talk"));
            return;
        }
    });
}

bool TalkUplink(const CameraList &cameras, const Viewer *viewer, std::span<const uint8_t> message) {
    const auto header = ReadMediaHeader(message);
    if (!header || header->kind != kMediaKindTalk || header->codec != 0 ||
        header->view >= cameras.Hubs().size()) {
        return false;
    }
    const std::span<const uint8_t> bytes = message.subspan(kMediaHeaderSize);
    // The socket's buffer need not be aligned for 16-bit samples.
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return cameras.Hubs()[header->view]->Talk().Put(viewer, pcm, header->sampleRate);
}

void EndTalks(CameraList &cameras, const Viewer *viewer, const ToWorker &toWorkers) {
    for (const auto &hub : cameras.Hubs()) {
        if (hub->Talk().Release(viewer)) {
            Follow(hub.get(), toWorkers);
        }
    }
}

} // namespace vlnet::serve
