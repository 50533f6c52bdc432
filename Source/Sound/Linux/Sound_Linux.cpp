// The sound service's platform: the output device and the window check.
#include "Mixer/Sinks.h"
#include "SoundTesting.h"

#include <QDebug>
#include <QWidget>

#include <cstdlib>
#include <string>

namespace Sound {

namespace {

// The system's audio device, or a WAVE file when VESTRANE_SOUND_WAVFILE names
// one (for runs without an audio device).
Mixer::SoundDevice* OpenSystemDevice()
{
    if (const char* path = std::getenv("VESTRANE_SOUND_WAVFILE"); path && *path)
        return Mixer::OpenWavFileOutput(path, 48000);
    std::string error;
    Mixer::SoundDevice* device = Mixer::OpenSdlOutput(&error);
    if (!device)
        qDebug("No sound output: %s", error.c_str());
    return device;
}

bool HasNativeWindow(QWidget* window)
{
    return window->window()->winId() != 0;
}

const Platform k_SystemPlatform = {&OpenSystemDevice, &HasNativeWindow};

} // namespace

const Platform& SystemPlatform()
{
    return k_SystemPlatform;
}

} // namespace Sound
