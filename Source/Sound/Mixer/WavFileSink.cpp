#include "Mixer/SinkDevice.h"
#include "Mixer/Sinks.h"

#include "OggConverter.h"

#include "system/lock/Time.h"
#include "system/thread/Thread.h"

#include <atomic>
#include <cstdio>
#include <vector>

namespace Sound {
namespace Mixer {

namespace {

void WriteHeader(FILE* file, uint32_t rate, uint32_t dataBytes)
{
    uint8_t header[OggConverter::k_WaveHeaderBytes];
    OggConverter::writeWaveHeader(header, 2, rate, dataBytes);
    std::fseek(file, 0, SEEK_SET);
    std::fwrite(header, 1, sizeof header, file);
}

class WavFileDevice final : public SinkDevice {
public:
    WavFileDevice(Mixer* mixer, FILE* file, uint32_t rate) : SinkDevice(mixer), m_file(file), m_rate(rate)
    {
        WriteHeader(m_file, m_rate, 0);
    }

    bool start() { return Vestrane::Thread::Create(&Run, this, &m_thread, "Sound Output"); }

private:
    static int Run(void* argument)
    {
        WavFileDevice* self = static_cast<WavFileDevice*>(argument);
        const uint64_t begin = Vestrane::Time::Milliseconds();
        uint64_t rendered = 0;
        std::vector<int16_t> block;
        while (!self->m_stopping.load()) {
            Vestrane::Thread::Sleep(10);
            const uint64_t due = (Vestrane::Time::Milliseconds() - begin) * self->m_rate / 1000;
            if (due <= rendered)
                continue;
            const uint32_t frames = static_cast<uint32_t>(due - rendered);
            block.resize(size_t(frames) * 2);
            self->m_mixer->render(block.data(), frames);
            if (std::fwrite(block.data(), 4, frames, self->m_file) == frames && self->m_dataBytes < 0xFFFFFF00u - frames * 4)
                self->m_dataBytes += frames * 4;
            rendered = due;
        }
        return 0;
    }

    void closeSink() override
    {
        m_stopping.store(true);
        if (m_thread) {
            Vestrane::Thread::Join(m_thread);
            Vestrane::Thread::Release(m_thread);
        }
        WriteHeader(m_file, m_rate, m_dataBytes);
        std::fclose(m_file);
    }

    FILE* m_file;
    uint32_t m_rate;
    uint32_t m_dataBytes = 0;  // written by the output thread, read after joining it
    std::atomic<bool> m_stopping{false};
    Vestrane::Thread::ThreadRecord* m_thread = nullptr;
};

} // namespace

SoundDevice* OpenWavFileOutput(const std::string& path, uint32_t rate)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return nullptr;
    WavFileDevice* device = new WavFileDevice(Mixer::create(rate ? rate : 48000), file, rate ? rate : 48000);
    if (!device->start()) {
        device->release();
        return nullptr;
    }
    return device;
}

} // namespace Mixer
} // namespace Sound
