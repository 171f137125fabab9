#include "wave_audio.h"

#include "platform/debug_output.h"
#include "platform/shared_field.h"
#include "platform/ticks.h"

#include <windows.h>

#include <mmsystem.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <vector>

namespace vlnet {
namespace {

constexpr DWORD kWaitSliceMs = 20;

// One period's buffer and the header the device knows it by. The header points into the
// samples, so a buffer stays where it is while the device has it.
struct WaveBuffer {
    WAVEHDR header{};
    std::vector<int16_t> samples;
    bool queued = false; // handed to the device and not yet taken back
};

// The device has finished with the buffer (set by the device's thread).
bool Finished(const WaveBuffer &buffer) {
    return (Load(buffer.header.dwFlags) & WHDR_DONE) != 0;
}

// What playback and capture call by other names.
struct PlaybackApi {
    using Handle = HWAVEOUT;
    static constexpr const char *kWhat = "playback";
    static MMRESULT Open(Handle *wave, UINT id, const WAVEFORMATEX *format, HANDLE event) {
        return waveOutOpen(wave, id, format, reinterpret_cast<DWORD_PTR>(event), 0,
                           CALLBACK_EVENT);
    }
    static MMRESULT Prepare(Handle wave, WAVEHDR *header) {
        return waveOutPrepareHeader(wave, header, sizeof *header);
    }
    static MMRESULT Unprepare(Handle wave, WAVEHDR *header) {
        return waveOutUnprepareHeader(wave, header, sizeof *header);
    }
    static MMRESULT Reset(Handle wave) { return waveOutReset(wave); }
    static MMRESULT Close(Handle wave) { return waveOutClose(wave); }
};

struct CaptureApi {
    using Handle = HWAVEIN;
    static constexpr const char *kWhat = "capture";
    static MMRESULT Open(Handle *wave, UINT id, const WAVEFORMATEX *format, HANDLE event) {
        return waveInOpen(wave, id, format, reinterpret_cast<DWORD_PTR>(event), 0,
                          CALLBACK_EVENT);
    }
    static MMRESULT Prepare(Handle wave, WAVEHDR *header) {
        return waveInPrepareHeader(wave, header, sizeof *header);
    }
    static MMRESULT Unprepare(Handle wave, WAVEHDR *header) {
        return waveInUnprepareHeader(wave, header, sizeof *header);
    }
    static MMRESULT Reset(Handle wave) { return waveInReset(wave); }
    static MMRESULT Close(Handle wave) { return waveInClose(wave); }
};

// An open wave device with its event and its ring of prepared buffers.
template <typename Api> class WaveDevice {
public:
    WaveDevice() = default;
    ~WaveDevice() { Close(); }
    WaveDevice(const WaveDevice &) = delete;
    WaveDevice &operator=(const WaveDevice &) = delete;

    // Opens the named device for 8 kHz mono 16-bit PCM with `periods` prepared buffers of
    // `frames`; MMSYSERR_NOERROR when open, else the error (and nothing open).
    MMRESULT Open(const std::string &name, int frames, int periods) {
        Close();
        const MMRESULT result = TryOpen(name, frames, periods);
        if (result != MMSYSERR_NOERROR) {
            char text[MAXERRORLENGTH] = "unknown error";
            waveOutGetErrorTextA(result, text, sizeof text);
            DebugOutput("sound: the wave %s device \"%s\" cannot be used: %s (%u)\n", Api::kWhat,
                        name.c_str(), text, result);
            Close();
        }
        return result;
    }

    // Takes every buffer back from the device, dropping what it still held, and closes it.
    void Close() {
        if (handle != nullptr) {
            Api::Reset(handle);
            for (WaveBuffer &buffer : buffers) {
                if ((buffer.header.dwFlags & WHDR_PREPARED) != 0) {
                    Api::Unprepare(handle, &buffer.header);
                }
            }
            Api::Close(handle);
            handle = nullptr;
        }
        buffers.clear();
        if (event != nullptr) {
            CloseHandle(event);
            event = nullptr;
        }
    }

    bool IsOpen() const { return handle != nullptr; }
    // Returns when the device finished a buffer, or after `ms`.
    void Wait(DWORD ms) const { WaitForSingleObject(event, ms); }
    // The buffer after `next` in the ring.
    void Advance() { next = (next + 1) % buffers.size(); }

    typename Api::Handle handle = nullptr;
    std::vector<WaveBuffer> buffers;
    int periodFrames = 0;
    size_t next = 0; // the buffer written next (playback), or read next (capture)

private:
    MMRESULT TryOpen(const std::string &name, int frames, int periods) {
        UINT id = 0;
        if (!WaveDeviceId(name, id)) {
            return MMSYSERR_BADDEVICEID;
        }
        if (frames <= 0 || periods <= 0) {
            return MMSYSERR_INVALPARAM;
        }
        // Auto-reset: a buffer finished between a look at the ring and the wait is not missed.
        event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (event == nullptr) {
            return MMSYSERR_NOMEM;
        }
        WAVEFORMATEX format{};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = 1;
        format.nSamplesPerSec = kAudioRate;
        format.wBitsPerSample = 16;
        format.nBlockAlign = format.nChannels * format.wBitsPerSample / 8;
        format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
        const MMRESULT opened = Api::Open(&handle, id, &format, event);
        if (opened != MMSYSERR_NOERROR) {
            handle = nullptr;
            return opened;
        }
        periodFrames = frames;
        next = 0;
        buffers = std::vector<WaveBuffer>(static_cast<size_t>(periods));
        for (WaveBuffer &buffer : buffers) {
            buffer.samples.assign(static_cast<size_t>(frames), 0);
            buffer.header.lpData = reinterpret_cast<LPSTR>(buffer.samples.data());
            buffer.header.dwBufferLength = static_cast<DWORD>(frames) * sizeof(int16_t);
            const MMRESULT prepared = Api::Prepare(handle, &buffer.header);
            if (prepared != MMSYSERR_NOERROR) {
                return prepared;
            }
        }
        return MMSYSERR_NOERROR;
    }

    HANDLE event = nullptr;
};

class WaveOutput final : public AudioOutput {
public:
    explicit WaveOutput(std::string device) : device_(std::move(device)) {}
    ~WaveOutput() override { WaveOutput::Close(); }

    bool Open(int periodFrames, int periods) override {
        lastError_ = static_cast<int>(wave_.Open(device_, periodFrames, periods));
        return lastError_ == MMSYSERR_NOERROR;
    }

    int Room() override {
        if (!wave_.IsOpen()) {
            return 0;
        }
        const auto idle = std::count_if(wave_.buffers.begin(), wave_.buffers.end(), [](auto &b) {
            return !b.queued || Finished(b);
        });
        return static_cast<int>(idle) * wave_.periodFrames;
    }

    WriteResult Write(const int16_t *pcm, int frames, const std::atomic<bool> &stop) override {
        if (!wave_.IsOpen()) {
            lastError_ = MMSYSERR_INVALHANDLE;
            return WriteResult::Failed;
        }
        int done = 0;
        while (done < frames) {
            WaveBuffer &buffer = wave_.buffers[wave_.next];
            if (buffer.queued && !Finished(buffer)) {
                // Every buffer is queued: wait a slice for one, looking for a stop in between.
                if (stop.load()) {
                    return WriteResult::Stopped;
                }
                wave_.Wait(kWaitSliceMs);
                continue;
            }
            // A short piece goes in a buffer of its own: the device plays it as it is.
            const int take = std::min(frames - done, wave_.periodFrames);
            std::copy_n(pcm + done, take, buffer.samples.begin());
            buffer.header.dwBufferLength = static_cast<DWORD>(take) * sizeof(int16_t);
            buffer.header.dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
            const MMRESULT written = waveOutWrite(wave_.handle, &buffer.header, sizeof buffer.header);
            if (written != MMSYSERR_NOERROR) {
                lastError_ = static_cast<int>(written);
                return WriteResult::Failed; // gone or broken
            }
            buffer.queued = true;
            wave_.Advance();
            done += take;
        }
        return WriteResult::Done;
    }

    void Close() override { wave_.Close(); } // the reset returns what is queued unplayed

private:
    std::string device_;
    WaveDevice<PlaybackApi> wave_;
};

class WaveInput final : public AudioInput {
public:
    explicit WaveInput(std::string device) : device_(std::move(device)) {}
    ~WaveInput() override { WaveInput::Close(); }

    bool Open(int periodFrames, int periods) override {
        MMRESULT result = wave_.Open(device_, periodFrames, periods);
        for (size_t i = 0; result == MMSYSERR_NOERROR && i < wave_.buffers.size(); ++i) {
            result = Queue(wave_.buffers[i]);
        }
        if (result == MMSYSERR_NOERROR) {
            result = waveInStart(wave_.handle);
        }
        lastError_ = static_cast<int>(result);
        if (result != MMSYSERR_NOERROR) {
            wave_.Close();
            return false;
        }
        taken_ = 0;
        return true;
    }

    int Read(int16_t *pcm, int frames, int timeoutMs) override {
        const auto capacity = wave_.buffers.size() * static_cast<size_t>(wave_.periodFrames);
        if (!wave_.IsOpen() || frames < 0 || static_cast<size_t>(frames) > capacity) {
            return -1;
        }
        const uint32_t started = GetTickCountMs();
        // Nothing is taken from the buffers until all the frames are there: a time-out leaves
        // what came so far for the next call.
        while (Recorded() < static_cast<size_t>(frames)) {
            const uint32_t waited = GetTickCountMs() - started;
            if (waited >= static_cast<uint32_t>(timeoutMs)) {
                return 0;
            }
            wave_.Wait(std::min<DWORD>(kWaitSliceMs, static_cast<DWORD>(timeoutMs) - waited));
        }
        return Take(pcm, static_cast<size_t>(frames)) ? frames : -1;
    }

    void Close() override { wave_.Close(); }

private:
    static size_t FramesIn(const WaveBuffer &buffer) {
        return buffer.header.dwBytesRecorded / sizeof(int16_t);
    }

    MMRESULT Queue(WaveBuffer &buffer) {
        buffer.header.dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
        buffer.header.dwBytesRecorded = 0;
        return waveInAddBuffer(wave_.handle, &buffer.header, sizeof buffer.header);
    }

    // Frames captured and not yet taken, in the finished buffers from the next one on.
    size_t Recorded() const {
        size_t frames = 0;
        size_t at = wave_.next;
        for (size_t n = 0; n < wave_.buffers.size() && Finished(wave_.buffers[at]); ++n) {
            frames += FramesIn(wave_.buffers[at]);
            at = (at + 1) % wave_.buffers.size();
        }
        return frames - taken_;
    }

    // Copies frames the buffers hold, handing each emptied buffer back to the device.
    bool Take(int16_t *pcm, size_t frames) {
        while (frames > 0) {
            WaveBuffer &buffer = wave_.buffers[wave_.next];
            const size_t take = std::min(frames, FramesIn(buffer) - taken_);
            pcm = std::copy_n(buffer.samples.begin() + static_cast<ptrdiff_t>(taken_), take, pcm);
            frames -= take;
            taken_ += take;
            if (taken_ == FramesIn(buffer)) {
                const MMRESULT queued = Queue(buffer);
                if (queued != MMSYSERR_NOERROR) {
                    lastError_ = static_cast<int>(queued);
                    return false;
                }
                wave_.Advance();
                taken_ = 0;
            }
        }
        return true;
    }

    std::string device_;
    WaveDevice<CaptureApi> wave_;
    size_t taken_ = 0; // frames already taken from the next buffer
};

} // namespace

bool WaveDeviceId(const std::string &name, unsigned &id) {
    if (name == "default") {
        id = WAVE_MAPPER;
        return true;
    }
    unsigned number = 0;
    const char *end = name.data() + name.size();
    const auto parsed = std::from_chars(name.data(), end, number);
    // Digits alone, and never the mapper's own number written out.
    if (name.empty() || parsed.ec != std::errc() || parsed.ptr != end || number == WAVE_MAPPER) {
        return false;
    }
    id = number;
    return true;
}

std::unique_ptr<AudioOutput> CreateDeviceOutput(const std::string &device) {
    return std::make_unique<WaveOutput>(device);
}

std::unique_ptr<AudioInput> CreateDeviceInput(const std::string &device) {
    return std::make_unique<WaveInput>(device);
}

int SoundDeviceCount() { return static_cast<int>(waveInGetNumDevs()); }

} // namespace vlnet
