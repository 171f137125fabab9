// The talk's own sound devices, independent of the client's audio player: TalkCapture takes the
// microphone in 20 ms frames (the capture device's TalkVoice), TalkPlayback plays the device's
// voice.
//
// TalkCapture's thread reads the capture device (AudioInput) period by period into 16 frame
// slots; when the sender falls behind, the oldest waiting frame is overwritten, so at most 320
// ms wait. TalkPlayback queues 20 ms periods on an AudioOutput with room for 16 of them and
// drops a frame when the device is that far behind.
//
// Threads: Open and Close on the conversation's thread; NextFrame on the send thread; Play on
// the receive thread. `lock` guards the slots between the capture thread and NextFrame.
#pragma once

#include "media/audio_device.h"
#include "platform/event.h"
#include "platform/jthread.h"
#include "talk/talk_protocol.h"
#include "talk/talk_voice.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace vlnet {

class TalkCapture final : public JThread, public TalkVoice {
public:
    static constexpr int kSlots = 16;

    ~TalkCapture() override;
    // Opens the capture device ($VLNET_CAPTURE_DEVICE) and starts reading; false (with the log
    // line) when the device cannot be opened. Harmless when open.
    bool Open() override;
    void Close() override;
    // The oldest waiting frame of 160 samples; false when none came within 10 ms.
    bool NextFrame(int16_t *pcm) override;
    // The device's first frames are the sound of its opening.
    int OpeningFrames() const override { return 2; }
    // Frames overwritten because the sender was behind.
    uint64_t Overwritten() const { return overwritten_.load(std::memory_order_relaxed); }

protected:
    void Thread() override;

private:
    using Frame = std::array<int16_t, kTalkFrameSamples>;

    std::unique_ptr<AudioInput> input_;
    std::atomic<int32_t> closing_{0};
    std::mutex lock_;
    std::array<Frame, kSlots> slots_{}; // guarded by lock_
    int first_ = 0;                    // the oldest filled slot
    int filled_ = 0;
    Event dataReady_{true, false};
    std::atomic<uint64_t> overwritten_{0};
};

class TalkPlayback {
public:
    static constexpr int kBuffers = 16;

    ~TalkPlayback() { Close(); }
    // Opens the playback device ($VLNET_AUDIO_DEVICE); false (with the log line) when it cannot.
    bool Open();
    void Close();
    // Queues the samples in periods of 160 (a longer frame is split across periods); a period
    // that finds the device 16 periods behind is dropped. False when nothing was queued.
    bool Play(const int16_t *pcm, size_t samples);
    uint64_t Dropped() const { return dropped_; }

private:
    std::unique_ptr<AudioOutput> output_;
    std::atomic<bool> noWait_{true}; // a full device is never waited for
    uint64_t dropped_ = 0;
};

} // namespace vlnet
