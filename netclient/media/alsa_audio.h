// The ALSA backends of AudioOutput and AudioInput (non-blocking PCMs waited on in slices, so a
// stop is seen between slices). Made only by the factory in audio_device.cpp.
#pragma once

#include "media/audio_device.h"

#include <memory>
#include <string>

namespace vlnet {

std::unique_ptr<AudioOutput> CreateAlsaOutput(const std::string &device);
std::unique_ptr<AudioInput> CreateAlsaInput(const std::string &device);
// How many sound cards ALSA knows, for log lines.
int AlsaCardCount();

} // namespace vlnet
