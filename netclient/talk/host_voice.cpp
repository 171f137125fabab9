/*
 * Brings the host's PCM to 8 kHz, cuts it into frames and releases them at the pace of real time.
 * Put resamples under the queue's lock, moves the whole frames into a ring and then wakes a
 * waiting reader. Next loops around Take, which alone decides whether the oldest frame may leave
 * yet. HostVoice offers this queue as a TalkVoice, and CreateTalkVoice picks it whenever a host
 * queue is given.
 */
#include "talk/host_voice.h"

#include "platform/ticks.h"
#include "talk/talk_audio.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

namespace vlnet {

namespace {

constexpr int kLobes = 8; // the kernel's half width, in output samples

// The quotient is 0/0 at zero, so its limit, 1, is returned there.
double Sinc(double x) {
    return x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
}

} // namespace

// At 48000 Hz the step is 6, the cutoff 0.075 cycles per input sample (3600 Hz) and the half width
// 48. That many zeros go before the first input sample, so the first output is centred on it. The
// initialisers build on each other, so the members must stay declared in this order.
VoiceResampler::VoiceResampler(int rate)
    : rate_(rate), step_(static_cast<double>(rate) / kOutRate),
      // A little below the new Nyquist frequency, so that the band edge does not fold back.
      cutoff_(0.45 / step_), half_(static_cast<int>(std::ceil(kLobes * step_))),
      history_(static_cast<size_t>(half_), 0.0F), at_(half_) {}

void VoiceResampler::Push(std::span<const int16_t> in, std::vector<int16_t> &out) {
    if (rate_ == kOutRate) {
        out.insert(out.end(), in.begin(), in.end());
        return;
    }
    history_.insert(history_.end(), in.begin(), in.end());
    const auto reach = static_cast<double>(half_ + 1);
    // An output needs half_ samples after its centre. At 48000 Hz the first one therefore waits
    // for 49 input samples, and the tail stays in history_ for the next call.
    while (static_cast<size_t>(std::floor(at_)) + static_cast<size_t>(half_) < history_.size()) {
        const auto centre = static_cast<int>(std::floor(at_));
        double sum = 0;
        double weights = 0;
        for (int i = centre - half_ + 1; i <= centre + half_; ++i) {
            const double d = at_ - i;
            const double w =
                Sinc(2.0 * cutoff_ * d) * (0.5 + 0.5 * std::cos(std::numbers::pi * d / reach));
            sum += w * history_[static_cast<size_t>(i)];
            weights += w;
        }
        // Normalised, so that a constant level stays that level whatever the phase.
        const double value = weights != 0 ? sum / weights : 0;
        // The kernel's negative lobes can overshoot a loud input, hence the clamp before
        // narrowing.
        out.push_back(static_cast<int16_t>(std::clamp(std::lround(value), -32768L, 32767L)));
        at_ += step_;
    }
    // What no later output reaches any more goes.
    const int unused = static_cast<int>(std::floor(at_)) - half_;
    // The position moves back with the erased samples, so floor(at_) is half_ again and the kernel
    // never starts below index 0.
    if (unused > 0) {
        history_.erase(history_.begin(), history_.begin() + unused);
        at_ -= unused;
    }
}

bool HostVoiceQueue::Put(std::span<const int16_t> pcm, int rate) {
    if (rate < VoiceResampler::kMinRate || rate > VoiceResampler::kMaxRate ||
        pcm.size() > static_cast<size_t>(rate)) {
        return false;
    }
    {
        const std::lock_guard<std::mutex> guard(lock_);
        // A new rate starts with fresh history and phase. The leftover in resampled_ is already at
        // 8 kHz and stays valid.
        if (!resampler_ || resampler_->Rate() != rate) {
            resampler_ = std::make_unique<VoiceResampler>(rate);
        }
        resampler_->Push(pcm, resampled_);
        size_t at = 0;
        for (; at + kTalkFrameSamples <= resampled_.size(); at += kTalkFrameSamples) {
            Frame frame;
            std::copy_n(resampled_.begin() + static_cast<std::ptrdiff_t>(at), kTalkFrameSamples,
                        frame.begin());
            Queue(frame);
        }
        resampled_.erase(resampled_.begin(), resampled_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    arrived_.notify_all();
    return true;
}

void HostVoiceQueue::Queue(const Frame &frame) {
    // With first_ at 3 in a full ring, first_ becomes 4 and the new frame lands in slot (4 + 49) %
    // 50 = 3, the one just given up.
    if (count_ == kMaxFrames) {
        first_ = (first_ + 1) % kMaxFrames; // the oldest goes
        --count_;
        ++dropped_;
    }
    frames_[(first_ + count_) % kMaxFrames] = frame;
    ++count_;
}

bool HostVoiceQueue::Take(int16_t *pcm, uint32_t nowMs) {
    const std::lock_guard<std::mutex> guard(lock_);
    if (count_ == 0) {
        paced_ = false; // dry: the next frame leaves when it comes
        return false;
    }
    // The signed difference survives the tick counter's wrap. A frame due at 1000 and taken at
    // 1060 makes the next one due at 1020; taken at 1100, the pace restarts and the next is due at
    // 1120.
    const auto early = static_cast<int32_t>(dueMs_ - nowMs);
    if (paced_ && early > 0) {
        return false;
    }
    std::copy(frames_[first_].begin(), frames_[first_].end(), pcm);
    first_ = (first_ + 1) % kMaxFrames;
    --count_;
    // A send thread that fell far behind does not make up for it in a burst.
    dueMs_ = (paced_ && early > -static_cast<int32_t>(5 * kFrameMs) ? dueMs_ : nowMs) + kFrameMs;
    paced_ = true;
    return true;
}

bool HostVoiceQueue::Next(int16_t *pcm, uint32_t waitMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const uint32_t now = GetTickCountMs();
        if (Take(pcm, now)) {
            return true;
        }
        // Take locks lock_ itself and the mutex is not recursive, so this lock comes only after it
        // returned.
        std::unique_lock<std::mutex> held(lock_);
        auto wake = until;
        if (count_ > 0 && paced_) {
            const auto early = static_cast<int32_t>(dueMs_ - now);
            wake = std::min(wake, std::chrono::steady_clock::now() +
                                      std::chrono::milliseconds(std::max(early, 1)));
        }
        // Tested after Take, so even a wait of 0 tries once.
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        arrived_.wait_until(held, wake);
    }
}

size_t HostVoiceQueue::Waiting() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return count_;
}

uint64_t HostVoiceQueue::Dropped() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return dropped_;
}

bool HostVoice::NextFrame(int16_t *pcm) {
    // The short wait returns the send thread to its stop check even when the host sends nothing.
    return queue_->Next(pcm, 10);
}

std::unique_ptr<TalkVoice> CreateTalkVoice(const std::shared_ptr<HostVoiceQueue> &host) {
    if (host) {
        return std::make_unique<HostVoice>(host);
    }
    return std::make_unique<TalkCapture>();
}

} // namespace vlnet
