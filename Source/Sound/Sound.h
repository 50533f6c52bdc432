#pragma once
// The sound service: process-wide functions that open sound output on the
// main window, play sound resources by name (once, or looped, with delays,
// fades and three volumes), stop them by name, mute and unmute everything,
// and close down.
//
// Names are resource paths such as ":Hover.wav" or ":slideshow/Loop.ogg". A
// ".wav" name whose resource is missing plays the ".ogg" resource of the same
// base name, converted to WAVE data once. WAV sounds play from static buffers
// (a duplicate while the same sound still plays); Ogg sounds stream through an
// OggStreamPlayer. A sound with a loop, a delay or a fade, and every Ogg
// sound, runs on a "Sound Worker" thread of its own.
//
// Every function here is called on the GUI thread. At most 16 different sound
// names play in one run (a slot stays with its name until stopAll).

#include "Mixer/SoundDevice.h"

#include <cstdint>

class QWidget;

namespace Sound {

// Opens output on `window` (which must have a native window). True when
// output is ready; a second call after success changes nothing. A failure
// (no window, no audio device) leaves output closed for the rest of the run.
bool initialize(QWidget* window);

// Plays `name`. Times in milliseconds; volumes 0 to 100. A name ending in
// "ogg" or "oga" (any case) takes the Ogg path, "wav" the WAV path; any other
// answers 1 and plays nothing.
char play(const char* name, bool globalFocus, bool loop, int delayBefore, int fadeIn, int delayAfter,
          int fadeOut, int startVolume, int playVolume, int endVolume);
// play(name, false, false, 0, 0, 0, 0, volume, volume, volume).
char playOnce(const char* name, int volume);

// A looping sound goes on to its delay after and fade-out; a busy one-shot
// stops at once. A plain WAV play is not stopped by name.
void stop(const char* name);

void toggleMute();
bool isMuted();

// Stops everything and empties every slot, waiting at most 3000 ms for each
// sound whose worker is still running.
void stopAll();
// stopAll, then frees the WAVE data converted from Ogg.
void shutdown();

// --- shared with the Ogg player and the tests ---

enum NameKind { k_NameOgg = 0, k_NameWav = 1, k_NameOther = 2 };
NameKind classifyName(const char* name);

constexpr int k_VolumeSteps = 101;
// Hundredths of a decibel by volume index 0-100.
extern const int16_t SoundVolumeTable[k_VolumeSteps];
// The table entry of `index`, clamped to 0-100.
int32_t VolumeOfIndex(int index);

// The parsed form of a WAVE file.
struct WavRecord {
    const uint8_t* pcm;        // the "data" chunk's bytes, inside the file's bytes
    uint32_t pcmBytes;
    Mixer::WaveFormat format;  // from the "fmt " chunk
};
// The chunk `id` among the chunks at `chunks`: its data and size. Chunks
// of odd size are followed by a pad byte.
bool findRiffChunk(const uint8_t* chunks, uint32_t remaining, const char id[4], const uint8_t** data,
                   uint32_t* size);
// A "RIFF"/"WAVE" file with a "fmt " chunk of at least 16 bytes and a "data"
// chunk after it, both within `size`.
bool parseWave(const uint8_t* bytes, uint32_t size, WavRecord* record);

// Where the audio system's own messages go (the library behind the device,
// which would print them on the terminal), from whichever thread the library
// runs on; null drops them. Set before initialize. What the library says
// while the output opens comes in one line with the open's outcome; later,
// each message it has not said before comes once, in a line of its own.
using DiagnosticsSink = void (*)(const char* line);
void setDiagnosticsSink(DiagnosticsSink sink);

// Output state: the device while output is ready, else null.
bool outputReady();
Mixer::SoundDevice* outputDevice();

} // namespace Sound
