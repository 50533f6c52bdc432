#include "Mixer/Mixer.h"

#include "SoundClock.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace Sound {
namespace Mixer {

namespace {

constexpr uint64_t k_One = uint64_t(1) << 32;  // one frame in 32.32 fixed point

bool ValidFormat(const WaveFormat* format)
{
    if (!format || format->formatTag != k_FormatPcm)
        return false;
    if (format->channels != 1 && format->channels != 2)
        return false;
    if (format->bitsPerSample != 8 && format->bitsPerSample != 16)
        return false;
    if (format->blockAlign != format->channels * format->bitsPerSample / 8)
        return false;
    return format->samplesPerSecond > 0 && format->samplesPerSecond <= 384000;
}

} // namespace

float GainOfVolume(int32_t volume)
{
    if (volume <= k_VolumeSilent)
        return 0.0f;
    if (volume >= k_VolumeFull)
        return 1.0f;
    return std::pow(10.0f, static_cast<float>(volume) / 2000.0f);
}

class Buffer;

struct MixerState {
    std::mutex mutex;
    uint32_t rate = 48000;
    Buffer* primary = nullptr;         // not referenced: cleared by its destructor
    std::vector<Buffer*> active;       // each holds a reference
    std::vector<float> mix;            // render scratch
    uint64_t framesRendered = 0;
    bool recording = false;
    std::vector<VoiceStart> starts;
    std::atomic<uint64_t> pcmCopies{0};
    std::atomic<uint64_t> duplicates{0};
    std::atomic<int> liveBuffers{0};
};

class Buffer final : public SoundBuffer {
public:
    Buffer(std::shared_ptr<MixerState> state, const WaveFormat* format,
           std::shared_ptr<std::vector<uint8_t>> pcm, const char* label)
        : m_state(std::move(state)), m_pcm(std::move(pcm)), m_label(label ? label : "")
    {
        if (format) {
            m_format = *format;
            m_frames = static_cast<uint32_t>(m_pcm->size() / m_format.blockAlign);
        }
        m_state->liveBuffers.fetch_add(1);
    }

    bool isPrimary() const { return !m_pcm; }

    void addReference() override { m_references.fetch_add(1, std::memory_order_relaxed); }
    void release() override
    {
        if (m_references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    bool setFormat(const WaveFormat& format) override
    {
        if (!isPrimary() || !ValidFormat(&format))
            return false;
        std::lock_guard<std::mutex> hold(m_state->mutex);
        m_format = format;
        return true;
    }

    int32_t volume() const override
    {
        std::lock_guard<std::mutex> hold(m_state->mutex);
        return m_volume;
    }

    bool setVolume(int32_t volume) override
    {
        std::lock_guard<std::mutex> hold(m_state->mutex);
        m_volume = std::clamp(volume, k_VolumeSilent, k_VolumeFull);
        return true;
    }

    uint32_t status() const override
    {
        std::lock_guard<std::mutex> hold(m_state->mutex);
        if (!m_playing)
            return 0;
        return k_StatusPlaying | (m_looping ? uint32_t(k_StatusLooping) : 0u);
    }

    bool lock(uint32_t offset, uint32_t bytes, void** first, uint32_t* firstBytes, void** second,
              uint32_t* secondBytes) override
    {
        if (isPrimary() || !first || !firstBytes)
            return false;
        const uint32_t size = bufferBytes();
        if (bytes == 0)
            bytes = size;
        if (offset >= size || bytes > size)
            return false;
        uint8_t* base = m_pcm->data();
        const uint32_t head = std::min(bytes, size - offset);
        *first = base + offset;
        *firstBytes = head;
        if (second)
            *second = head < bytes ? base : nullptr;
        if (secondBytes)
            *secondBytes = bytes - head;
        return second || head == bytes;
    }

    bool unlock(void*, uint32_t, void*, uint32_t) override { return !isPrimary(); }

    bool play(bool looping) override
    {
        if (isPrimary())
            return false;
        std::lock_guard<std::mutex> hold(m_state->mutex);
        m_playing = true;
        m_looping = looping;
        if (!m_active) {
            m_active = true;
            addReference();
            m_state->active.push_back(this);
        }
        if (m_state->recording)
            m_state->starts.push_back({m_label, m_volume, looping, m_state->framesRendered});
        return true;
    }

    bool stop() override
    {
        if (isPrimary())
            return false;
        bool drop = false;
        {
            std::lock_guard<std::mutex> hold(m_state->mutex);
            m_playing = false;
            if (m_active) {
                m_active = false;
                auto& active = m_state->active;
                active.erase(std::remove(active.begin(), active.end(), this), active.end());
                drop = true;
            }
        }
        if (drop)
            release();  // the caller's own reference keeps the buffer alive
        return true;
    }

    bool setCurrentPosition(uint32_t offset) override
    {
        if (isPrimary())
            return false;
        std::lock_guard<std::mutex> hold(m_state->mutex);
        const uint32_t frame = offset / m_format.blockAlign;
        if (frame >= m_frames)
            return false;
        m_position = uint64_t(frame) << 32;
        return true;
    }

    bool currentPosition(uint32_t* play, uint32_t* write) const override
    {
        if (isPrimary())
            return false;
        std::lock_guard<std::mutex> hold(m_state->mutex);
        const uint32_t cursor = static_cast<uint32_t>(m_position >> 32) * m_format.blockAlign;
        if (play)
            *play = cursor;
        if (write) {
            // Writing stays a few milliseconds ahead of what is being mixed.
            const uint32_t ahead = std::max<uint32_t>(m_format.samplesPerSecond / 100, 1) * m_format.blockAlign;
            *write = static_cast<uint32_t>((uint64_t(cursor) + ahead) % bufferBytes());
        }
        return true;
    }

    uint64_t playedBytes() const override
    {
        std::lock_guard<std::mutex> hold(m_state->mutex);
        return m_played;
    }

    bool setNotificationPositions(const uint32_t* offsets, int count, Vestrane::Lock::Event* event) override
    {
        if (isPrimary() || count < 0 || (count > 0 && (!offsets || !event)))
            return false;
        std::lock_guard<std::mutex> hold(m_state->mutex);
        if (m_playing)
            return false;
        for (int i = 0; i < count; ++i)
            if (offsets[i] >= bufferBytes())
                return false;
        m_notifications.assign(offsets, offsets + count);
        m_event = count > 0 ? event : nullptr;
        return true;
    }

    uint32_t bufferBytes() const override { return m_pcm ? m_frames * m_format.blockAlign : 0; }

    // A buffer sharing this one's PCM, at its volume.
    Buffer* duplicate()
    {
        Buffer* copy = new Buffer(m_state, &m_format, m_pcm, m_label.c_str());
        std::lock_guard<std::mutex> hold(m_state->mutex);
        copy->m_volume = m_volume;
        return copy;
    }

    // --- the mixer's side, called with the state's mutex held ---

    // Output frames until the next notification byte is played.
    uint32_t framesUntilNotificationLocked(uint32_t outputRate) const
    {
        if (!m_playing || !m_event || m_notifications.empty())
            return UINT32_MAX;
        const uint32_t index = static_cast<uint32_t>(m_position >> 32);
        const uint32_t fraction = static_cast<uint32_t>(m_position);
        uint64_t best = UINT64_MAX;
        for (uint32_t offset : m_notifications) {
            const uint32_t frame = offset / m_format.blockAlign;
            // The frame holding the byte is played once the cursor moves past it.
            const uint64_t frames = (uint64_t(frame) + m_frames - index) % m_frames + 1;
            best = std::min(best, frames);
        }
        const uint64_t step = Step(outputRate);
        const uint64_t distance = (best << 32) - fraction;
        const uint64_t out = (distance + step - 1) / step;
        return static_cast<uint32_t>(std::clamp<uint64_t>(out, 1, UINT32_MAX - 1));
    }

    // Adds this buffer into `mix` for `frames` output frames and moves it on.
    // False when a one-shot play ended.
    bool mixLocked(float* mix, uint32_t frames, uint32_t outputRate, float primaryGain)
    {
        const float gain = GainOfVolume(m_volume) * primaryGain;
        const uint64_t step = Step(outputRate);
        const uint64_t startIndex = m_position >> 32;
        uint64_t advanced = 0;  // source frames passed
        bool ended = false;
        if (m_format.bitsPerSample == 16)
            ended = m_format.channels == 2 ? mixFrames<16, 2>(mix, frames, step, gain, advanced)
                                           : mixFrames<16, 1>(mix, frames, step, gain, advanced);
        else
            ended = m_format.channels == 2 ? mixFrames<8, 2>(mix, frames, step, gain, advanced)
                                           : mixFrames<8, 1>(mix, frames, step, gain, advanced);
        const uint64_t size = bufferBytes();
        const uint64_t advancedBytes = advanced * m_format.blockAlign;
        m_played += advancedBytes;
        if (m_event && advancedBytes > 0) {
            const uint64_t startByte = startIndex * m_format.blockAlign;
            bool crossed = advancedBytes >= size;
            for (size_t i = 0; !crossed && i < m_notifications.size(); ++i)
                crossed = (m_notifications[i] + size - startByte) % size < advancedBytes;
            if (crossed)
                GetClock().signal(m_event);
        }
        if (ended)
            m_playing = false;
        return !ended;
    }

    bool playingLocked() const { return m_playing; }
    int32_t volumeLocked() const { return m_volume; }
    void leaveActiveLocked() { m_active = false; }
    const std::string& label() const { return m_label; }

private:
    ~Buffer() override
    {
        std::lock_guard<std::mutex> hold(m_state->mutex);
        if (m_state->primary == this)
            m_state->primary = nullptr;
        m_state->liveBuffers.fetch_sub(1);
    }

    uint64_t Step(uint32_t outputRate) const
    {
        return (uint64_t(m_format.samplesPerSecond) << 32) / outputRate;
    }

    template <int Bits>
    float sampleAt(const uint8_t* at) const
    {
        if (Bits == 16) {
            int16_t value;
            std::memcpy(&value, at, 2);
            return value;
        }
        return static_cast<float>((int(*at) - 128) * 256);
    }

    template <int Bits, int Channels>
    void frameAt(uint32_t index, float* left, float* right) const
    {
        const uint8_t* at = m_pcm->data() + size_t(index) * (Bits / 8) * Channels;
        *left = sampleAt<Bits>(at);
        *right = Channels == 2 ? sampleAt<Bits>(at + Bits / 8) : *left;
    }

    template <int Bits, int Channels>
    bool mixFrames(float* mix, uint32_t frames, uint64_t step, float gain, uint64_t& advanced)
    {
        const uint64_t end = uint64_t(m_frames) << 32;
        uint64_t position = m_position;
        for (uint32_t i = 0; i < frames; ++i) {
            const uint32_t index = static_cast<uint32_t>(position >> 32);
            float left, right;
            frameAt<Bits, Channels>(index, &left, &right);
            const uint32_t fraction = static_cast<uint32_t>(position);
            if (fraction != 0) {
                uint32_t next = index + 1;
                if (next >= m_frames)
                    next = m_looping ? 0 : index;
                float nextLeft, nextRight;
                frameAt<Bits, Channels>(next, &nextLeft, &nextRight);
                const float t = static_cast<float>(fraction) * (1.0f / 4294967296.0f);
                left += (nextLeft - left) * t;
                right += (nextRight - right) * t;
            }
            mix[2 * i] += left * gain;
            mix[2 * i + 1] += right * gain;
            const uint64_t moved = position + step;
            advanced += (moved >> 32) - index;
            position = moved;
            if (position >= end) {
                if (!m_looping) {
                    advanced -= (position >> 32) - m_frames;
                    m_position = 0;
                    return true;
                }
                position %= end;
            }
        }
        m_position = position;
        return false;
    }

    std::shared_ptr<MixerState> m_state;
    std::shared_ptr<std::vector<uint8_t>> m_pcm;  // null for the primary buffer
    WaveFormat m_format{};
    uint32_t m_frames = 0;
    std::string m_label;
    std::atomic<int> m_references{1};

    // Guarded by the state's mutex.
    int32_t m_volume = k_VolumeFull;
    bool m_playing = false;
    bool m_looping = false;
    bool m_active = false;        // in the state's active list (holding a reference)
    uint64_t m_position = 0;      // frames, 32.32 fixed point
    uint64_t m_played = 0;
    std::vector<uint32_t> m_notifications;
    Vestrane::Lock::Event* m_event = nullptr;
};

Mixer* Mixer::create(uint32_t outputRate)
{
    return new Mixer(outputRate ? outputRate : 48000);
}

Mixer::Mixer(uint32_t outputRate) : m_state(std::make_shared<MixerState>())
{
    m_state->rate = outputRate;
}

Mixer::~Mixer()
{
    std::vector<Buffer*> active;
    {
        std::lock_guard<std::mutex> hold(m_state->mutex);
        active.swap(m_state->active);
        for (Buffer* buffer : active)
            buffer->leaveActiveLocked();
    }
    for (Buffer* buffer : active)
        buffer->release();
}

void Mixer::addReference()
{
    m_references.fetch_add(1, std::memory_order_relaxed);
}

void Mixer::release()
{
    if (m_references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

bool Mixer::setCooperativeLevel(uint32_t level)
{
    return level == k_CooperateNormal || level == k_CooperatePriority;
}

bool Mixer::createBuffer(const BufferDescription& description, SoundBuffer** out)
{
    if (!out)
        return false;
    *out = nullptr;
    if (description.flags & k_BufferPrimary) {
        std::lock_guard<std::mutex> hold(m_state->mutex);
        if (m_state->primary)
            return false;
        Buffer* primary = new Buffer(m_state, nullptr, nullptr, "primary");
        m_state->primary = primary;
        *out = primary;
        return true;
    }
    if (!ValidFormat(description.format) || description.bufferBytes == 0 ||
        description.bufferBytes > k_MaxBufferBytes ||
        description.bufferBytes < description.format->blockAlign)
        return false;
    auto pcm = std::make_shared<std::vector<uint8_t>>(description.bufferBytes, uint8_t(0));
    if (description.format->bitsPerSample == 8)
        std::fill(pcm->begin(), pcm->end(), uint8_t(0x80));  // 8-bit silence
    *out = new Buffer(m_state, description.format, std::move(pcm), description.label);
    m_state->pcmCopies.fetch_add(1);
    return true;
}

bool Mixer::duplicateBuffer(SoundBuffer* original, SoundBuffer** out)
{
    if (!out)
        return false;
    *out = nullptr;
    Buffer* source = static_cast<Buffer*>(original);
    if (!source || source->isPrimary())
        return false;
    *out = source->duplicate();
    m_state->duplicates.fetch_add(1);
    return true;
}

uint32_t Mixer::outputRate() const
{
    return m_state->rate;
}

void Mixer::render(int16_t* out, uint32_t frames)
{
    std::vector<Buffer*> ended;
    {
        std::lock_guard<std::mutex> hold(m_state->mutex);
        std::vector<float>& mix = m_state->mix;
        mix.assign(size_t(frames) * 2, 0.0f);
        const float primaryGain = m_state->primary ? GainOfVolume(m_state->primary->volumeLocked()) : 1.0f;
        auto& active = m_state->active;
        for (size_t i = 0; i < active.size();) {
            Buffer* buffer = active[i];
            if (buffer->playingLocked() && buffer->mixLocked(mix.data(), frames, m_state->rate, primaryGain)) {
                ++i;
                continue;
            }
            buffer->leaveActiveLocked();
            ended.push_back(buffer);
            active.erase(active.begin() + static_cast<std::ptrdiff_t>(i));
        }
        for (size_t i = 0; i < mix.size(); ++i)
            out[i] = static_cast<int16_t>(std::clamp(std::lrint(mix[i]), -32768L, 32767L));
        m_state->framesRendered += frames;
    }
    for (Buffer* buffer : ended)
        buffer->release();
}

uint32_t Mixer::framesUntilNotification() const
{
    std::lock_guard<std::mutex> hold(m_state->mutex);
    uint32_t best = UINT32_MAX;
    for (const Buffer* buffer : m_state->active)
        best = std::min(best, buffer->framesUntilNotificationLocked(m_state->rate));
    return best;
}

void Mixer::setRecording(bool on)
{
    std::lock_guard<std::mutex> hold(m_state->mutex);
    m_state->recording = on;
}

std::vector<VoiceStart> Mixer::voiceStarts() const
{
    std::lock_guard<std::mutex> hold(m_state->mutex);
    return m_state->starts;
}

uint64_t Mixer::pcmCopies() const
{
    return m_state->pcmCopies.load();
}

uint64_t Mixer::duplicates() const
{
    return m_state->duplicates.load();
}

int Mixer::liveBuffers() const
{
    return m_state->liveBuffers.load();
}

int Mixer::playingBuffers() const
{
    std::lock_guard<std::mutex> hold(m_state->mutex);
    return static_cast<int>(m_state->active.size());
}

} // namespace Mixer
} // namespace Sound
