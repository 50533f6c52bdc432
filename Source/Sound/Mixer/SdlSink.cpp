#include "Mixer/SinkDevice.h"
#include "Mixer/Sinks.h"

#include "system/lock/Event.h"
#include "system/thread/Thread.h"

#include <SDL2/SDL.h>

#include <cstring>

namespace Sound {
namespace Mixer {

namespace {

// What the device's callback renders: set once the device's rate is known
// and before the device is unpaused.
struct RenderTarget {
    Mixer* mixer = nullptr;
};

void SDLCALL Render(void* target, Uint8* stream, int length)
{
    Mixer* mixer = static_cast<RenderTarget*>(target)->mixer;
    if (!mixer) {
        std::memset(stream, 0, static_cast<size_t>(length));
        return;
    }
    mixer->render(reinterpret_cast<int16_t*>(stream), static_cast<uint32_t>(length) / 4);
}

// SDL's audio after a device that did not open is shut down by a thread of
// its own, "SDL Audio Close": with ALSA the shutdown waits for SDL's device
// watcher to wake (up to 100 ms), and nobody needs to wait for a failed
// open's clean-up. The subsystem may not be set up again while it is being
// shut down, so the next open waits for it first. Opens come from one thread
// at a time (the sound service's GUI thread).
constexpr uint32_t k_QuitWaitMs = 5000;

struct PendingQuit {
    Vestrane::Thread::ThreadRecord* thread = nullptr;
    Vestrane::Lock::Event done;
};
PendingQuit* s_pendingQuit = nullptr;

int QuitAudio(void* argument)
{
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    static_cast<PendingQuit*>(argument)->done.Set();
    return 0;
}

void QuitAudioAside()
{
    PendingQuit* pending = new PendingQuit;
    if (!Vestrane::Thread::Create(&QuitAudio, pending, &pending->thread, "SDL Audio Close")) {
        delete pending;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return;
    }
    s_pendingQuit = pending;
}

} // namespace

bool AwaitSdlAudioQuit()
{
    PendingQuit* pending = s_pendingQuit;
    if (!pending)
        return true;
    if (!pending->done.TimedWait(k_QuitWaitMs))
        return false;
    Vestrane::Thread::Join(pending->thread);
    Vestrane::Thread::Release(pending->thread);
    delete pending;
    s_pendingQuit = nullptr;
    return true;
}

namespace {

class SdlDevice final : public SinkDevice {
public:
    SdlDevice(Mixer* mixer, SDL_AudioDeviceID id, RenderTarget* target)
        : SinkDevice(mixer), m_id(id), m_target(target)
    {
    }

private:
    void closeSink() override
    {
        SDL_CloseAudioDevice(m_id);  // returns once the callback has finished
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        delete m_target;
    }

    SDL_AudioDeviceID m_id;
    RenderTarget* m_target;
};

} // namespace

SoundDevice* OpenSdlOutput(std::string* error)
{
    if (!AwaitSdlAudioQuit()) {
        if (error)
            *error = "SDL's audio is still being shut down";
        return nullptr;
    }
    // SDL's own handlers for SIGINT and SIGTERM would turn them into quit
    // events that this program never reads: the signals keep their meaning.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        if (error)
            *error = SDL_GetError();
        return nullptr;
    }
    RenderTarget* target = new RenderTarget;
    SDL_AudioSpec wanted{};
    wanted.freq = 48000;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 2;
    wanted.samples = 1024;
    wanted.callback = &Render;
    wanted.userdata = target;
    SDL_AudioSpec obtained{};
    const SDL_AudioDeviceID id =
        SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (id == 0) {
        if (error)
            *error = SDL_GetError();
        delete target;
        QuitAudioAside();
        return nullptr;
    }
    // The callback has not run yet: the device starts paused.
    target->mixer = Mixer::create(static_cast<uint32_t>(obtained.freq));
    SdlDevice* device = new SdlDevice(target->mixer, id, target);
    SDL_PauseAudioDevice(id, 0);
    return device;
}

} // namespace Mixer
} // namespace Sound
