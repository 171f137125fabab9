// One viewer's playback of a camera's recordings from a moment: the catalog's segment that holds
// it, seeked there (the library's seek: whole seconds, to a key frame), then segment after
// segment across their boundaries. The next segment is opened ahead, paused, and keeps the frames
// it played meanwhile (RecordingPlayer's held open), so that the switch at the end of one loses no
// picture and waits for no file to open. The span (the segments that follow each other, as the
// timeline draws them) is what position, duration and seek count over.
//
// Threads: every call on the server's thread; the catalog's queries and opening and closing
// players go to `toWorker`, and what comes of them back through `toServer`.
#pragma once

#include "archive/catalog.h"
#include "tools/serve/camera_hub.h"
#include "tools/serve/catalog_access.h"
#include "tools/serve/recording_player.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vlnet::serve {

class SpanPlayer : public std::enable_shared_from_this<SpanPlayer> {
public:
    // Segments of a span follow each other within this: the recorder cuts at key frames, and
    // a segment's end is its last frame's time.
    static constexpr int64_t kJoinUs = 2'000'000;

    struct Parts {
        CatalogAccess &catalog;
        Poster toServer;
        Poster toWorker;
        RecordingPlayer::Deliver deliver;
        // The playback's status changed by itself (opened, failed, moved on); `error` when failed.
        std::function<void(const std::string &error)> changed;
    };
    SpanPlayer(Parts parts, std::string camera, int64_t atUs);
    SpanPlayer(const SpanPlayer &) = delete;
    SpanPlayer &operator=(const SpanPlayer &) = delete;

    void Start();
    void Control(const PlaybackCommand &command);
    PlaybackStatus Status() const;
    // Why the last place asked for could not be played (nothing recorded there or after, a file
    // that did not open); empty once one plays. Sent with each status: without it the statuses
    // after a failure would say "opening" for good.
    const std::string &Failure() const { return failure_; }
    // Whether the library's client is one of this playback's.
    bool Plays(VLNET_HANDLE client) const;
    void Ended(VLNET_HANDLE client);
    // Twice a second: a file whose end the library reported but whose last picture never came
    // (passed over as too large, say) is left after a while, so that playback never stalls.
    void Tick();
    // The players closed on a worker; CloseNow in place (at the end, the server's thread gone).
    void Close();
    void CloseNow();

private:
    struct Playing {
        archive::SegmentRow row;
        std::shared_ptr<RecordingPlayer> player;
    };
    // On a worker: a player of `row`, its frames placed `offsetUs` into the span, beginning at
    // the key frame at or before `startAtUs` of the file, opened (held: ahead) at this speed.
    std::shared_ptr<RecordingPlayer> OpenPlayer(const archive::SegmentRow &row, int64_t offsetUs,
                                                int64_t startAtUs, bool held, int speed,
                                                std::string &why);
    void PlayFrom(int64_t atUs);
    void Opened(uint64_t generation, std::optional<archive::Span> span,
                std::optional<Playing> playing, const std::string &why);
    void PrepareNext();
    void SwitchToNext();
    void LastShown(const RecordingPlayer *player);
    void GoOn(); // the current segment is over: the next, or the end
    void Retire(std::optional<Playing> &playing);

    Parts parts_;
    const std::string camera_;
    const int64_t atUs_;
    archive::Span span_;
    std::optional<Playing> current_;
    std::optional<Playing> next_;
    bool preparing_ = false;       // the next is being looked for or opened
    bool switchWhenReady_ = false; // the current ended while it was
    bool ended_ = false;
    std::string failure_;
    int ticksSinceEnd_ = -1; // since the library reported the current file's end; -1: it did not
    bool closed_ = false;
    uint64_t generation_ = 0; // moves on with each seek away, so late openings are dropped
    int speed_ = 0;
    PlaybackCommand::Action mode_ = PlaybackCommand::Action::Continue;
    // The workers' side: every player they made, so that closing at the end reaches one being
    // opened while the server's thread is gone, and none is opened after.
    std::mutex madeLock_;
    bool shut_ = false;
    std::vector<std::weak_ptr<RecordingPlayer>> made_;
};

} // namespace vlnet::serve
