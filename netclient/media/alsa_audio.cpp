// The ALSA backends of AudioOutput and AudioInput: non-blocking PCMs waited on in slices, so a
// stop is seen between slices; made through CreateDeviceOutput and CreateDeviceInput.
#include "media/audio_device.h"

#include "platform/debug_output.h"
#include "platform/ticks.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace vlnet {
namespace {

constexpr int kWaitSliceMs = 20;

// alsa-lib writes its own complaints to stderr (a page of them on a machine without a sound
// card); they go to the library's debug output instead, one line each.
void AlsaMessage(const char * /*file*/, int /*line*/, const char *function, int error,
                 const char *format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    // The analyzer loses the va_start above in a function taken by address.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    DebugOutput("alsa: %s: %s%s%s\n", function != nullptr ? function : "", text,
                error != 0 ? ": " : "", error != 0 ? snd_strerror(error) : "");
}

void QuietAlsa() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&AlsaMessage); });
}

// The one line a failed open leaves in the debug output.
void CannotOpen(const std::string &device, const char *what, int error) {
    DebugOutput("sound: the ALSA %s device \"%s\" cannot be used: %s\n", what, device.c_str(),
                snd_strerror(error));
}

// Sets up an open PCM for 8 kHz mono S16 with the given periods. Playback starts with the first
// period written (as a wave device starts with its first buffer), and a write may proceed as
// soon as one period is free; capture hands out whole periods.
bool Configure(snd_pcm_t *pcm, int periodFrames, int periods, bool capture) {
    snd_pcm_hw_params_t *hw = nullptr;
    if (snd_pcm_hw_params_malloc(&hw) < 0) {
        return false;
    }
    snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(periodFrames);
    snd_pcm_uframes_t ring = static_cast<snd_pcm_uframes_t>(periodFrames) *
                             static_cast<snd_pcm_uframes_t>(periods);
    int dir = 0;
    bool ok = snd_pcm_hw_params_any(pcm, hw) >= 0 &&
              snd_pcm_hw_params_set_rate_resample(pcm, hw, 1) >= 0 &&
              snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
              snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) >= 0 &&
              snd_pcm_hw_params_set_channels(pcm, hw, 1) >= 0 &&
              snd_pcm_hw_params_set_rate(pcm, hw, kAudioRate, 0) >= 0 &&
              snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir) >= 0 &&
              snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &ring) >= 0 &&
              snd_pcm_hw_params(pcm, hw) >= 0;
    snd_pcm_hw_params_free(hw);
    if (!ok) {
        return false;
    }
    snd_pcm_sw_params_t *sw = nullptr;
    if (snd_pcm_sw_params_malloc(&sw) < 0) {
        return false;
    }
    ok = snd_pcm_sw_params_current(pcm, sw) >= 0 &&
         snd_pcm_sw_params_set_start_threshold(pcm, sw, capture ? 1 : period) >= 0 &&
         snd_pcm_sw_params_set_avail_min(pcm, sw, period) >= 0 && snd_pcm_sw_params(pcm, sw) >= 0;
    snd_pcm_sw_params_free(sw);
    return ok;
}

class AlsaOutput final : public AudioOutput {
public:
    explicit AlsaOutput(std::string device) : device_(std::move(device)) {}
    ~AlsaOutput() override { AlsaOutput::Close(); }

    bool Open(int periodFrames, int periods) override {
        const int opened =
            snd_pcm_open(&pcm_, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        if (opened < 0) {
            lastError_ = opened;
            pcm_ = nullptr;
            CannotOpen(device_, "playback", opened);
            return false;
        }
        if (!Configure(pcm_, periodFrames, periods, false)) {
            lastError_ = -EINVAL;
            CannotOpen(device_, "playback", lastError_);
            Close();
            return false;
        }
        ring_ = static_cast<snd_pcm_sframes_t>(periodFrames) * periods;
        return true;
    }

    int Room() override {
        if (pcm_ == nullptr) {
            return 0;
        }
        snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
        if (avail < 0) {
            // Ran dry or was suspended: prepared again, the whole ring is free.
            if (snd_pcm_recover(pcm_, static_cast<int>(avail), 1) < 0) {
                lastError_ = static_cast<int>(avail);
                return 0;
            }
            avail = ring_;
        }
        return static_cast<int>(std::min<snd_pcm_sframes_t>(avail, ring_));
    }

    WriteResult Write(const int16_t *pcm, int frames, const std::atomic<bool> &stop) override {
        snd_pcm_uframes_t done = 0;
        const auto total = static_cast<snd_pcm_uframes_t>(frames);
        while (done < total) {
            const snd_pcm_sframes_t written = snd_pcm_writei(pcm_, pcm + done, total - done);
            if (written >= 0) {
                done += static_cast<snd_pcm_uframes_t>(written);
                continue;
            }
            if (written == -EAGAIN) {
                // The ring is full: wait a slice for room, looking for a stop in between.
                if (stop.load()) {
                    return WriteResult::Stopped;
                }
                const int waited = snd_pcm_wait(pcm_, kWaitSliceMs);
                if (waited >= 0 || snd_pcm_recover(pcm_, waited, 1) >= 0) {
                    continue;
                }
            } else if (snd_pcm_recover(pcm_, static_cast<int>(written), 1) >= 0) {
                // The device ran dry (or was suspended): prepared again, the write is repeated.
                continue;
            }
            lastError_ = static_cast<int>(written);
            return WriteResult::Failed; // gone or broken
        }
        return WriteResult::Done;
    }

    void Close() override {
        if (pcm_ != nullptr) {
            snd_pcm_drop(pcm_); // what is queued goes, as a wave device's reset returns it
            snd_pcm_close(pcm_);
            pcm_ = nullptr;
        }
    }

private:
    std::string device_;
    snd_pcm_t *pcm_ = nullptr;
    snd_pcm_sframes_t ring_ = 0;
};

class AlsaInput final : public AudioInput {
public:
    explicit AlsaInput(std::string device) : device_(std::move(device)) {}
    ~AlsaInput() override { AlsaInput::Close(); }

    bool Open(int periodFrames, int periods) override {
        const int opened =
            snd_pcm_open(&pcm_, device_.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
        if (opened < 0) {
            lastError_ = opened;
            pcm_ = nullptr;
            CannotOpen(device_, "capture", opened);
            return false;
        }
        if (!Configure(pcm_, periodFrames, periods, true) || snd_pcm_start(pcm_) < 0) {
            lastError_ = -EINVAL;
            CannotOpen(device_, "capture", lastError_);
            Close();
            return false;
        }
        pending_.assign(static_cast<size_t>(periodFrames) * static_cast<size_t>(periods), 0);
        have_ = 0;
        return true;
    }

    int Read(int16_t *pcm, int frames, int timeoutMs) override {
        const auto wanted = static_cast<size_t>(frames);
        if (pcm_ == nullptr || wanted > pending_.size()) {
            return -1;
        }
        const uint32_t started = GetTickCountMs();
        while (have_ < wanted) {
            const snd_pcm_sframes_t got =
                snd_pcm_readi(pcm_, pending_.data() + have_, wanted - have_);
            if (got > 0) {
                have_ += static_cast<size_t>(got);
                continue;
            }
            if (got == -EAGAIN || got == 0) {
                const uint32_t waited = GetTickCountMs() - started;
                if (waited >= static_cast<uint32_t>(timeoutMs)) {
                    return 0;
                }
                const int slice =
                    std::min(kWaitSliceMs, timeoutMs - static_cast<int>(waited));
                const int ready = snd_pcm_wait(pcm_, slice);
                if (ready >= 0 || snd_pcm_recover(pcm_, ready, 1) >= 0) {
                    continue;
                }
                return -1;
            }
            // An overrun (the reader was late) loses what the device held; capture goes on.
            if (snd_pcm_recover(pcm_, static_cast<int>(got), 1) < 0 || snd_pcm_start(pcm_) < 0) {
                return -1;
            }
        }
        std::copy_n(pending_.begin(), wanted, pcm);
        have_ = 0;
        return frames;
    }

    void Close() override {
        if (pcm_ != nullptr) {
            snd_pcm_drop(pcm_);
            snd_pcm_close(pcm_);
            pcm_ = nullptr;
        }
    }

private:
    std::string device_;
    snd_pcm_t *pcm_ = nullptr;
    std::vector<int16_t> pending_;
    size_t have_ = 0;
};

} // namespace

std::unique_ptr<AudioOutput> CreateDeviceOutput(const std::string &device) {
    QuietAlsa();
    return std::make_unique<AlsaOutput>(device);
}

std::unique_ptr<AudioInput> CreateDeviceInput(const std::string &device) {
    QuietAlsa();
    return std::make_unique<AlsaInput>(device);
}

int SoundDeviceCount() {
    QuietAlsa();
    int count = 0;
    for (int card = -1; snd_card_next(&card) == 0 && card >= 0;) {
        ++count;
    }
    return count;
}

} // namespace vlnet
