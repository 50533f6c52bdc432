#pragma once
// OggStreamPlayer: plays one Ogg file (a resource or any file Qt opens). It
// separates the pages by stream serial number, decodes a Vorbis stream to
// 16-bit PCM streamed into a StreamingSoundBuffer, and decodes a Theora
// stream into 32-bit RGBA frames kept in step with the audio (or with the
// sound clock when there is no audio). It loops by reopening its source and
// takes the sound service's volume indexes and mute.
//
// Threads: the sound service's worker for the sound calls update() about
// every 10 ms and owns the streaming buffer; the buffer's feeder thread calls
// syncVideo() (fillPcm, decodeFrame) for the next segment. The player's lock
// serialises the page reader, the stream states, the decoders and the PCM
// queue. stop(), setVolume(), mute() and unmute() may come from any thread:
// they only set flags, which update() applies to the buffer.

#include "system/lock/Mutex.h"

#include <ogg/ogg.h>
#include <theora/theoradec.h>
#include <vorbis/codec.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

class QFile;

namespace Sound {

class StreamingSoundBuffer;

class OggStreamPlayer {
public:
    // Frames larger than this many pixels are refused (the file fails to
    // open like a malformed one).
    static constexpr uint64_t k_MaxFramePixels = 4096u * 4096u;
    static constexpr int k_SegmentCount = 10;

    // A new, opened player, or null.
    static OggStreamPlayer* create(const char* name);
    ~OggStreamPlayer();
    OggStreamPlayer(const OggStreamPlayer&) = delete;
    OggStreamPlayer& operator=(const OggStreamPlayer&) = delete;

    // Opens `name`; a null name rewinds the source already open.
    bool open(const char* name);
    // Moves playback on; true when video advanced by at least one frame.
    bool update();
    // Called by the thread that drives the player (its worker), or by any
    // thread while none does.
    bool isFinished() const;
    void stop();
    // Back to the start, playing.
    void rewind();
    bool restart();

    void setVolume(int index);
    void mute();
    void unmute();
    void setLoop(bool loop) { m_loop.store(loop); }
    bool loop() const { return m_loop.load(); }

    // --- for the streaming buffer's feeder ---
    // Fills the PCM queue to `bytes` (zero-padded at the end of the audio)
    // and, with video, decodes frames up to the audio time of
    // `bytesWrittenSoFar`. True when the fill found PCM.
    bool syncVideo(uint32_t bytes, uint64_t bytesWrittenSoFar);
    // The queue's bytes before the last fill's padding.
    uint32_t pcmBytes() const { return m_pcmBytes; }
    // Copies `bytes` bytes from the front of the PCM queue into the two regions
    // and drops them from the queue.
    void takePcm(uint8_t* first, uint32_t firstBytes, uint8_t* second, uint32_t secondBytes);
    int channels() const { return m_vorbisInfo.channels; }
    long rate() const { return m_vorbisInfo.rate; }

    // --- what a test or a caller that shows the video reads ---
    bool hasAudio() const { return m_hasAudio; }
    bool hasVideo() const { return m_hasVideo; }
    int frameWidth() const { return m_frameWidth; }
    int frameHeight() const { return m_frameHeight; }
    uint32_t framePeriod() const { return m_framePeriod; }
    // Frames decoded since the player opened its source last.
    uint64_t framesDecoded() const { return m_framesDecoded.load(); }
    // A copy of the last frame's pixels (R << 24 | G << 16 | B << 8 | 0xFF).
    std::vector<uint32_t> frame() const;
    // The streaming buffer's state (-1 without a buffer).
    int bufferState() const;
    uint64_t bytesWritten() const;

    // Float samples to 16 bits: floor(x * 32767 + 0.5) clamped.
    static int16_t ToPcm16(float sample);
    // Y'CbCr to RGBA with the integer BT.601 conversion; chroma planes
    // subsampled as their sizes say.
    static void convertFrame(const th_ycbcr_buffer planes, int width, int height, uint32_t* out);

private:
    OggStreamPlayer();

    struct Stream {
        int serial;
        int kind;    // 0 unknown, 1 Theora, 2 Vorbis
        bool known;
        ogg_stream_state state;
    };

    bool readPage(ogg_page* page);
    bool nextPacket(Stream* stream, ogg_packet* packet);
    uint32_t fillPcm(uint32_t bytes);
    bool decodeFrame();
    bool advanceVideo();
    void close(bool deleteSource);
    void resetDecoders();
    void dropBuffer();

    QFile* m_source = nullptr;
    mutable Vestrane::Lock::Mutex m_lock;  // page reader, streams, decoders, queue, frame
    ogg_sync_state m_sync;
    bool m_syncReady = false;
    std::map<int, Stream*> m_streams;
    th_info m_theoraInfo;
    th_comment m_theoraComment;
    th_setup_info* m_theoraSetup = nullptr;
    th_dec_ctx* m_theoraDecoder = nullptr;
    Stream* m_theoraStream = nullptr;
    int m_theoraHeaders = 0;
    ogg_int64_t m_videoGranule = -1;
    vorbis_info m_vorbisInfo;
    vorbis_comment m_vorbisComment;
    vorbis_dsp_state m_vorbisDsp;
    vorbis_block m_vorbisBlock;
    bool m_vorbisReady = false;
    Stream* m_vorbisStream = nullptr;
    int m_vorbisHeaders = 0;

    bool m_hasAudio = false;
    bool m_hasVideo = false;
    std::vector<int16_t> m_pcm;
    uint32_t m_pcmBytes = 0;
    StreamingSoundBuffer* m_buffer = nullptr;  // the worker's
    uint32_t* m_frame = nullptr;
    int m_frameWidth = 0;
    int m_frameHeight = 0;
    uint32_t m_framesPerSecond = 0;
    uint32_t m_framePeriod = 0;
    int64_t m_videoClock = 0;  // may start before the clock's origin
    bool m_videoClockStarted = false;
    std::atomic<uint64_t> m_framesDecoded{0};

    std::atomic<int> m_requestedVolume{100};
    std::atomic<int> m_appliedVolume{100};
    std::atomic<bool> m_volumePending{true};
    std::atomic<bool> m_muted{false};
    std::atomic<bool> m_loop{false};
    std::atomic<bool> m_finished{false};
    std::atomic<int> m_playState{0};  // 0 new, 1 stopped, 2 playing
    bool m_opened = false;
};

} // namespace Sound
