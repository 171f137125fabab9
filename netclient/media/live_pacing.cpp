#include "live_pacing.h"

#include "platform/shared_field.h"
#include "pipeline/conduit.h"

#include <algorithm>

namespace vlnet {

uint32_t ScheduleCatchUpSleep(uint32_t d, int32_t e) {
    if (d == 0) {
        return e < 5 ? 20 : e < 15 ? 10 : 1;
    }
    if (d < 10) {
        if (e < 2) {
            return 20;
        }
        if (e == 2) {
            return 15;
        }
        if (e == 3) {
            return 10;
        }
        return e <= 7 ? 1 : 0;
    }
    if (d < 20) {
        return e < 3 ? 1 : 0;
    }
    return 0;
}

uint32_t LowDelayGap(int32_t waiting, int32_t reserve, uint32_t frameRate) {
    if (waiting <= 1 || frameRate == 0) {
        return 0;
    }
    const uint32_t interval = 1000 / frameRate;
    return waiting > std::max(reserve, 1) ? interval / 2 : interval;
}

LivePacing::LivePacing(const DecodeRules &rules, CBufferConduit &conduit,
                       const StreamDescription &stream, const ViewState &view,
                       PlaybackCommands &playback, ClientStatistics &stats, PaceClock &clock)
    : rules_(rules), conduit_(conduit), stream_(stream), view_(view), playback_(playback),
      stats_(stats), clock_(clock) {}

void LivePacing::Begin(bool live) {
    catchUp_ = true;
    minimum_ = 2;
    const bool pacerKind = rules_.pacing == DecodeRules::Pacing::Pacer ||
                           rules_.pacing == DecodeRules::Pacing::AfterShow;
    if (live && pacerKind) {
        ResetPacer(playback_.pacer, Load(stream_.frameRate) - 1, clock_);
    }
}

bool LivePacing::Rebuffer(int32_t framesLeft) {
    if (rules_.refill == DecodeRules::Refill::None) {
        return true;
    }
    const int32_t level = Load(view_.restoreFrame);
    if (level <= 0) {
        if (rules_.catchUpWhenQueued && framesLeft > 1) {
            catchUp_ = true;
        }
        return true;
    }
    const int32_t queued = conduit_.GetFrameCount();
    Store(stats_.queuedFrames, queued);
    excess_ = queued - level;
    if (queued > level) {
        catchUp_ = true;
        minimum_ = 2;
        return true;
    }
    if (static_cast<uint32_t>(queued) < static_cast<uint32_t>(minimum_)) {
        catchUp_ = true;
        uint32_t pause = 10;
        switch (rules_.refill) {
        case DecodeRules::Refill::Level:
            minimum_ = level;
            break;
        case DecodeRules::Refill::LevelUpTo50:
            minimum_ = std::min(level, 50);
            break;
        case DecodeRules::Refill::Over50:
            minimum_ = level > 50 ? 50 : minimum_;
            pause = 1;
            break;
        case DecodeRules::Refill::None:
            break;
        }
        clock_.Sleep(pause);
        return false;
    }
    minimum_ = 2;
    return true;
}

void LivePacing::PaceSchedule() {
    const uint32_t interval = 1000 / std::max<uint32_t>(1, Load(stream_.frameRate));
    const uint32_t now = clock_.Now();
    if (catchUp_) {
        const uint32_t pause = ScheduleCatchUpSleep(now - lastShownTick_, excess_);
        if (pause > 0) {
            clock_.Sleep(pause);
        }
        startTick_ = clock_.Now();
        count_ = 0;
        catchUp_ = false;
    } else {
        const int64_t wait = static_cast<int64_t>(interval) * count_ -
                             static_cast<int32_t>(now - startTick_);
        if (wait >= 10) {
            clock_.Sleep(static_cast<uint32_t>(wait));
        }
    }
    ++count_;
}

void LivePacing::PaceLowDelay(int32_t framesLeft) {
    const int32_t reserve =
        rules_.refill == DecodeRules::Refill::None ? 0 : Load(view_.restoreFrame);
    const uint32_t gap = LowDelayGap(framesLeft, reserve, Load(stream_.frameRate));
    if (gap > 0 && released_) {
        const int64_t wait =
            static_cast<int64_t>(gap) - static_cast<int32_t>(clock_.Now() - releaseTick_);
        if (wait > 0) {
            clock_.Sleep(static_cast<uint32_t>(wait));
        }
    }
    releaseTick_ = clock_.Now();
    released_ = true;
}

void LivePacing::BeforeShow(int32_t framesLeft) {
    const bool lowDelay = Load(view_.lowDelay) != 0;
    if (lowDelay_ && !lowDelay) {
        // Back to the default pacing: its schedule starts again from this picture.
        catchUp_ = true;
        RestartPacer(playback_.pacer, clock_);
    }
    lowDelay_ = lowDelay;
    if (lowDelay) {
        PaceLowDelay(framesLeft);
        return;
    }
    switch (rules_.pacing) {
    case DecodeRules::Pacing::Schedule:
        PaceSchedule();
        return;
    case DecodeRules::Pacing::Pacer:
        if (catchUp_) {
            catchUp_ = false;
            RestartPacer(playback_.pacer, clock_);
            return;
        }
        break;
    case DecodeRules::Pacing::SleepOnCatchUp:
        if (catchUp_) {
            catchUp_ = false;
            clock_.Sleep(1);
            return;
        }
        break;
    case DecodeRules::Pacing::AfterShow:
        return;
    }
    PaceFrame(playback_.pacer, 0, clock_);
}

void LivePacing::AfterShow(bool isFile, int32_t speed, int32_t framesLeft) {
    if (rules_.pacing != DecodeRules::Pacing::AfterShow || (!isFile && lowDelay_)) {
        return; // a low-delay picture was paced before it was shown
    }
    PaceFrame(playback_.pacer, isFile ? speed : (framesLeft > 1 ? 1 : 0), clock_);
}

void LivePacing::Shown() {
    if (rules_.pacing == DecodeRules::Pacing::Schedule) {
        lastShownTick_ = clock_.Now();
    }
}

} // namespace vlnet
