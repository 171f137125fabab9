#include "av_sound.h"

#include "core/client_context.h"
#include "platform/shared_field.h"
#include "source/conduit.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdlib>
#include <new>

namespace {

// Sets up an open PCM for the player's format; false when the device cannot take it.
bool Configure(snd_pcm_t *pcm) {
    snd_pcm_hw_params_t *hw = nullptr;
    if (snd_pcm_hw_params_malloc(&hw) < 0) {
        return false;
    }
    snd_pcm_uframes_t period = CAVSound::kPeriodFrames;
    snd_pcm_uframes_t ring = static_cast<snd_pcm_uframes_t>(CAVSound::kPeriodFrames) * CAVSound::kPeriods;
    int dir = 0;
    bool ok = snd_pcm_hw_params_any(pcm, hw) >= 0 &&
              snd_pcm_hw_params_set_rate_resample(pcm, hw, 1) >= 0 &&
              snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
              snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) >= 0 &&
              snd_pcm_hw_params_set_channels(pcm, hw, 1) >= 0 &&
              snd_pcm_hw_params_set_rate(pcm, hw, CAVSound::kSampleRate, 0) >= 0 &&
              snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir) >= 0 &&
              snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &ring) >= 0 &&
              snd_pcm_hw_params(pcm, hw) >= 0;
    snd_pcm_hw_params_free(hw);
    if (!ok) {
        return false;
    }
    // Playback starts with the first period written (as waveOutWrite starts the device) and a
    // write may proceed as soon as one period is free.
    snd_pcm_sw_params_t *sw = nullptr;
    if (snd_pcm_sw_params_malloc(&sw) < 0) {
        return false;
    }
    ok = snd_pcm_sw_params_current(pcm, sw) >= 0 &&
         snd_pcm_sw_params_set_start_threshold(pcm, sw, period) >= 0 &&
         snd_pcm_sw_params_set_avail_min(pcm, sw, period) >= 0 && snd_pcm_sw_params(pcm, sw) >= 0;
    snd_pcm_sw_params_free(sw);
    return ok;
}

} // namespace

CAVSound::~CAVSound() {
    Stop();
    FreeBuffers();
}

void CAVSound::Bind(ClientContext *client, CBufferConduit *audioConduit) {
    client_ = client;
    audioConduit_ = audioConduit;
}

int CAVSound::AllocateBuffers() {
    stopRequested_.store(0);
    if (!buffer_) {
        buffer_.reset(new (std::nothrow) uint8_t[kPeriodBytes]);
    }
    return buffer_ ? 1 : 0;
}

void CAVSound::FreeBuffers() {
    Stop(); // the thread may not outlive its buffer; without a thread this only joins nothing
    buffer_.reset();
}

int CAVSound::Stop() {
    stopRequested_.store(1);
    if (audioConduit_ != nullptr) {
        audioConduit_->Wake(); // a waiting read returns now, not at its time-out
    }
    Join();
    return 0;
}

const char *CAVSound::DeviceName() {
    const char *name = std::getenv("VLNET_AUDIO_DEVICE");
    return name != nullptr && name[0] != '\0' ? name : "default";
}

void CAVSound::Closed() {
    if (client_ != nullptr) {
        vlnet::Store(client_->soundClosed, 1);
    }
    if (audioConduit_ != nullptr) {
        audioConduit_->Clear();
    }
}

bool CAVSound::Fill() {
    int32_t remaining = 0;
    while (stopRequested_.load() == 0) {
        if (audioConduit_->Read(buffer_.get(), kPeriodBytes, &remaining, kReadTimeoutMs) ==
            kPeriodBytes) {
            return true;
        }
    }
    return false;
}

void CAVSound::Thread() {
    ThreadStarted();
    snd_pcm_t *pcm = nullptr;
    if (!buffer_ || audioConduit_ == nullptr ||
        snd_pcm_open(&pcm, DeviceName(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        Closed();
        return;
    }
    if (!Configure(pcm)) {
        snd_pcm_close(pcm);
        Closed();
        return;
    }

    bool deviceOk = true;
    while (deviceOk && Fill()) {
        // A buffer that was filled is handed to the device even when a stop arrives meanwhile;
        // the drop below discards it with the rest of the queue.
        snd_pcm_uframes_t done = 0;
        while (done < static_cast<snd_pcm_uframes_t>(kPeriodFrames)) {
            const snd_pcm_sframes_t written =
                snd_pcm_writei(pcm, buffer_.get() + done * 2, kPeriodFrames - done);
            if (written >= 0) {
                done += static_cast<snd_pcm_uframes_t>(written);
                continue;
            }
            if (written == -EAGAIN) {
                // The ring is full: wait a slice for room, looking for a stop in between.
                if (stopRequested_.load() != 0) {
                    break;
                }
                const int waited = snd_pcm_wait(pcm, kWaitSliceMs);
                if (waited >= 0) {
                    continue;
                }
                if (snd_pcm_recover(pcm, waited, 1) >= 0) {
                    continue;
                }
            } else if (snd_pcm_recover(pcm, static_cast<int>(written), 1) >= 0) {
                // The device ran dry (or was suspended): prepared again, the write is repeated.
                continue;
            }
            deviceOk = false; // gone or broken: end as on a stop
            break;
        }
    }

    snd_pcm_drop(pcm);
    snd_pcm_close(pcm);
    Closed();
}
