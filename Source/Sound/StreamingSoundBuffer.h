#pragma once
// StreamingSoundBuffer: a ring of segments (a tenth of a second each) that an
// "Ogg Feeder" thread keeps filled from an OggStreamPlayer. The feeder fills
// the whole ring before playing, then refills each segment as soon as it has
// played (the mixer signals the end of every segment); at the end of the audio
// it pads the last segment with silence and drains until every byte written
// has played.
//
// States: 3 playing, 1 draining, 2 finished, 0 stopped. The feeder moves 3 to
// 1 to 2; stop() moves any state to 0. Owned by the player's worker.

#include "Mixer/SoundDevice.h"

#include "system/lock/Event.h"

#include <atomic>
#include <cstdint>

namespace Vestrane {
namespace Thread {
struct ThreadRecord;
}
} // namespace Vestrane

namespace Sound {

class OggStreamPlayer;

class StreamingSoundBuffer {
public:
    enum State { k_Stopped = 0, k_Draining = 1, k_Finished = 2, k_Playing = 3 };

    // A buffer for the player's stream; valid() is false when output is not
    // ready or the buffer could not be made.
    StreamingSoundBuffer(int segments, OggStreamPlayer* player);
    ~StreamingSoundBuffer();  // stopAndRelease
    StreamingSoundBuffer(const StreamingSoundBuffer&) = delete;
    StreamingSoundBuffer& operator=(const StreamingSoundBuffer&) = delete;

    bool valid() const { return m_buffer != nullptr; }
    void setVolume(int index);
    // Starts the feeder (state 3).
    bool start();
    // Any state to stopped; the feeder ends.
    void stop();
    void stopAndRelease();

    int state() const { return m_state.load(); }
    uint64_t bytesWritten() const { return m_bytesWritten.load(); }
    uint32_t segmentBytes() const { return m_segment; }

private:
    static int Feed(void* self);
    void feed();
    // Writes the next segment from the player's queue; false when the audio ended.
    bool fillSegment();

    OggStreamPlayer* m_player;
    Mixer::SoundBuffer* m_buffer = nullptr;
    Vestrane::Lock::Event m_event;
    Vestrane::Thread::ThreadRecord* m_feeder = nullptr;
    uint32_t m_segment = 0;
    uint32_t m_size = 0;
    uint32_t m_writePosition = 0;        // the feeder's
    bool m_endWritten = false;           // the feeder's
    std::atomic<uint64_t> m_bytesWritten{0};
    std::atomic<int> m_state{k_Stopped};
};

} // namespace Sound
