// Sound devices behind one interface each: AudioOutput plays PCM, AudioInput captures it. The
// format is the library's one sound format, 16-bit signed mono PCM at 8000 samples a second.
// The backend is chosen in one place (CreateAudioOutput, CreateAudioInput): this platform's
// sound devices (CreateDeviceOutput, CreateDeviceInput: ALSA on Linux, wave devices on Windows)
// on the device the environment names, or the null backend, which keeps the pace of a real
// device without one ("none" as the device name, or a factory a test installs).
//
// Threads: a device object is used by one thread; the stop flag given to its waits is set by
// another.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vlnet {

inline constexpr int kAudioRate = 8000;

class AudioOutput {
public:
    enum class WriteResult { Done, Stopped, Failed };

    virtual ~AudioOutput() = default;
    // Opens the device with periods of `periodFrames` and at most `periods` of them queued;
    // false when it cannot be opened or will not take the format.
    virtual bool Open(int periodFrames, int periods) = 0;
    // Queues the frames, waiting in slices while the device is full. Stopped when `stop` was
    // set during a wait (the rest is not queued); Failed when the device broke for good.
    virtual WriteResult Write(const int16_t *pcm, int frames, const std::atomic<bool> &stop) = 0;
    // Frames that can be queued now without waiting.
    virtual int Room() = 0;
    // Drops what is still queued and closes the device.
    virtual void Close() = 0;
    // The device's error code of the last failed call (0: none), for log lines.
    int LastError() const { return lastError_; }

protected:
    int lastError_ = 0;
};

class AudioInput {
public:
    virtual ~AudioInput() = default;
    // Opens the device with periods of `periodFrames` and room for `periods` of them.
    virtual bool Open(int periodFrames, int periods) = 0;
    // Fills `frames` frames: `frames`, or 0 when they did not come within `timeoutMs`, or -1 when
    // the device broke for good. A time-out keeps what was read so far for the next call.
    virtual int Read(int16_t *pcm, int frames, int timeoutMs) = 0;
    virtual void Close() = 0;
    // The device's error code of the last failed call (0: none), for log lines.
    int LastError() const { return lastError_; }

protected:
    int lastError_ = 0;
};

// The device names: $VLNET_AUDIO_DEVICE for output and $VLNET_CAPTURE_DEVICE for input, "default"
// when unset or empty.
std::string AudioOutputDeviceName();
std::string AudioInputDeviceName();

std::unique_ptr<AudioOutput> CreateAudioOutput();
std::unique_ptr<AudioInput> CreateAudioInput();

// This platform's sound devices by name (one definition per platform, chosen by the file the
// build compiles): ALSA device names on Linux; on Windows "default" for the wave mapper or a
// device's number. The device is opened by Open, which fails for a name that names none.
std::unique_ptr<AudioOutput> CreateDeviceOutput(const std::string &device);
std::unique_ptr<AudioInput> CreateDeviceInput(const std::string &device);
// How many sound devices the platform knows, for log lines: ALSA's cards, the wave capture
// devices.
int SoundDeviceCount();

// Replaces the choice (tests); empty functions restore it.
struct AudioBackendFactory {
    std::function<std::unique_ptr<AudioOutput>()> output;
    std::function<std::unique_ptr<AudioInput>()> input;
};
void SetAudioBackendFactory(AudioBackendFactory factory);

// Plays into nothing at the pace of a real device: a queue that drains 8000 frames a second.
class NullAudioOutput final : public AudioOutput {
public:
    bool Open(int periodFrames, int periods) override;
    WriteResult Write(const int16_t *pcm, int frames, const std::atomic<bool> &stop) override;
    int Room() override;
    void Close() override {}
    // Frames taken so far.
    uint64_t FramesPlayed() const { return played_; }

private:
    uint64_t Drained(uint32_t now) const;

    int capacity_ = 0;
    uint64_t played_ = 0;     // frames written
    uint64_t startFrame_ = 0; // frames already played when the clock was last started
    uint32_t startMs_ = 0;
    bool running_ = false;
};

// Captures silence at the pace of a real device.
class NullAudioInput final : public AudioInput {
public:
    bool Open(int periodFrames, int periods) override;
    int Read(int16_t *pcm, int frames, int timeoutMs) override;
    void Close() override {}

private:
    uint64_t delivered_ = 0;
    uint32_t startMs_ = 0;
};

} // namespace vlnet
