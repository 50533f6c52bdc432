#pragma once
// The software mixer behind SoundDevice: it keeps the buffers and, on each
// render, adds every playing buffer into interleaved 16-bit stereo at the
// output rate (linear interpolation when a buffer's rate differs), each scaled
// by its own gain and the primary buffer's, saturating the sum. A sink (null,
// WAV file or the system's audio device) calls render() for the frames it
// needs.

#include "Mixer/SoundDevice.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Sound {
namespace Mixer {

struct MixerState;

// One play() of a buffer, as the mixer saw it (kept while recording).
struct VoiceStart {
    std::string label;   // the buffer's label
    int32_t volume;      // its volume when the play started
    bool looping;
    uint64_t frame;      // output frames rendered before it
};

class Mixer : public SoundDevice {
public:
    // `outputRate` frames per second of stereo output.
    static Mixer* create(uint32_t outputRate);

    void addReference() override;
    void release() override;
    bool setCooperativeLevel(uint32_t level) override;
    bool createBuffer(const BufferDescription& description, SoundBuffer** out) override;
    bool duplicateBuffer(SoundBuffer* original, SoundBuffer** out) override;

    uint32_t outputRate() const;
    // Mixes the next `frames` frames into `out` (2 x frames samples).
    void render(int16_t* out, uint32_t frames);
    // Output frames from now until some playing buffer passes its next
    // notification position (at least 1; UINT32_MAX when none will).
    uint32_t framesUntilNotification() const;

    // What a test or a diagnostic reads back.
    void setRecording(bool on);
    std::vector<VoiceStart> voiceStarts() const;
    // Buffers made with PCM of their own (duplicates share theirs).
    uint64_t pcmCopies() const;
    uint64_t duplicates() const;
    // Buffers not yet freed, the primary included.
    int liveBuffers() const;
    // Buffers playing now.
    int playingBuffers() const;

private:
    explicit Mixer(uint32_t outputRate);
    ~Mixer() override;
    std::shared_ptr<MixerState> m_state;
    std::atomic<int> m_references{1};
};

// The gain of a volume in hundredths of a decibel: 10^(v / 2000); 0 at -10000.
float GainOfVolume(int32_t volume);

} // namespace Mixer
} // namespace Sound
