// The one choice of sound backend: a test's factory, else the null backend for the device name
// "none", else the platform's devices.
#include "media/audio_device.h"

#include <cstdlib>
#include <mutex>
#include <string>

namespace vlnet {
namespace {

constexpr char kNoDevice[] = "none";

std::mutex factoryLock;
// Built on first use, so a call made during another file's static initialisation still finds it
// ready. Callers hold factoryLock for as long as they use the reference.
AudioBackendFactory &Factory() {
    static AudioBackendFactory factory; // guarded by factoryLock
    return factory;
}

std::string DeviceFrom(const char *variable) {
    const char *name = std::getenv(variable);
    // A variable set to nothing counts as unset, so both give "default".
    return name != nullptr && name[0] != '\0' ? name : "default";
}

} // namespace

std::string AudioOutputDeviceName() { return DeviceFrom("VLNET_AUDIO_DEVICE"); }
std::string AudioInputDeviceName() { return DeviceFrom("VLNET_CAPTURE_DEVICE"); }

std::unique_ptr<AudioOutput> CreateAudioOutput() {
    {
        const std::lock_guard<std::mutex> guard(factoryLock);
        if (Factory().output) {
            // The function runs with factoryLock held, and std::mutex is not recursive, so it must
            // not call SetAudioBackendFactory or either Create function.
            return Factory().output();
        }
    }
    const std::string device = AudioOutputDeviceName();
    if (device == kNoDevice) {
        return std::make_unique<NullAudioOutput>();
    }
    return CreateDeviceOutput(device);
}

std::unique_ptr<AudioInput> CreateAudioInput() {
    {
        const std::lock_guard<std::mutex> guard(factoryLock);
        if (Factory().input) {
            return Factory().input();
        }
    }
    const std::string device = AudioInputDeviceName();
    if (device == kNoDevice) {
        return std::make_unique<NullAudioInput>();
    }
    return CreateDeviceInput(device);
}

// Replaces both makers together. One left empty falls back to the choice by device name, and
// devices already created are unaffected.
void SetAudioBackendFactory(AudioBackendFactory factory) {
    const std::lock_guard<std::mutex> guard(factoryLock);
    Factory() = std::move(factory);
}

} // namespace vlnet
