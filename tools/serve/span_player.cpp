#include "tools/serve/span_player.h"

#include "archive/timeline.h"

#include <algorithm>

namespace vlnet::serve {

namespace {

PlaybackCommand Simple(PlaybackCommand::Action action) {
    PlaybackCommand command;
    command.action = action;
    return command;
}

constexpr int64_t kSecondUs = 1'000'000;
// A moment in a gap plays what follows within a day; a span reaches back as far (where its
// position 0 lies).
constexpr int64_t kLookAheadUs = 24LL * 3600 * kSecondUs;
constexpr int64_t kLookBehindUs = kLookAheadUs;

using Action = PlaybackCommand::Action;

// The span to play from the moment, by the rule segments are chosen by.
std::optional<archive::Span> SpanAt(const std::vector<archive::Span> &spans, int64_t atUs) {
    const archive::Span *best = nullptr;
    const auto rank = [atUs](const archive::Span &span) {
        return archive::PlayRank(span.startUs, span.type, atUs);
    };
    for (const archive::Span &span : spans) {
        if (span.endUs > atUs && (best == nullptr || rank(span) < rank(*best))) {
            best = &span;
        }
    }
    return best != nullptr ? std::optional(*best) : std::nullopt;
}

uint32_t WholeSeconds(int64_t us) {
    return static_cast<uint32_t>(std::clamp<int64_t>(us / kSecondUs, 0, UINT32_MAX));
}

} // namespace

SpanPlayer::SpanPlayer(Parts parts, std::string camera, int64_t atUs)
    : parts_(std::move(parts)), camera_(std::move(camera)), atUs_(atUs) {}

void SpanPlayer::Start() {
    PlayFrom(atUs_);
}

std::shared_ptr<RecordingPlayer> SpanPlayer::OpenPlayer(const archive::SegmentRow &row,
                                                        int64_t offsetUs, int64_t startAtUs,
                                                        bool held, int speed, std::string &why) {
    auto player = std::make_shared<RecordingPlayer>(row.path, parts_.deliver, offsetUs);
    {
        const std::lock_guard<std::mutex> guard(madeLock_);
        if (shut_) {
            why = "closed";
            return nullptr;
        }
        std::erase_if(made_, [](const auto &weak) { return weak.expired(); });
        made_.push_back(player);
    }
    player->StartAt(startAtUs);
    player->OnLastPicture(
        [weak = weak_from_this(), toServer = parts_.toServer, shown = player.get()] {
            toServer([weak, shown] {
                if (const auto self = weak.lock()) {
                    self->LastShown(shown);
                }
            });
        });
    if (!player->Open(why, held)) {
        return nullptr;
    }
    PlaybackCommand step;
    step.action = speed < 0 ? Action::Slower : Action::Faster;
    for (int i = 0; i < std::abs(speed); ++i) {
        player->Control(step);
    }
    return player;
}

void SpanPlayer::PlayFrom(int64_t atUs) {
    const uint64_t generation = ++generation_;
    preparing_ = false; // what is being prepared belongs to the place left
    switchWhenReady_ = false;
    ticksSinceEnd_ = -1;
    Retire(next_);
    if (current_) {
        current_->player->Mute(); // it plays on until the new place opens, unseen
    }
    const bool paused = mode_ == Action::Pause || mode_ == Action::Step;
    parts_.toWorker([self = shared_from_this(), generation, atUs, paused, speed = speed_] {
        std::string why;
        const auto catalog = self->parts_.catalog.Get(why);
        std::optional<archive::Span> span;
        std::optional<archive::SegmentRow> row;
        if (catalog) {
            span = SpanAt(
                catalog->Spans(self->camera_, atUs - kLookBehindUs, atUs + kLookAheadUs, kJoinUs),
                atUs);
        }
        if (span) {
            const int64_t from = std::max(atUs, span->startUs);
            row = archive::SegmentToPlay(catalog->Segments(self->camera_, from, from + kJoinUs + 1),
                                         from);
        }
        std::optional<Playing> playing;
        if (catalog && !row) {
            why = "nothing of " + self->camera_ + " is recorded then or after";
        } else if (row) {
            const int64_t from = std::max(atUs, span->startUs);
            if (auto player = self->OpenPlayer(*row, row->startUs - span->startUs,
                                               from - row->startUs, false, speed, why)) {
                // The library's seek lands on the first key frame after the second it is given:
                // a second before the moment's, so that the key frame at or before it comes
                // (StartAt passes over what precedes that). Near the start, from the start.
                if (const uint32_t before = WholeSeconds(from - row->startUs); before >= 2) {
                    PlaybackCommand seek;
                    seek.action = Action::Seek;
                    seek.seconds = before - 1;
                    player->Control(seek);
                }
                if (paused) {
                    player->Control(Simple(Action::Pause));
                }
                playing = Playing{*row, std::move(player)};
            }
        }
        self->parts_.toServer(
            [self, generation, span, playing = std::move(playing), why]() mutable {
                self->Opened(generation, span, std::move(playing), why);
            });
    });
}

void SpanPlayer::Opened(uint64_t generation, std::optional<archive::Span> span,
                        std::optional<Playing> playing, const std::string &why) {
    if (closed_ || generation != generation_) {
        Retire(playing);
        return;
    }
    if (!playing) {
        failure_ = why.empty() ? "the recording could not be played" : why;
        parts_.changed(failure_);
        return;
    }
    failure_.clear();
    Retire(current_);
    current_ = std::move(playing);
    span_ = *span;
    ended_ = false;
    parts_.changed("");
    PrepareNext();
}

void SpanPlayer::PrepareNext() {
    if (closed_ || preparing_ || next_ || !current_) {
        return;
    }
    preparing_ = true;
    parts_.toWorker([self = shared_from_this(), generation = generation_, row = current_->row,
                     spanStart = span_.startUs, speed = speed_] {
        std::string why;
        std::optional<Playing> playing;
        if (const auto catalog = self->parts_.catalog.Get(why)) {
            const auto next = archive::NextSegment(
                catalog->Segments(self->camera_, row.endUs - kJoinUs, row.endUs + kJoinUs + 1), row,
                kJoinUs);
            if (next) {
                if (auto player =
                        self->OpenPlayer(*next, next->startUs - spanStart, 0, true, speed, why)) {
                    playing = Playing{*next, std::move(player)};
                }
            }
        }
        self->parts_.toServer([self, generation, speed, playing = std::move(playing)]() mutable {
            if (self->closed_ || generation != self->generation_) {
                self->Retire(playing);
                return;
            }
            self->preparing_ = false;
            if (playing && speed != self->speed_) {
                // The speed changed while it opened: brought to the playback's.
                PlaybackCommand step;
                step.action = self->speed_ < speed ? Action::Slower : Action::Faster;
                for (int i = 0; i < std::abs(self->speed_ - speed); ++i) {
                    playing->player->Control(step);
                }
            }
            self->next_ = std::move(playing);
            if (!self->switchWhenReady_) {
                return;
            }
            if (self->next_) {
                self->SwitchToNext();
            } else {
                // The recording stops here (or its next segment is not in the catalog yet).
                self->switchWhenReady_ = false;
                self->ended_ = true;
                self->current_->player->Ended();
                self->parts_.changed("");
            }
        });
    });
}

void SpanPlayer::SwitchToNext() {
    switchWhenReady_ = false;
    std::optional<Playing> old = std::move(current_);
    current_ = std::move(next_);
    next_.reset();
    span_.endUs = std::max(span_.endUs, current_->row.endUs);
    current_->player->Release();
    if (mode_ == Action::Continue) {
        current_->player->Control(Simple(Action::Continue));
    }
    Retire(old);
    parts_.changed("");
    PrepareNext();
}

void SpanPlayer::LastShown(const RecordingPlayer *player) {
    if (!closed_ && current_ && current_->player.get() == player) {
        GoOn();
    }
}

void SpanPlayer::Ended(VLNET_HANDLE client) {
    if (!current_ || current_->player->Handle() != client) {
        return;
    }
    // The end the library reports comes while the last pictures still wait to be decoded: it
    // counts at once only for a file whose last picture was not found.
    if (current_->player->KnowsLastPicture()) {
        ticksSinceEnd_ = 0;
    } else {
        GoOn();
    }
}

void SpanPlayer::Tick() {
    if (ticksSinceEnd_ < 0 || mode_ != Action::Continue) {
        return; // paused, the last pictures wait as long as the user does
    }
    // The few pictures queued behind the end take a second at most at normal speed.
    constexpr int kTicks = 4;
    if (++ticksSinceEnd_ > kTicks << std::max(0, -speed_)) {
        GoOn();
    }
}

void SpanPlayer::GoOn() {
    ticksSinceEnd_ = -1;
    if (switchWhenReady_) {
        return; // already on its way
    }
    if (next_) {
        SwitchToNext();
        return;
    }
    // Either the next is being opened, or none was found: look once more, as the recorder may
    // have entered it since.
    switchWhenReady_ = true;
    PrepareNext();
}

void SpanPlayer::Control(const PlaybackCommand &command) {
    if (!current_) {
        return;
    }
    switch (command.action) {
    case Action::Pause:
    case Action::Continue:
    case Action::Step:
        mode_ = command.action;
        current_->player->Control(command);
        break;
    case Action::Slower:
    case Action::Normal:
    case Action::Faster:
        current_->player->Control(command);
        if (next_) {
            next_->player->Control(command);
        }
        speed_ = current_->player->Status().speed;
        break;
    case Action::Seek: {
        const int64_t target = span_.startUs + int64_t{command.seconds} * kSecondUs;
        if (target >= current_->row.startUs && target < current_->row.endUs) {
            PlaybackCommand seek = command;
            seek.seconds = WholeSeconds(target - current_->row.startUs);
            current_->player->Control(seek);
            ended_ = false;
            ticksSinceEnd_ = -1;
        } else {
            PlayFrom(std::clamp(target, span_.startUs, span_.endUs - 1));
        }
        break;
    }
    case Action::Open:
    case Action::Stop:
        break; // the sessions' own
    }
}

PlaybackStatus SpanPlayer::Status() const {
    PlaybackStatus status;
    status.startMs = span_.startUs / 1000;
    if (!current_) {
        status.state = "opening";
        return status;
    }
    const PlaybackStatus own = current_->player->Status();
    status.state = ended_ ? "ended" : own.state;
    status.position = WholeSeconds(current_->row.startUs - span_.startUs) + own.position;
    status.duration = WholeSeconds(span_.endUs - span_.startUs);
    status.speed = speed_;
    return status;
}

bool SpanPlayer::Plays(VLNET_HANDLE client) const {
    return client != nullptr && ((current_ && current_->player->Handle() == client) ||
                                 (next_ && next_->player->Handle() == client));
}

void SpanPlayer::Retire(std::optional<Playing> &playing) {
    if (playing) {
        playing->player->Mute();
        // Closing joins the client's threads: a worker's job.
        parts_.toWorker([player = std::move(playing->player)] { player->Close(); });
        playing.reset();
    }
}

void SpanPlayer::Close() {
    closed_ = true;
    {
        const std::lock_guard<std::mutex> guard(madeLock_);
        shut_ = true;
    }
    Retire(current_);
    Retire(next_);
}

void SpanPlayer::CloseNow() {
    closed_ = true;
    std::vector<std::weak_ptr<RecordingPlayer>> made;
    {
        const std::lock_guard<std::mutex> guard(madeLock_);
        shut_ = true;
        made.swap(made_);
    }
    // Those a worker opens now fail, as they are closed already (RecordingPlayer::Open).
    for (const auto &weak : made) {
        if (const auto player = weak.lock()) {
            player->Close();
        }
    }
    current_.reset();
    next_.reset();
}

} // namespace vlnet::serve
