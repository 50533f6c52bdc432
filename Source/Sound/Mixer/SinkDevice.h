#pragma once
// A SoundDevice in front of a mixer that a sink renders: every call goes to the
// mixer; the last release closes the sink (closeSink) before the mixer goes.

#include "Mixer/Mixer.h"

#include <atomic>

namespace Sound {
namespace Mixer {

class SinkDevice : public SoundDevice {
public:
    explicit SinkDevice(Mixer* mixer) : m_mixer(mixer) {}

    void addReference() override { m_references.fetch_add(1, std::memory_order_relaxed); }
    void release() override
    {
        if (m_references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            closeSink();
            delete this;
        }
    }
    bool setCooperativeLevel(uint32_t level) override { return m_mixer->setCooperativeLevel(level); }
    bool createBuffer(const BufferDescription& description, SoundBuffer** out) override
    {
        return m_mixer->createBuffer(description, out);
    }
    bool duplicateBuffer(SoundBuffer* original, SoundBuffer** out) override
    {
        return m_mixer->duplicateBuffer(original, out);
    }

protected:
    ~SinkDevice() override { m_mixer->release(); }
    // Stops all rendering; called once, before the mixer is released.
    virtual void closeSink() = 0;
    Mixer* m_mixer;

private:
    std::atomic<int> m_references{1};
};

} // namespace Mixer
} // namespace Sound
