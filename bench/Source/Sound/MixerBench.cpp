// One second of 48000 Hz stereo output mixed from 16 playing voices (each a
// looping 16-bit stereo buffer at its own volume), against SDL's own mixing
// of the same 16 voices into the same second.

#include "Mixer/Mixer.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace Sound::Mixer;

constexpr int k_Voices = 16;
constexpr uint32_t k_Rate = 48000;

std::vector<int16_t> Voice(int index)
{
    std::vector<int16_t> samples(size_t(k_Rate) * 2);
    for (size_t i = 0; i < k_Rate; ++i) {
        const double phase = 2.0 * M_PI * (220.0 + 37.0 * index) * double(i) / k_Rate;
        samples[2 * i] = int16_t(6000 * std::sin(phase));
        samples[2 * i + 1] = int16_t(6000 * std::cos(phase));
    }
    return samples;
}

void BM_MixerSixteenVoices(benchmark::State& state)
{
    Mixer* mixer = Mixer::create(k_Rate);
    WaveFormat format{k_FormatPcm, 2, k_Rate, k_Rate * 4, 4, 16, 0};
    std::vector<SoundBuffer*> buffers;
    for (int v = 0; v < k_Voices; ++v) {
        const std::vector<int16_t> samples = Voice(v);
        BufferDescription description;
        description.bufferBytes = uint32_t(samples.size() * 2);
        description.format = &format;
        SoundBuffer* buffer = nullptr;
        mixer->createBuffer(description, &buffer);
        void* first;
        uint32_t bytes;
        buffer->lock(0, 0, &first, &bytes, nullptr, nullptr);
        std::memcpy(first, samples.data(), bytes);
        buffer->unlock(first, bytes, nullptr, 0);
        buffer->setVolume(-600);
        buffer->play(true);
        buffers.push_back(buffer);
    }
    std::vector<int16_t> out(size_t(k_Rate) * 2);
    for (auto _ : state) {
        mixer->render(out.data(), k_Rate);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * k_Rate);  // output frames
    for (SoundBuffer* buffer : buffers)
        buffer->release();
    mixer->release();
}
BENCHMARK(BM_MixerSixteenVoices)->Unit(benchmark::kMicrosecond);

// The peer: SDL_MixAudioFormat of the same voices at the matching volume.
void BM_SdlMixAudioFormatSixteenVoices(benchmark::State& state)
{
    std::vector<std::vector<int16_t>> voices;
    for (int v = 0; v < k_Voices; ++v)
        voices.push_back(Voice(v));
    // -600 hundredths of a dB in SDL's 0-128 volume scale.
    const int volume = int(std::lround(SDL_MIX_MAXVOLUME * std::pow(10.0, -600 / 2000.0)));
    std::vector<int16_t> out(size_t(k_Rate) * 2);
    const Uint32 bytes = Uint32(out.size() * 2);
    for (auto _ : state) {
        std::memset(out.data(), 0, bytes);
        for (const auto& voice : voices)
            SDL_MixAudioFormat(reinterpret_cast<Uint8*>(out.data()), reinterpret_cast<const Uint8*>(voice.data()),
                               AUDIO_S16SYS, bytes, volume);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * k_Rate);
}
BENCHMARK(BM_SdlMixAudioFormatSixteenVoices)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
