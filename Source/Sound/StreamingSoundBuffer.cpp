#include "StreamingSoundBuffer.h"

#include "OggStreamPlayer.h"
#include "Sound.h"
#include "SoundClock.h"

#include "system/thread/Thread.h"

#include <algorithm>
#include <vector>

namespace Sound {

StreamingSoundBuffer::StreamingSoundBuffer(int segments, OggStreamPlayer* player) : m_player(player)
{
    Mixer::SoundDevice* device = outputDevice();
    if (!device || segments <= 0 || player->channels() < 1 || player->channels() > 2 || player->rate() <= 0)
        return;
    Mixer::WaveFormat format{};
    format.formatTag = Mixer::k_FormatPcm;
    format.channels = static_cast<uint16_t>(player->channels());
    format.samplesPerSecond = static_cast<uint32_t>(player->rate());
    format.bitsPerSample = 16;
    format.blockAlign = static_cast<uint16_t>(format.channels * 2);
    format.averageBytesPerSecond = format.blockAlign * format.samplesPerSecond;
    m_segment = format.averageBytesPerSecond / static_cast<uint32_t>(segments);
    m_segment -= m_segment % format.blockAlign;
    m_size = m_segment * static_cast<uint32_t>(segments);
    if (m_segment == 0)
        return;

    Mixer::BufferDescription description;
    description.flags = Mixer::k_BufferAccurateCursor | Mixer::k_BufferGlobalFocus |
                        Mixer::k_BufferControlPositionNotify | Mixer::k_BufferControlVolume |
                        Mixer::k_BufferSoftware;
    description.bufferBytes = m_size;
    description.format = &format;
    description.label = "stream";
    if (!device->createBuffer(description, &m_buffer))
        return;
    std::vector<uint32_t> positions(static_cast<size_t>(segments));
    for (int i = 1; i <= segments; ++i)
        positions[static_cast<size_t>(i - 1)] = m_segment * static_cast<uint32_t>(i) - 1;
    if (!m_buffer->setNotificationPositions(positions.data(), segments, &m_event)) {
        m_buffer->release();
        m_buffer = nullptr;
    }
}

StreamingSoundBuffer::~StreamingSoundBuffer()
{
    stopAndRelease();
    GetClock().forget(&m_event);
}

void StreamingSoundBuffer::setVolume(int index)
{
    if (m_buffer)
        m_buffer->setVolume(VolumeOfIndex(index));
}

bool StreamingSoundBuffer::start()
{
    if (!m_buffer || m_feeder)
        return false;
    m_state.store(k_Playing);
    const Clock& clock = GetClock();
    clock.threadStarting();
    if (!Vestrane::Thread::Create(&Feed, this, &m_feeder, "Ogg Feeder")) {
        clock.threadEnding();
        m_state.store(k_Stopped);
        return false;
    }
    return true;
}

void StreamingSoundBuffer::stop()
{
    if (m_state.exchange(k_Stopped) != k_Stopped && m_buffer)
        m_buffer->stop();
    GetClock().signal(&m_event);
}

void StreamingSoundBuffer::stopAndRelease()
{
    stop();
    if (m_feeder) {
        Vestrane::Thread::Join(m_feeder);
        Vestrane::Thread::Release(m_feeder);
        m_feeder = nullptr;
    }
    if (m_buffer) {
        m_buffer->stop();
        m_buffer->release();
        m_buffer = nullptr;
    }
}

int StreamingSoundBuffer::Feed(void* self)
{
    const Clock& clock = GetClock();
    static_cast<StreamingSoundBuffer*>(self)->feed();
    clock.threadEnding();
    return 0;
}

void StreamingSoundBuffer::feed()
{
    const Clock& clock = GetClock();
    // The whole ring is filled before it plays, so playback starts with
    // sound, not a second of silence.
    for (uint32_t filled = 0; filled < m_size && m_state.load() == k_Playing; filled += m_segment)
        fillSegment();
    if (m_state.load() == k_Stopped)
        return;
    if (!m_buffer->setCurrentPosition(0) || !m_buffer->play(true)) {
        m_state.store(k_Stopped);
        return;
    }
    // A stop that came while the ring filled found nothing playing yet.
    if (m_state.load() == k_Stopped) {
        m_buffer->stop();
        return;
    }
    while (m_state.load() == k_Playing) {
        clock.wait(&m_event, k_WaitForever);
        if (m_state.load() != k_Playing)
            break;
        fillSegment();
    }
    if (m_state.load() != k_Draining)
        return;
    // Bytes are played in the order written from offset 0, so the end of the
    // audio is reached when the played count passes the bytes written.
    const uint64_t end = m_bytesWritten.load();
    // Polled every millisecond; a stop wakes the poll at once.
    while (m_state.load() == k_Draining && m_buffer->playedBytes() < end)
        clock.wait(&m_event, 1);
    int draining = k_Draining;
    if (m_state.compare_exchange_strong(draining, k_Finished))
        m_buffer->stop();
}

bool StreamingSoundBuffer::fillSegment()
{
    if (m_endWritten)
        return false;
    m_player->syncVideo(m_segment, m_bytesWritten.load());
    const uint32_t got = std::min(m_player->pcmBytes(), m_segment);
    m_bytesWritten.fetch_add(got);
    // A segment is written even when the audio ended exactly at the last one:
    // its silence covers the drain's last poll.
    void* first = nullptr;
    void* second = nullptr;
    uint32_t firstBytes = 0, secondBytes = 0;
    if (m_buffer->lock(m_writePosition, m_segment, &first, &firstBytes, &second, &secondBytes)) {
        m_player->takePcm(static_cast<uint8_t*>(first), firstBytes, static_cast<uint8_t*>(second), secondBytes);
        m_buffer->unlock(first, firstBytes, second, secondBytes);
    }
    m_writePosition = (m_writePosition + m_segment) % m_size;
    if (got < m_segment) {
        m_endWritten = true;
        int playing = k_Playing;
        m_state.compare_exchange_strong(playing, k_Draining);
        return false;
    }
    return true;
}

} // namespace Sound
