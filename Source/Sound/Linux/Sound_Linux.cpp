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
#include <mutex>
#include <set>
#include <string>

namespace Sound {

namespace {

std::atomic<DiagnosticsSink> s_diagnosticsSink{nullptr};

// ALSA repeats itself: one open of a default device that is not there is
// some forty messages about the missing card, and SDL's own threads go
// through them again. What it says while the output opens is told once, in
// one line with the outcome; after that a message already told is not told
// again, and a new one is told once.
class AlsaMessages {
public:
    void beginOpen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_opening = true;
        m_count = 0;
        m_last.clear();
    }

    // The line that tells the open's outcome and what ALSA said meanwhile;
    // empty when there is nothing to tell.
    std::string endOpen(const std::string& failure)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_opening = false;
        std::string line;
        if (!failure.empty())
            line = "No sound output: " + failure;
        if (m_count > 0) {
            if (!line.empty())
                line += "; ";
            line += m_last;
            if (m_count > 1)
                line += " (the last of " + std::to_string(m_count) + " messages of the sound library)";
        }
        return line;
    }

    // True when the message is to be told now, on a line of its own.
    bool take(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool known = m_told.count(text) != 0;
        if (!known && m_told.size() < k_MostKept)
            m_told.insert(text);
        if (m_opening) {
            ++m_count;
            m_last = text;
            return false;
        }
        return !known;
    }

private:
    static constexpr size_t k_MostKept = 512;  // distinct messages remembered

    std::mutex m_mutex;
    bool m_opening = false;
    int m_count = 0;
    std::string m_last;
    std::set<std::string> m_told;
};

AlsaMessages& Alsa()
{
    static AlsaMessages* messages = new AlsaMessages;  // ALSA may call in while the process ends
    return *messages;
}

void Tell(const std::string& line)
{
    const DiagnosticsSink sink = s_diagnosticsSink.load();
    if (sink && !line.empty())
        sink(line.c_str());
}

// ALSA's error handler: its message as its own handler would print it
// ("ALSA lib pcm.c:2666:(snd_pcm_open_noupdate) Unknown PCM x").
void ForwardAlsaMessage(const char* file, int line, const char* function, int error, const char* format, ...)
{
    if (!s_diagnosticsSink.load())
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
    if (Alsa().take(text))
        Tell(text);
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
    Alsa().beginOpen();
    Mixer::SoundDevice* device = Mixer::OpenSdlOutput(&error);
    if (!device && error.empty())
        error = "the device did not open";
    Tell(Alsa().endOpen(device ? std::string() : error));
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
