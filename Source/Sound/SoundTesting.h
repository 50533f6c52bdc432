#pragma once
// Test seams of the sound service: the platform's output and window check
// replaced, and the whole service returned to its state at start.

#include "Mixer/SoundDevice.h"

class QWidget;

namespace Sound {

struct Platform {
    // The output device (one reference for the service), or null.
    Mixer::SoundDevice* (*openDevice)();
    // Whether the window has a native window handle.
    bool (*hasNativeWindow)(QWidget* window);
};

const Platform& SystemPlatform();
// Replaces the platform (null: the system's). Only while output is closed.
void SetPlatform(const Platform* platform);

// stopAll, frees every cache, record and converted buffer, closes output and
// clears mute: the service as at start. Waits for the workers of dropped
// sounds to end (at most `waitMilliseconds` of real time each).
void ResetForTesting(unsigned waitMilliseconds = 10000);

// Resource lookups made by loadWav and loadOgg since the last reset.
int ResourceLookups();
// The primary buffer while output is ready.
Mixer::SoundBuffer* PrimaryBuffer();
// Sound instances not yet freed (in slots or left to their workers).
int LiveInstances();

} // namespace Sound
