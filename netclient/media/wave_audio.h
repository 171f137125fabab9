// The wave-device backends of AudioOutput and AudioInput (Windows), made through
// CreateDeviceOutput and CreateDeviceInput (audio_device.h): a ring of prepared buffers, one a
// period, the device signalling an event (CALLBACK_EVENT) whenever it is done with one; waits
// on it run in slices, so a stop is seen between slices.
#pragma once

#include "media/audio_device.h"

#include <string>

namespace vlnet {

// The wave device a name selects: "default" the wave mapper (WAVE_MAPPER), a decimal number
// that device; false for any other name.
bool WaveDeviceId(const std::string &name, unsigned &id);

} // namespace vlnet
