#pragma once
// The sound output the service plays through: a small software mixer of ours
// with the shape of the classic secondary-buffer audio interface. A device
// makes buffers; a buffer holds PCM (a static sound, or the ring of a stream),
// plays once or looping with its own volume, reports a play cursor and a
// monotonic count of bytes played, and signals an event when playback crosses
// a notification position. The primary buffer holds no sound: its volume
// scales everything, and its format is only recorded.
//
// Volumes are hundredths of a decibel, -10000 (silence) to 0 (full level): a
// gain of 10^(volume / 2000).
//
// Both interfaces are reference counted: the creator holds one reference and
// drops it with release(). A buffer that is playing is also held by the
// mixer, so a one-shot buffer whose creator let go is freed when its play ends.
// All calls may come from any thread; each takes the mixer's lock briefly.

#include <cstdint>

namespace Vestrane {
namespace Lock {
struct Event;
}
} // namespace Vestrane

namespace Sound {
namespace Mixer {

// Buffer flags (the values the service passes).
enum : uint32_t {
    k_BufferPrimary = 0x1,
    k_BufferSoftware = 0x8,
    k_BufferControlVolume = 0x80,
    k_BufferControlPositionNotify = 0x100,
    k_BufferGlobalFocus = 0x8000,         // accepted and ignored: output never follows a window's focus
    k_BufferAccurateCursor = 0x10000,
};

// Cooperation with other programs: accepted, no effect.
enum : uint32_t {
    k_CooperateNormal = 1,
    k_CooperatePriority = 2,
};

// status() bits.
enum : uint32_t {
    k_StatusPlaying = 0x1,
    k_StatusLooping = 0x4,
};

constexpr int32_t k_VolumeSilent = -10000;
constexpr int32_t k_VolumeFull = 0;
constexpr uint16_t k_FormatPcm = 1;
// Largest buffer in bytes.
constexpr uint32_t k_MaxBufferBytes = 0x0FFFFFFF;

struct WaveFormat {
    uint16_t formatTag;       // k_FormatPcm
    uint16_t channels;        // 1 or 2
    uint32_t samplesPerSecond;
    uint32_t averageBytesPerSecond;
    uint16_t blockAlign;      // channels x bits / 8
    uint16_t bitsPerSample;   // 8 (unsigned) or 16 (signed)
    uint16_t extraSize;       // 0
};

struct BufferDescription {
    uint32_t size = 36;       // of the description, as callers fill it
    uint32_t flags = 0;
    uint32_t bufferBytes = 0; // 0 for the primary buffer
    const WaveFormat* format = nullptr;  // null for the primary buffer
    const char* label = nullptr;         // what the buffer plays, for diagnostics; copied
};

class SoundBuffer {
public:
    virtual void addReference() = 0;
    virtual void release() = 0;

    // Primary buffer only: records the output format asked for.
    virtual bool setFormat(const WaveFormat& format) = 0;
    virtual int32_t volume() const = 0;
    // Clamped to -10000..0.
    virtual bool setVolume(int32_t volume) = 0;
    virtual uint32_t status() const = 0;

    // Write access to `bytes` bytes from `offset` (whole buffer when `bytes`
    // is 0): the region up to the end of the buffer and, when it wraps, the
    // rest from the start. Unlock after writing.
    virtual bool lock(uint32_t offset, uint32_t bytes, void** first, uint32_t* firstBytes,
                      void** second, uint32_t* secondBytes) = 0;
    virtual bool unlock(void* first, uint32_t firstBytes, void* second, uint32_t secondBytes) = 0;

    virtual bool play(bool looping) = 0;
    virtual bool stop() = 0;
    virtual bool setCurrentPosition(uint32_t offset) = 0;
    // The play cursor and the write cursor (the first byte safe to write).
    virtual bool currentPosition(uint32_t* play, uint32_t* write) const = 0;
    // Bytes played since the buffer was made, never wrapping.
    virtual uint64_t playedBytes() const = 0;
    // Replaces the notification positions: when playback passes the byte at
    // a position, the clock signals `event`.
    virtual bool setNotificationPositions(const uint32_t* offsets, int count,
                                          Vestrane::Lock::Event* event) = 0;

    virtual uint32_t bufferBytes() const = 0;

protected:
    virtual ~SoundBuffer() = default;
};

class SoundDevice {
public:
    virtual void addReference() = 0;
    virtual void release() = 0;

    virtual bool setCooperativeLevel(uint32_t level) = 0;
    // A new buffer, zero-filled; false (and *out null) for a primary buffer
    // when one exists, a format other than PCM 8/16-bit mono/stereo with a
    // consistent block align and a rate above 0, or a size of 0, or above
    // k_MaxBufferBytes.
    virtual bool createBuffer(const BufferDescription& description, SoundBuffer** out) = 0;
    // A buffer that shares the original's PCM and plays independently.
    virtual bool duplicateBuffer(SoundBuffer* original, SoundBuffer** out) = 0;

protected:
    virtual ~SoundDevice() = default;
};

} // namespace Mixer
} // namespace Sound
