// The sound service's platform: the output device and the window check.
#include "Mixer/Sinks.h"
#include "Sound.h"
#include "SoundTesting.h"

#include <QDebug>
#include <QWidget>

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace Sound {

namespace {

std::atomic<DiagnosticsSink> s_diagnosticsSink{nullptr};

// ALSA's error handler: its message as its own handler would print it
// ("ALSA lib pcm.c:2666:(snd_pcm_open_noupdate) Unknown PCM x"), to the sink.
void ForwardAlsaMessage(const char* file, int line, const char* function, int error, const char* format, ...)
{
    const DiagnosticsSink sink = s_diagnosticsSink.load();
    if (!sink)
        return;
    char message[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    char text[1024];
    if (error != 0)
        std::snprintf(text, sizeof text, "ALSA lib %s:%d:(%s) %s: %s", file, line, function, message,
                      snd_strerror(error));
    else
        std::snprintf(text, sizeof text, "ALSA lib %s:%d:(%s) %s", file, line, function, message);
    sink(text);
}

// The system's audio device, or a WAVE file when VESTRANE_SOUND_WAVFILE names
// one (for runs without an audio device).
Mixer::SoundDevice* OpenSystemDevice()
{
    if (const char* path = std::getenv("VESTRANE_SOUND_WAVFILE"); path && *path)
        return Mixer::OpenWavFileOutput(path, 48000);
    // SDL's ALSA output loads the same library: its messages take this
    // handler from now on, instead of the terminal.
    snd_lib_error_set_handler(&ForwardAlsaMessage);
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

void setDiagnosticsSink(DiagnosticsSink sink)
{
    s_diagnosticsSink = sink;
}

const Platform& SystemPlatform()
{
    return k_SystemPlatform;
}

} // namespace Sound
