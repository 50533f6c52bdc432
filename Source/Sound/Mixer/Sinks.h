#pragma once
// Devices whose mixer plays to real outputs. Each answers a SoundDevice that
// the caller releases; releasing the last reference closes the output first,
// so nothing renders into a mixer that is going away.

#include "Mixer/SoundDevice.h"

#include <cstdint>
#include <string>

namespace Sound {
namespace Mixer {

// The system's audio device through SDL (default device, 48000 Hz stereo
// 16-bit asked for; the device's rate is taken). Null when no device opens:
// SDL picks only real drivers unless SDL_AUDIODRIVER names another ("dummy",
// "disk"), and `error` then holds its reason.
SoundDevice* OpenSdlOutput(std::string* error);
// A device that did not open leaves SDL's audio to be shut down by a thread
// of its own; this waits for that (at most 5 s; false when it has not ended
// by then). The next OpenSdlOutput waits for it itself.
bool AwaitSdlAudioQuit();

// Real-time output into a WAVE file at `path` (stereo 16-bit at `rate`),
// rendered by a thread of its own in 10 ms steps; the header's sizes are
// written when the device closes. Null when the file cannot be created.
SoundDevice* OpenWavFileOutput(const std::string& path, uint32_t rate);

} // namespace Mixer
} // namespace Sound
