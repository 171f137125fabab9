#include "av_sound.h"

#include "media/audio_device.h"
#include "platform/shared_field.h"
#include "pipeline/conduit.h"

#include <new>

CAVSound::~CAVSound() {
    Stop();
    FreeBuffers();
}

void CAVSound::Bind(vlnet::AudioControl *audio, CBufferConduit *audioConduit) {
    audio_ = audio;
    audioConduit_ = audioConduit;
}

int CAVSound::AllocateBuffers() {
    if (!buffer_) {
        buffer_.reset(new (std::nothrow) int16_t[kPeriodFrames]);
    }
    return buffer_ ? 1 : 0;
}

void CAVSound::FreeBuffers() {
    Stop(); // the thread may not outlive its buffer; without a thread this only joins nothing
    buffer_.reset();
}

int CAVSound::Stop() {
    RequestStop();
    if (audioConduit_ != nullptr) {
        audioConduit_->Wake(); // a waiting read returns now, not at its time-out
    }
    Join();
    return 0;
}

void CAVSound::Closed() {
    if (audio_ != nullptr) {
        vlnet::Store(audio_->soundClosed, 1);
    }
    if (audioConduit_ != nullptr) {
        audioConduit_->Clear();
    }
}

bool CAVSound::Fill() {
    int32_t remaining = 0;
    while (!StopRequested()) {
        if (audioConduit_->Read(buffer_.get(), kPeriodBytes, &remaining, kReadTimeoutMs) ==
            kPeriodBytes) {
            return true;
        }
    }
    return false;
}

void CAVSound::Thread() {
    ThreadStarted();
    std::unique_ptr<vlnet::AudioOutput> output =
        buffer_ && audioConduit_ != nullptr ? vlnet::CreateAudioOutput() : nullptr;
    if (!output || !output->Open(kPeriodFrames, kPeriods)) {
        Closed();
        return;
    }
    // A buffer that was filled is handed to the device even when a stop arrives meanwhile; the
    // close below drops it with the rest of the queue.
    while (Fill()) {
        if (output->Write(buffer_.get(), kPeriodFrames,
                          StopToken()) != vlnet::AudioOutput::WriteResult::Done) {
            break; // stopped while waiting for room, or the device is gone
        }
        if (audio_ != nullptr) {
            audio_->bytesPlayed.fetch_add(kPeriodBytes, std::memory_order_relaxed);
        }
    }
    output->Close();
    Closed();
}
