// The host's voice for a talk (VLNET_ClientStartHostTalk, VLNET_ClientPutTalkPcm): 16-bit mono
// PCM at the host's rate, resampled to 8 kHz, cut into 20 ms frames and queued for the send
// thread, which takes them at the pace of real time.
//
// The queue holds at most kMaxFrames (1 s). A host that hands over faster than real time, or
// while the device is not reached, fills it, and then the oldest frame goes for each new one:
// what is said last is what the device hears, never more than a second late. When the queue runs
// dry the pace starts again from the next frame, so a host that sends in bursts loses nothing.
//
// Threads: Put on the host's threads, Take and Next on the send thread; `lock_` guards the
// resampler, the frames and the pace.
#pragma once

#include "talk/talk_protocol.h"
#include "talk/talk_voice.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace vlnet {

// Any rate from kMinRate to kMaxRate to 8 kHz, a windowed-sinc low-pass for the rates above
// (8 kHz itself passes unchanged). Pure; state carries across calls, so a stream cut into any
// pieces comes out the same.
class VoiceResampler {
public:
    static constexpr int kOutRate = 8000;
    static constexpr int kMinRate = 8000;
    static constexpr int kMaxRate = 48000;

    explicit VoiceResampler(int rate);
    int Rate() const { return rate_; }
    // Appends what `in` gives at 8 kHz to `out`.
    void Push(std::span<const int16_t> in, std::vector<int16_t> &out);

private:
    int rate_;
    double step_;   // input samples per output sample
    double cutoff_; // in cycles per input sample
    int half_;      // the kernel's half width in input samples
    std::vector<float> history_;
    double at_; // the next output's place in history_
};

class HostVoiceQueue {
public:
    static constexpr size_t kMaxFrames = 50; // 1 s
    static constexpr uint32_t kFrameMs = 20;

    // False for a rate outside the resampler's, or more than a second at once.
    bool Put(std::span<const int16_t> pcm, int rate);
    // The oldest frame when it is due at `nowMs`; false when none waits or it is not yet due.
    bool Take(int16_t *pcm, uint32_t nowMs);
    // Take, waiting up to waitMs for a frame to come or fall due (on the tick clock).
    bool Next(int16_t *pcm, uint32_t waitMs);

    size_t Waiting() const;
    uint64_t Dropped() const; // frames that went to make room

private:
    using Frame = std::array<int16_t, kTalkFrameSamples>;
    void Queue(const Frame &frame); // lock_ held

    mutable std::mutex lock_;
    std::condition_variable arrived_;
    std::unique_ptr<VoiceResampler> resampler_; // for the last Put's rate
    std::vector<int16_t> resampled_;            // the part of a frame not yet whole
    std::array<Frame, kMaxFrames> frames_{};
    size_t first_ = 0;
    size_t count_ = 0;
    uint64_t dropped_ = 0;
    bool paced_ = false; // a frame left and the next one is due at dueMs_
    uint32_t dueMs_ = 0;
};

// The TalkVoice of a conversation that takes the host's PCM.
class HostVoice final : public TalkVoice {
public:
    explicit HostVoice(std::shared_ptr<HostVoiceQueue> queue) : queue_(std::move(queue)) {}
    bool Open() override { return true; }
    void Close() override {}
    bool NextFrame(int16_t *pcm) override;

private:
    std::shared_ptr<HostVoiceQueue> queue_;
};

} // namespace vlnet
