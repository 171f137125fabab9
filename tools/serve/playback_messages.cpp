// The page's "play" (a recording by the id a search gave) and "playback" (its pause, step,
// speed, seek and stop) messages.
#include "tools/serve/message_table.h"
#include "tools/serve/playback_sessions.h"
#include "tools/serve/query.h"

namespace vlnet::serve {

void AddPlaybackMessages(MessageTable &table, PlaybackSessions &playback) {
    const auto handler = [&playback](const std::shared_ptr<ClosableViewer> &viewer,
                                     std::string_view text) {
        if (const auto command = ParsePlaybackCommand(text)) {
            playback.Command(viewer, *command);
        }
    };
    table.Add("play", handler);
    table.Add("playback", handler);
}

} // namespace vlnet::serve
