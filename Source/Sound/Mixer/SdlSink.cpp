#include "Mixer/SinkDevice.h"
#include "Mixer/Sinks.h"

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
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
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
