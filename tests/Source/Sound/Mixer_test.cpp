#include "Mixer/Mixer.h"
#include "Mixer/Sinks.h"

#include "support/TemporaryFolder.h"
#include "support/media/OggFixtures.h"
#include "system/lock/Event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace Sound::Mixer;

namespace {

WaveFormat Pcm(uint16_t channels, uint32_t rate, uint16_t bits)
{
    WaveFormat format{};
    format.formatTag = k_FormatPcm;
    format.channels = channels;
    format.samplesPerSecond = rate;
    format.bitsPerSample = bits;
    format.blockAlign = static_cast<uint16_t>(channels * bits / 8);
    format.averageBytesPerSecond = format.blockAlign * rate;
    return format;
}

struct MixerHolder {
    Mixer* mixer;
    explicit MixerHolder(uint32_t rate = 48000) : mixer(Mixer::create(rate)) {}
    ~MixerHolder() { mixer->release(); }
    Mixer* operator->() const { return mixer; }
};

struct BufferHolder {
    SoundBuffer* buffer = nullptr;
    ~BufferHolder()
    {
        if (buffer)
            buffer->release();
    }
    SoundBuffer* operator->() const { return buffer; }
};

// A buffer holding `samples` (16-bit, interleaved).
SoundBuffer* MakeBuffer(Mixer* mixer, const WaveFormat& format, const std::vector<int16_t>& samples)
{
    BufferDescription description;
    description.flags = k_BufferControlVolume;
    description.bufferBytes = static_cast<uint32_t>(samples.size() * 2);
    description.format = &format;
    SoundBuffer* buffer = nullptr;
    EXPECT_TRUE(mixer->createBuffer(description, &buffer));
    void* first;
    uint32_t firstBytes;
    EXPECT_TRUE(buffer->lock(0, 0, &first, &firstBytes, nullptr, nullptr));
    std::memcpy(first, samples.data(), firstBytes);
    buffer->unlock(first, firstBytes, nullptr, 0);
    return buffer;
}

std::vector<int16_t> Render(Mixer* mixer, uint32_t frames)
{
    std::vector<int16_t> out(size_t(frames) * 2);
    mixer->render(out.data(), frames);
    return out;
}

TEST(MixerTest, CreationAcceptsOnlyPlayablePcm)
{
    MixerHolder mixer;
    struct Case {
        const char* name;
        WaveFormat format;
        uint32_t bytes;
        bool accepted;
    };
    WaveFormat compressed = Pcm(2, 22050, 16);
    compressed.formatTag = 2;
    WaveFormat badAlign = Pcm(2, 22050, 16);
    badAlign.blockAlign = 2;
    const Case kCases[] = {
        {"16-bit stereo", Pcm(2, 22050, 16), 400, true},
        {"8-bit mono", Pcm(1, 8000, 8), 1, true},
        {"not PCM", compressed, 400, false},
        {"three channels", Pcm(3, 22050, 16), 600, false},
        {"24-bit", Pcm(2, 22050, 24), 600, false},
        {"block align not channels x bytes", badAlign, 400, false},
        {"rate 0", Pcm(2, 0, 16), 400, false},
        {"size 0", Pcm(2, 22050, 16), 0, false},
        {"smaller than one frame", Pcm(2, 22050, 16), 3, false},
        {"larger than the largest buffer", Pcm(2, 22050, 16), k_MaxBufferBytes + 1, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BufferDescription description;
        description.bufferBytes = c.bytes;
        description.format = &c.format;
        BufferHolder holder;
        EXPECT_EQ(mixer->createBuffer(description, &holder.buffer), c.accepted);
        EXPECT_EQ(holder.buffer != nullptr, c.accepted);
        if (holder.buffer) {
            // New buffers hold silence.
            void* first;
            uint32_t bytes;
            ASSERT_TRUE(holder->lock(0, 0, &first, &bytes, nullptr, nullptr));
            const uint8_t silence = c.format.bitsPerSample == 8 ? 0x80 : 0;
            for (uint32_t i = 0; i < bytes; ++i)
                ASSERT_EQ(static_cast<uint8_t*>(first)[i], silence);
        }
    }
}

TEST(MixerTest, LockSplitsAtTheWrap)
{
    MixerHolder mixer;
    const WaveFormat format = Pcm(1, 8000, 16);
    BufferHolder buffer;
    buffer.buffer = MakeBuffer(mixer.mixer, format, std::vector<int16_t>(50));  // 100 bytes
    struct Case {
        uint32_t offset, bytes;
        bool ok;
        uint32_t firstBytes, secondBytes;
    };
    const Case kCases[] = {
        {0, 0, true, 100, 0},     // whole buffer
        {20, 30, true, 30, 0},
        {80, 40, true, 20, 20},   // wraps
        {99, 100, true, 1, 99},
        {100, 1, false, 0, 0},    // offset outside
        {0, 101, false, 0, 0},    // more than the buffer
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.bytes);
        void *first = nullptr, *second = nullptr;
        uint32_t firstBytes = 0, secondBytes = 0;
        ASSERT_EQ(buffer->lock(c.offset, c.bytes, &first, &firstBytes, &second, &secondBytes), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(firstBytes, c.firstBytes);
        EXPECT_EQ(secondBytes, c.secondBytes);
        void* start;
        uint32_t all;
        buffer->lock(0, 0, &start, &all, nullptr, nullptr);
        EXPECT_EQ(static_cast<uint8_t*>(first) - static_cast<uint8_t*>(start), c.offset);
        EXPECT_EQ(second, c.secondBytes ? start : nullptr);
    }
}

TEST(MixerTest, VolumesScaleAndVoicesSumWithSaturation)
{
    struct Case {
        const char* name;
        int16_t a, b;
        int32_t volumeA, volumeB, primary;
        int16_t expected;
    };
    const Case kCases[] = {
        {"full level adds exactly", 1000, 2000, 0, 0, 0, 3000},
        {"saturates up", 20000, 20000, 0, 0, 0, 32767},
        {"saturates down", -20000, -20000, 0, 0, 0, -32768},
        {"-600 is half the amplitude, about", 16000, 0, -602, 0, 0, int16_t(std::lrint(16000 * std::pow(10.0, -602 / 2000.0)))},
        {"silent voice adds nothing", 1000, 30000, 0, -10000, 0, 1000},
        {"primary scales everything", 10000, 10000, 0, 0, -2000, 2000},
        {"silent primary", 10000, 10000, 0, 0, -10000, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MixerHolder mixer;
        const WaveFormat format = Pcm(1, 48000, 16);
        BufferHolder a, b, primary;
        a.buffer = MakeBuffer(mixer.mixer, format, std::vector<int16_t>(480, c.a));
        b.buffer = MakeBuffer(mixer.mixer, format, std::vector<int16_t>(480, c.b));
        BufferDescription description;
        description.flags = k_BufferPrimary;
        ASSERT_TRUE(mixer->createBuffer(description, &primary.buffer));
        primary->setVolume(c.primary);
        a->setVolume(c.volumeA);
        b->setVolume(c.volumeB);
        a->play(false);
        b->play(false);
        const std::vector<int16_t> out = Render(mixer.mixer, 100);
        EXPECT_NEAR(out[0], c.expected, 1);
        EXPECT_EQ(out[1], out[0]);  // mono plays on both sides
        EXPECT_EQ(out[198], out[0]);
    }
}

TEST(MixerTest, OneShotEndsAndLoopWrapsWithAMonotonicCount)
{
    MixerHolder mixer;
    const WaveFormat format = Pcm(1, 48000, 16);
    std::vector<int16_t> ramp(100);
    for (int i = 0; i < 100; ++i)
        ramp[size_t(i)] = int16_t(i + 1);
    BufferHolder once, looped;
    once.buffer = MakeBuffer(mixer.mixer, format, ramp);
    looped.buffer = MakeBuffer(mixer.mixer, format, ramp);
    once->play(false);
    std::vector<int16_t> out = Render(mixer.mixer, 150);
    EXPECT_EQ(out[2 * 99], 100);
    EXPECT_EQ(out[2 * 100], 0);
    EXPECT_EQ(once->status(), 0u);
    EXPECT_EQ(once->playedBytes(), 200u);

    looped->play(true);
    EXPECT_EQ(looped->status(), uint32_t(k_StatusPlaying | k_StatusLooping));
    out = Render(mixer.mixer, 250);
    for (int i = 0; i < 250; ++i)
        ASSERT_EQ(out[size_t(2 * i)], (i % 100) + 1) << i;
    uint32_t play = 0;
    looped->currentPosition(&play, nullptr);
    EXPECT_EQ(play, 100u);  // frame 50 of the ramp
    EXPECT_EQ(looped->playedBytes(), 500u);
    looped->stop();
    EXPECT_TRUE(looped->setCurrentPosition(0));
    looped->currentPosition(&play, nullptr);
    EXPECT_EQ(play, 0u);
    EXPECT_EQ(looped->playedBytes(), 500u);
}

TEST(MixerTest, DuplicatesSharePcmAndAOneShotDuplicateIsFreedAtItsEnd)
{
    MixerHolder mixer;
    const WaveFormat format = Pcm(1, 48000, 16);
    BufferHolder original;
    original.buffer = MakeBuffer(mixer.mixer, format, std::vector<int16_t>(100, 500));
    SoundBuffer* duplicate = nullptr;
    ASSERT_TRUE(mixer->duplicateBuffer(original.buffer, &duplicate));
    EXPECT_EQ(mixer->pcmCopies(), 1u);
    EXPECT_EQ(mixer->duplicates(), 1u);
    EXPECT_EQ(mixer->liveBuffers(), 2);

    // Written through the original, heard through the duplicate.
    void* first;
    uint32_t bytes;
    original->lock(0, 0, &first, &bytes, nullptr, nullptr);
    static_cast<int16_t*>(first)[0] = 7777;
    original->unlock(first, bytes, nullptr, 0);
    duplicate->play(false);
    duplicate->release();  // the mixer holds it until its play ends
    EXPECT_EQ(mixer->liveBuffers(), 2);
    std::vector<int16_t> out = Render(mixer.mixer, 50);
    EXPECT_EQ(out[0], 7777);
    EXPECT_EQ(out[2], 500);
    EXPECT_EQ(original->status(), 0u);  // plays independently
    Render(mixer.mixer, 60);
    EXPECT_EQ(mixer->liveBuffers(), 1);
}

TEST(MixerTest, NotificationsSignalWhenPlaybackPassesThem)
{
    MixerHolder mixer;
    const WaveFormat format = Pcm(1, 48000, 16);
    BufferHolder buffer;
    buffer.buffer = MakeBuffer(mixer.mixer, format, std::vector<int16_t>(400));  // 800 bytes
    Vestrane::Lock::Event event;
    const uint32_t positions[] = {399, 799};  // last byte of each half
    ASSERT_TRUE(buffer->setNotificationPositions(positions, 2, &event));
    buffer->play(true);
    EXPECT_EQ(mixer->framesUntilNotification(), 200u);
    Render(mixer.mixer, 199);
    EXPECT_EQ(event.TimedWait(0), nullptr);
    EXPECT_EQ(mixer->framesUntilNotification(), 1u);
    Render(mixer.mixer, 1);
    EXPECT_EQ(event.TimedWait(0), &event);
    Render(mixer.mixer, 150);
    EXPECT_EQ(event.TimedWait(0), nullptr);
    Render(mixer.mixer, 100);  // passes byte 799 and wraps
    EXPECT_EQ(event.TimedWait(0), &event);
    EXPECT_EQ(buffer->playedBytes(), 900u);
    EXPECT_EQ(mixer->framesUntilNotification(), 150u);
}

TEST(MixerTest, OtherRatesAreInterpolated)
{
    MixerHolder mixer(48000);
    const WaveFormat format = Pcm(1, 24000, 16);
    BufferHolder buffer;
    buffer.buffer = MakeBuffer(mixer.mixer, format, {0, 1000, 2000, 3000});
    buffer->play(false);
    const std::vector<int16_t> out = Render(mixer.mixer, 10);
    const int16_t expected[] = {0, 500, 1000, 1500, 2000, 2500, 3000, 3000, 0, 0};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(out[size_t(2 * i)], expected[i]) << i;
    EXPECT_EQ(buffer->playedBytes(), 8u);
}

// The SDL output, on SDL's disk driver: what the mixer renders reaches the
// driver's file.
TEST(SdlOutputTest, PlayedSamplesReachTheDevice)
{
    Vestrane::Test::TemporaryFolder folder("sdlsink");
    const std::string file = folder / "out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    std::string error;
    SoundDevice* device = OpenSdlOutput(&error);
    ASSERT_NE(device, nullptr) << error;

    std::vector<int16_t> pattern;
    for (int i = 0; i < 2000; ++i) {
        pattern.push_back(int16_t(1000 + i));
        pattern.push_back(int16_t(-1000 - i));
    }
    const WaveFormat format = Pcm(2, 48000, 16);
    BufferDescription description;
    description.bufferBytes = uint32_t(pattern.size() * 2);
    description.format = &format;
    SoundBuffer* buffer = nullptr;
    ASSERT_TRUE(device->createBuffer(description, &buffer));
    void* first;
    uint32_t bytes;
    buffer->lock(0, 0, &first, &bytes, nullptr, nullptr);
    std::memcpy(first, pattern.data(), bytes);
    buffer->unlock(first, bytes, nullptr, 0);
    buffer->play(false);
    for (int i = 0; i < 2000 && (buffer->status() & k_StatusPlaying); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(buffer->status(), 0u);
    buffer->release();
    device->release();  // closes the device: the file is complete

    const Vestrane::Test::Bytes written = Vestrane::Test::ReadBytes(file);
    const std::vector<int16_t> samples = Vestrane::Test::Samples16(written.data(), written.size());
    auto at = std::search(samples.begin(), samples.end(), pattern.begin(), pattern.end());
    EXPECT_NE(at, samples.end()) << samples.size() << " samples written";
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
}

// The WAVE-file output renders in real time into a file whose header gives
// the length written.
TEST(WavFileOutputTest, WritesWhatPlayedIntoAWaveFile)
{
    Vestrane::Test::TemporaryFolder folder("wavsink");
    const std::string path = folder / "out.wav";
    SoundDevice* device = OpenWavFileOutput(path, 24000);
    ASSERT_NE(device, nullptr);
    std::vector<int16_t> pattern;
    for (int i = 0; i < 1200; ++i)
        pattern.push_back(int16_t(3 * i + 1));
    const WaveFormat format = Pcm(1, 24000, 16);
    BufferDescription description;
    description.bufferBytes = uint32_t(pattern.size() * 2);
    description.format = &format;
    SoundBuffer* buffer = nullptr;
    ASSERT_TRUE(device->createBuffer(description, &buffer));
    void* first;
    uint32_t bytes;
    buffer->lock(0, 0, &first, &bytes, nullptr, nullptr);
    std::memcpy(first, pattern.data(), bytes);
    buffer->unlock(first, bytes, nullptr, 0);
    buffer->play(false);
    for (int i = 0; i < 2000 && (buffer->status() & k_StatusPlaying); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    buffer->release();
    device->release();

    const Vestrane::Test::Bytes file = Vestrane::Test::ReadBytes(path);
    ASSERT_GE(file.size(), 44u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    EXPECT_EQ(Vestrane::Test::LoadLE32(&file[24]), 24000u);
    EXPECT_EQ(Vestrane::Test::LoadLE16(&file[22]), 2);
    EXPECT_EQ(Vestrane::Test::LoadLE32(&file[40]), file.size() - 44);
    EXPECT_EQ(Vestrane::Test::LoadLE32(&file[4]), file.size() - 8);
    // Mono plays on both channels: the left channel holds the pattern.
    const std::vector<int16_t> samples = Vestrane::Test::Samples16(file.data() + 44, file.size() - 44);
    std::vector<int16_t> leftChannel;
    for (size_t i = 0; i < samples.size(); i += 2)
        leftChannel.push_back(samples[i]);
    EXPECT_NE(std::search(leftChannel.begin(), leftChannel.end(), pattern.begin(), pattern.end()), leftChannel.end());
}

TEST(SdlOutputTest, NoDeviceMeansNoOutput)
{
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    std::string error;
    SoundDevice* device = OpenSdlOutput(&error);
    EXPECT_EQ(device, nullptr);
    EXPECT_FALSE(error.empty());
    if (device)
        device->release();
    unsetenv("SDL_AUDIODRIVER");
}

} // namespace
