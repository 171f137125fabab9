/*
 * Moves talk audio between the sound devices and the talk threads. A capture thread reads frames
 * into a ring described by first_ and filled_, from which NextFrame copies them out oldest first;
 * the lock covers the ring, and dataReady_ tells a waiting sender that a frame has come. Playback
 * has no thread of its own: Play hands its periods straight to the output. TalkPlayback::Close
 * must come after the last Play has returned, because output_ is used without a lock.
 */
#include "talk_audio.h"

#include "media/audio_device.h"
#include "platform/error_log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vlnet {
namespace {
constexpr int kReadWaitMs = 100;
constexpr uint32_t kFrameWaitMs = 10;
} // namespace

TalkCapture::~TalkCapture() { Close(); }

bool TalkCapture::Open() {
    if (input_) {
        return true;
    }
    // An earlier Close left this at 1, which would end the new thread's loop at once.
    closing_ = 0;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        first_ = 0;
        filled_ = 0;
    }
    dataReady_.Reset();
    input_ = CreateAudioInput();
    if (!input_->Open(static_cast<int>(kTalkFrameSamples), kSlots)) {
        LogError(" waveInOpen failed! error:%d,%d,uWavNum :%d\n", errno, input_->LastError(),
                 SoundDeviceCount());
        input_.reset();
        return false;
    }
    if (!StartThread()) {
        LogError(" waveInStart failed! error:%d\n", errno);
        input_->Close();
        input_.reset();
        return false;
    }
    return true;
}

void TalkCapture::Close() {
    closing_ = 1;
    // The thread uses input_ without a lock, so it has to end before the device is closed and
    // freed.
    Join();
    if (input_) {
        input_->Close();
        input_.reset();
    }
}

void TalkCapture::Thread() {
    ThreadStarted();
    Frame frame{};
    while (closing_ == 0) {
        const int got = input_->Read(frame.data(), static_cast<int>(frame.size()), kReadWaitMs);
        if (got < 0) {
            return; // the device broke: no more frames
        }
        if (got == 0) {
            continue;
        }
        {
            const std::lock_guard<std::mutex> guard(lock_);
            if (filled_ == kSlots) {
                first_ = (first_ + 1) % kSlots; // the oldest frame is lost
                --filled_;
                overwritten_.fetch_add(1, std::memory_order_relaxed);
            }
            // With first_ at 14 and filled_ at 5, the new frame goes to slot 19 % 16 = 3.
            slots_[static_cast<size_t>((first_ + filled_) % kSlots)] = frame;
            ++filled_;
        }
        dataReady_.Set();
    }
}

bool TalkCapture::NextFrame(int16_t *pcm) {
    const auto take = [&] {
        const std::lock_guard<std::mutex> guard(lock_);
        if (filled_ == 0) {
            // Reset under the lock while the ring is empty: a frame stored later sets the event
            // again, so the wait below cannot miss it.
            dataReady_.Reset();
            return false;
        }
        const Frame &frame = slots_[static_cast<size_t>(first_)];
        std::memcpy(pcm, frame.data(), sizeof frame);
        first_ = (first_ + 1) % kSlots;
        --filled_;
        return true;
    };
    if (take()) {
        return true;
    }
    dataReady_.Wait(kFrameWaitMs);
    return take();
}

bool TalkPlayback::Open() {
    if (output_) {
        return true;
    }
    output_ = CreateAudioOutput();
    if (!output_->Open(static_cast<int>(kTalkFrameSamples), kBuffers)) {
        LogError("waveOutOpen failed! error code: %d\n", output_->LastError());
        output_.reset();
        return false;
    }
    return true;
}

void TalkPlayback::Close() {
    if (output_) {
        output_->Close();
        output_.reset();
    }
}

bool TalkPlayback::Play(const int16_t *pcm, size_t samples) {
    if (!output_ || samples == 0) {
        return false;
    }
    bool queued = false;
    // A frame of 400 samples goes out as 160, 160 and 80.
    for (size_t at = 0; at < samples; at += kTalkFrameSamples) {
        const auto period = static_cast<int>(std::min(kTalkFrameSamples, samples - at));
        if (output_->Room() < period) {
            ++dropped_; // the device is a whole ring behind: this period goes
            continue;
        }
        // Write stands left of the || so that it still runs when an earlier period was queued.
        queued = output_->Write(pcm + at, period, noWait_) == AudioOutput::WriteResult::Done ||
                 queued;
    }
    return queued;
}

} // namespace vlnet
