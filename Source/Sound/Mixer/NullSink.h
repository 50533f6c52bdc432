#pragma once
// The null sink: a mixer whose output goes to memory, on a virtual clock.
//
// While a NullSink exists it is the sound module's clock (SoundClock.h). Time
// stands still until the test calls advance(): the sink then renders frame by
// frame up to the next moment something is due (a sleep or wait ending, a
// notification position being passed), lets the sound threads that became
// due run until every one of them waits on the clock again, and goes on. So a
// delay of d ms starts a sound exactly d x rate / 1000 frames later, and a
// fade steps at known samples.
//
// Only sound threads (those announced through the clock's threadStarting)
// may sleep or wait on the virtual clock; a test that calls a waiting service
// function (Sound::stopAll) calls it on a thread it announces with
// runAsSoundThread() and advances the sink from its own thread. One NullSink
// at a time.

#include "Mixer/Mixer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace Sound {
namespace Mixer {

class NullSink {
public:
    explicit NullSink(uint32_t rate = 48000);
    ~NullSink();
    NullSink(const NullSink&) = delete;
    NullSink& operator=(const NullSink&) = delete;

    // The sink's mixer (owned by the sink).
    Mixer* mixer() const { return m_mixer; }

    // Renders `frames` frames. False when the sound threads did not settle
    // within a generous real-time limit (a hang), with nothing more rendered.
    bool advance(uint64_t frames);
    // Renders until the clock reads `milliseconds` more than now.
    bool advanceMilliseconds(uint64_t milliseconds);
    // Waits until every sound thread waits on the clock (or has ended).
    bool settle();

    uint64_t frame() const;
    uint64_t milliseconds() const;
    uint32_t rate() const { return m_rate; }

    // Everything rendered so far: interleaved stereo 16-bit.
    std::vector<int16_t> recorded() const;
    // Sound threads alive or running (diagnostics).
    int activeThreads() const;

    // Starts `work` on a new thread that counts as a sound thread.
    std::thread runAsSoundThread(std::function<void()> work);

private:
    uint32_t m_rate;
    Mixer* m_mixer;
    std::vector<int16_t> m_recorded;  // guarded by the clock's lock
};

} // namespace Mixer
} // namespace Sound
