#include "OggStreamPlayer.h"

#include "Sound.h"
#include "SoundClock.h"
#include "StreamingSoundBuffer.h"

#include "system/memory/Memory.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Sound {

namespace {

constexpr qint64 k_ReadBytes = 0x40000;  // 256 KiB per read of the source
// The longest frame period kept for a very slow video, in milliseconds.
constexpr uint64_t k_MaxFramePeriod = 60000;

int Clamp255(int value)
{
    return value < 0 ? 0 : (value > 255 ? 255 : value);
}

} // namespace

OggStreamPlayer::OggStreamPlayer()
{
    m_lock.Init();
    std::memset(&m_sync, 0, sizeof m_sync);
    th_info_init(&m_theoraInfo);
    th_comment_init(&m_theoraComment);
    vorbis_info_init(&m_vorbisInfo);
    vorbis_comment_init(&m_vorbisComment);
}

OggStreamPlayer::~OggStreamPlayer()
{
    close(true);
    th_info_clear(&m_theoraInfo);
    th_comment_clear(&m_theoraComment);
    vorbis_comment_clear(&m_vorbisComment);
    vorbis_info_clear(&m_vorbisInfo);
    m_lock.Destroy();
}

OggStreamPlayer* OggStreamPlayer::create(const char* name)
{
    OggStreamPlayer* player = new OggStreamPlayer;
    if (!player->open(name)) {
        delete player;
        return nullptr;
    }
    return player;
}

bool OggStreamPlayer::readPage(ogg_page* page)
{
    while (ogg_sync_pageout(&m_sync, page) != 1) {
        char* into = ogg_sync_buffer(&m_sync, k_ReadBytes);
        if (!into || !m_source)
            return false;
        const qint64 got = m_source->read(into, k_ReadBytes);
        if (got <= 0)
            return false;
        ogg_sync_wrote(&m_sync, static_cast<long>(got));
    }
    return true;
}

bool OggStreamPlayer::nextPacket(Stream* stream, ogg_packet* packet)
{
    for (;;) {
        const int got = ogg_stream_packetout(&stream->state, packet);
        if (got == 1)
            return true;
        if (got < 0)
            continue;  // a gap in the stream: take the next packet
        ogg_page page;
        if (!readPage(&page))
            return false;
        auto found = m_streams.find(ogg_page_serialno(&page));
        if (found != m_streams.end() && found->second->known)
            ogg_stream_pagein(&found->second->state, &page);
    }
}

void OggStreamPlayer::resetDecoders()
{
    for (auto& entry : m_streams) {
        ogg_stream_clear(&entry.second->state);
        delete entry.second;
    }
    m_streams.clear();
    m_theoraStream = m_vorbisStream = nullptr;
    if (m_theoraDecoder) {
        th_decode_free(m_theoraDecoder);
        m_theoraDecoder = nullptr;
    }
    if (m_theoraSetup) {
        th_setup_free(m_theoraSetup);
        m_theoraSetup = nullptr;
    }
    th_comment_clear(&m_theoraComment);
    th_info_clear(&m_theoraInfo);
    th_info_init(&m_theoraInfo);
    th_comment_init(&m_theoraComment);
    if (m_vorbisReady) {
        vorbis_block_clear(&m_vorbisBlock);
        vorbis_dsp_clear(&m_vorbisDsp);
        m_vorbisReady = false;
    }
    vorbis_comment_clear(&m_vorbisComment);
    vorbis_info_clear(&m_vorbisInfo);
    vorbis_info_init(&m_vorbisInfo);
    vorbis_comment_init(&m_vorbisComment);
    if (m_syncReady) {
        ogg_sync_clear(&m_sync);
        m_syncReady = false;
    }
    m_theoraHeaders = m_vorbisHeaders = 0;
    m_videoGranule = -1;
    m_hasAudio = m_hasVideo = false;
    m_pcm.clear();
    m_pcmBytes = 0;
    Vestrane::Memory::Free(m_frame);
    m_frame = nullptr;
    m_frameWidth = m_frameHeight = 0;
    m_framesPerSecond = m_framePeriod = 0;
    m_videoClockStarted = false;
    m_framesDecoded.store(0);
}

bool OggStreamPlayer::open(const char* name)
{
    Vestrane::Lock::AutoLock hold(m_lock);
    if (name) {
        delete m_source;
        m_source = new QFile(QString::fromUtf8(name));
        if (!m_source->open(QIODevice::ReadOnly)) {
            delete m_source;
            m_source = nullptr;
            return false;
        }
    } else if (!m_source || !m_source->seek(0)) {
        return false;
    }
    resetDecoders();
    ogg_sync_init(&m_sync);
    m_syncReady = true;

    // Headers, page by page, until the first data packet.
    bool headers = true;
    ogg_page page;
    while (headers && readPage(&page)) {
        const int serial = ogg_page_serialno(&page);
        if (ogg_page_bos(&page) && m_streams.find(serial) == m_streams.end()) {
            Stream* stream = new Stream{serial, 0, false, {}};
            ogg_stream_init(&stream->state, serial);
            m_streams[serial] = stream;
        }
        auto found = m_streams.find(serial);
        if (found == m_streams.end())
            continue;
        Stream* stream = found->second;
        ogg_stream_pagein(&stream->state, &page);
        ogg_packet packet;
        while (headers && ogg_stream_packetpeek(&stream->state, &packet) == 1) {
            bool header = false;
            if (stream->kind == 0 || stream->kind == 1) {
                const int answer = th_decode_headerin(&m_theoraInfo, &m_theoraComment, &m_theoraSetup, &packet);
                if (answer > 0) {
                    ++m_theoraHeaders;
                    stream->kind = 1;
                    stream->known = true;
                    m_theoraStream = stream;
                    header = true;
                } else if (answer != TH_ENOTFORMAT) {
                    headers = false;  // the first data packet, or a broken header
                }
            }
            if (headers && !header && (stream->kind == 0 || stream->kind == 2)) {
                const int answer = vorbis_synthesis_headerin(&m_vorbisInfo, &m_vorbisComment, &packet);
                if (answer == 0) {
                    ++m_vorbisHeaders;
                    stream->kind = 2;
                    stream->known = true;
                    m_vorbisStream = stream;
                    header = true;
                } else if (stream->kind == 2) {
                    headers = false;  // the first audio packet
                }
            }
            if (!headers)
                break;
            ogg_stream_packetout(&stream->state, &packet);
            if (m_theoraHeaders >= 3 && m_vorbisHeaders >= 3)
                headers = false;
        }
    }

    m_hasAudio = m_vorbisStream && m_vorbisHeaders >= 3 && outputReady();
    m_hasVideo = m_theoraStream && m_theoraHeaders >= 3;
    if (m_hasAudio) {
        std::memset(&m_vorbisDsp, 0, sizeof m_vorbisDsp);
        std::memset(&m_vorbisBlock, 0, sizeof m_vorbisBlock);
        if (vorbis_synthesis_init(&m_vorbisDsp, &m_vorbisInfo) != 0)
            return false;
        if (vorbis_block_init(&m_vorbisDsp, &m_vorbisBlock) != 0) {
            vorbis_dsp_clear(&m_vorbisDsp);
            return false;
        }
        m_vorbisReady = true;
    }
    if (!m_hasAudio && !m_hasVideo)
        return false;
    if (m_hasVideo) {
        const uint64_t pixels = uint64_t(m_theoraInfo.frame_width) * m_theoraInfo.frame_height;
        if (pixels == 0 || pixels > k_MaxFramePixels || m_theoraInfo.fps_numerator == 0 ||
            m_theoraInfo.fps_denominator == 0)
            return false;
        m_theoraDecoder = th_decode_alloc(&m_theoraInfo, m_theoraSetup);
        if (!m_theoraDecoder)
            return false;
        m_frameWidth = static_cast<int>(m_theoraInfo.frame_width);
        m_frameHeight = static_cast<int>(m_theoraInfo.frame_height);
        m_frame = static_cast<uint32_t*>(Vestrane::Memory::Allocate(pixels * 4, Vestrane::Memory::k_ZeroFill));
        m_framesPerSecond = m_theoraInfo.fps_numerator / m_theoraInfo.fps_denominator;
        if (m_framesPerSecond > 0) {
            m_framePeriod = 1000 / m_framesPerSecond;
        } else {
            // Slower than a frame a second: the period from the exact rate.
            const uint64_t period = 1000ull * m_theoraInfo.fps_denominator / m_theoraInfo.fps_numerator;
            m_framePeriod = static_cast<uint32_t>(std::min(period, k_MaxFramePeriod));
        }
        decodeFrame();
    }
    m_opened = true;
    m_finished.store(false);
    return true;
}

uint32_t OggStreamPlayer::fillPcm(uint32_t bytes)
{
    Vestrane::Lock::AutoLock hold(m_lock);
    if (!m_vorbisReady)
        return 0;
    const size_t wanted = bytes / 2;
    const int channels = m_vorbisInfo.channels;
    while (m_pcm.size() < wanted) {
        float** pcm = nullptr;
        const int frames = vorbis_synthesis_pcmout(&m_vorbisDsp, &pcm);
        if (frames > 0) {
            const size_t at = m_pcm.size();
            m_pcm.resize(at + size_t(frames) * size_t(channels));
            int16_t* out = m_pcm.data() + at;
            for (int i = 0; i < frames; ++i)
                for (int c = 0; c < channels; ++c)
                    *out++ = ToPcm16(pcm[c][i]);
            vorbis_synthesis_read(&m_vorbisDsp, frames);
            continue;
        }
        ogg_packet packet;
        if (!nextPacket(m_vorbisStream, &packet))
            break;
        if (vorbis_synthesis(&m_vorbisBlock, &packet) == 0)
            vorbis_synthesis_blockin(&m_vorbisDsp, &m_vorbisBlock);
    }
    const uint32_t answer = static_cast<uint32_t>(std::min<size_t>(m_pcm.size() * 2, UINT32_MAX));
    if (m_pcm.size() < wanted)
        m_pcm.resize(wanted, 0);
    return answer;
}

void OggStreamPlayer::takePcm(uint8_t* first, uint32_t firstBytes, uint8_t* second, uint32_t secondBytes)
{
    Vestrane::Lock::AutoLock hold(m_lock);
    const size_t available = m_pcm.size() * 2;
    const uint8_t* from = reinterpret_cast<const uint8_t*>(m_pcm.data());
    const size_t head = std::min<size_t>(firstBytes, available);
    if (first) {
        std::memcpy(first, from, head);
        std::memset(first + head, 0, firstBytes - head);
    }
    const size_t tail = std::min<size_t>(secondBytes, available - head);
    if (second) {
        std::memcpy(second, from + head, tail);
        std::memset(second + tail, 0, secondBytes - tail);
    }
    const size_t taken = (head + tail + 1) / 2;
    m_pcm.erase(m_pcm.begin(), m_pcm.begin() + static_cast<std::ptrdiff_t>(std::min(taken, m_pcm.size())));
}

bool OggStreamPlayer::decodeFrame()
{
    Vestrane::Lock::AutoLock hold(m_lock);
    if (!m_theoraDecoder)
        return false;
    ogg_packet packet;
    while (nextPacket(m_theoraStream, &packet)) {
        ogg_int64_t granule = -1;
        const int answer = th_decode_packetin(m_theoraDecoder, &packet, &granule);
        if (answer != 0 && answer != TH_DUPFRAME)
            continue;
        if (granule >= 0)
            m_videoGranule = granule;
        th_ycbcr_buffer planes;
        if (th_decode_ycbcr_out(m_theoraDecoder, planes) != 0)
            continue;
        convertFrame(planes, m_frameWidth, m_frameHeight, m_frame);
        m_framesDecoded.fetch_add(1);
        return true;
    }
    return false;
}

bool OggStreamPlayer::advanceVideo()
{
    if (decodeFrame())
        return true;
    if (m_loop.load())
        rewind();
    else
        m_finished.store(true);
    return false;
}

bool OggStreamPlayer::syncVideo(uint32_t bytes, uint64_t bytesWrittenSoFar)
{
    m_pcmBytes = fillPcm(bytes);
    if (!m_hasVideo)
        return m_pcmBytes > 0;
    const double audioTime = double(bytesWrittenSoFar) / double(rate()) / double(channels()) * 0.5;
    for (;;) {
        double videoTime;
        {
            Vestrane::Lock::AutoLock hold(m_lock);
            videoTime = th_granule_time(m_theoraDecoder, m_videoGranule);
        }
        if (audioTime <= videoTime || !decodeFrame())
            break;
        Vestrane::Lock::AutoLock hold(m_lock);
        if (th_granule_time(m_theoraDecoder, m_videoGranule) <= videoTime)
            break;  // the video time no longer advances
    }
    return m_pcmBytes > 0;
}

void OggStreamPlayer::convertFrame(const th_ycbcr_buffer planes, int width, int height, uint32_t* out)
{
    const th_img_plane& luma = planes[0];
    const th_img_plane& cb = planes[1];
    const th_img_plane& cr = planes[2];
    // Chroma is subsampled horizontally and vertically by halves or not at all.
    const int xShift = cb.width < luma.width ? 1 : 0;
    const int yShift = cb.height < luma.height ? 1 : 0;
    for (int y = 0; y < height; ++y) {
        const unsigned char* lumaRow = luma.data + y * luma.stride;
        const unsigned char* cbRow = cb.data + (y >> yShift) * cb.stride;
        const unsigned char* crRow = cr.data + (y >> yShift) * cr.stride;
        for (int x = 0; x < width; ++x) {
            const int c = lumaRow[x] - 16;
            const int d = cbRow[x >> xShift] - 128;
            const int e = crRow[x >> xShift] - 128;
            const uint32_t r = static_cast<uint32_t>(Clamp255((298 * c + 409 * e + 128) >> 8));
            const uint32_t g = static_cast<uint32_t>(Clamp255((298 * c - 100 * d - 208 * e + 128) >> 8));
            const uint32_t b = static_cast<uint32_t>(Clamp255((298 * c + 516 * d + 128) >> 8));
            out[size_t(y) * size_t(width) + size_t(x)] = r << 24 | g << 16 | b << 8 | 0xFFu;
        }
    }
}

int16_t OggStreamPlayer::ToPcm16(float sample)
{
    const double scaled = std::floor(double(sample) * 32767.0 + 0.5);
    return static_cast<int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

void OggStreamPlayer::dropBuffer()
{
    if (m_buffer) {
        m_buffer->stopAndRelease();
        delete m_buffer;
        m_buffer = nullptr;
    }
}

bool OggStreamPlayer::update()
{
    if (m_hasAudio) {
        if (!m_buffer) {
            int state = m_playState.load();
            if (state == 1)
                return false;
            m_buffer = new StreamingSoundBuffer(k_SegmentCount, this);
            m_volumePending.store(false);
            m_buffer->setVolume(m_muted.load() ? 0 : m_appliedVolume.load());
            m_buffer->start();
            // A stop() meanwhile is kept, and reaches the new buffer.
            if (!m_playState.compare_exchange_strong(state, 2))
                m_buffer->stop();
            return false;
        }
        if (m_playState.load() == 1 && m_buffer->state() != StreamingSoundBuffer::k_Stopped)
            m_buffer->stop();
        if (m_volumePending.exchange(false))
            m_buffer->setVolume(m_appliedVolume.load());
        if (m_loop.load() && m_playState.load() == 2 &&
            m_buffer->state() == StreamingSoundBuffer::k_Finished && m_opened) {
            restart();  // the play state stays 2 unless a stop() came meanwhile
            m_volumePending.store(true);
            return update();
        }
        return false;
    }
    if (!m_hasVideo || m_playState.load() == 1)
        return false;
    const int64_t now = static_cast<int64_t>(GetClock().milliseconds());
    if (!m_videoClockStarted) {
        m_videoClockStarted = true;
        m_videoClock = now - m_framePeriod - 1;  // a frame is due at once
        m_playState.store(2);
    }
    bool advanced = false;
    while (!m_finished.load() && now > m_videoClock + m_framePeriod) {
        if (!advanceVideo())
            break;
        advanced = true;
        m_videoClock += m_framePeriod;
    }
    return advanced;
}

bool OggStreamPlayer::isFinished() const
{
    if (m_finished.load())
        return true;
    if (!m_hasAudio)
        return !m_hasVideo || m_playState.load() == 1;
    if (!m_buffer)
        return m_playState.load() == 1;  // stopped before it ever played
    const int state = m_buffer->state();
    return (state == StreamingSoundBuffer::k_Finished && !m_loop.load()) ||
           state == StreamingSoundBuffer::k_Stopped;
}

void OggStreamPlayer::stop()
{
    m_playState.store(1);
}

void OggStreamPlayer::rewind()
{
    if (!m_source)
        return;
    restart();
    m_playState.store(2);
    m_volumePending.store(true);
    update();
}

bool OggStreamPlayer::restart()
{
    close(false);
    return open(nullptr);
}

void OggStreamPlayer::close(bool deleteSource)
{
    dropBuffer();
    Vestrane::Lock::AutoLock hold(m_lock);
    resetDecoders();
    if (deleteSource) {
        delete m_source;
        m_source = nullptr;
    }
    m_opened = false;
}

void OggStreamPlayer::setVolume(int index)
{
    m_requestedVolume.store(index);
    if (!m_muted.load()) {
        m_appliedVolume.store(index);
        m_volumePending.store(true);
    }
}

void OggStreamPlayer::mute()
{
    m_muted.store(true);
    m_appliedVolume.store(0);
    m_volumePending.store(true);
}

void OggStreamPlayer::unmute()
{
    m_muted.store(false);
    m_appliedVolume.store(m_requestedVolume.load());
    m_volumePending.store(true);
}

std::vector<uint32_t> OggStreamPlayer::frame() const
{
    Vestrane::Lock::AutoLock hold(m_lock);
    if (!m_frame)
        return {};
    return std::vector<uint32_t>(m_frame, m_frame + size_t(m_frameWidth) * size_t(m_frameHeight));
}

int OggStreamPlayer::bufferState() const
{
    return m_buffer ? m_buffer->state() : -1;
}

uint64_t OggStreamPlayer::bytesWritten() const
{
    return m_buffer ? m_buffer->bytesWritten() : 0;
}

} // namespace Sound
