#include "SoundFixture.h"

#include "OggStreamPlayer.h"
#include "StreamingSoundBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace SoundTest;
using Sound::OggStreamPlayer;
using Vestrane::Test::EncodeTheora;
using Vestrane::Test::EncodeVorbis;
using Vestrane::Test::SineWave;

namespace {

// The service's output on a sink at the streams' own rate, so the stream's
// samples reach the recording unchanged.
class OggPlayerTest : public ServiceFixture {
protected:
    uint32_t rate() const override { return 22050; }

    void TearDown() override
    {
        m_player.reset();
        ServiceFixture::TearDown();
    }

    // The player for `name`, updated once as the service's worker would.
    OggStreamPlayer* startPlayer(const char* name)
    {
        m_player.reset(OggStreamPlayer::create(name));
        if (m_player) {
            m_player->update();
            EXPECT_TRUE(sink().settle());
        }
        return m_player.get();
    }

    // oggdec's samples for `ogg`.
    std::vector<int16_t> reference(const Bytes& ogg)
    {
        const Bytes wave = Vestrane::Test::DecodeWithOggdec(m_folder.path(), ogg);
        return Vestrane::Test::Samples16(wave.data() + 44, wave.size() - 44);
    }

    static int MaxDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b)
    {
        int most = a.size() == b.size() ? 0 : 99999;
        size_t first = SIZE_MAX;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
            const int d = std::abs(int(a[i]) - int(b[i]));
            if (d > 1 && first == SIZE_MAX)
                first = i;
            most = std::max(most, d);
        }
        if (first != SIZE_MAX)
            ADD_FAILURE() << "first difference at sample " << first;
        return most;
    }

    std::unique_ptr<OggStreamPlayer> m_player;
};

TEST_F(OggPlayerTest, AnAudioStreamPlaysWholeFromItsFirstSampleAndFinishesAfterItsEnd)
{
    struct Case {
        const char* name;
        int samples;
    };
    // 4410 samples fill exactly two segments: the end is found by a fill of 0 bytes.
    const Case kCases[] = {{"ends inside a segment", 5000}, {"ends on a segment boundary", 4410},
                           {"longer than the ring", 3 * 22050 + 777}};
    int round = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes ogg = EncodeVorbis(SineWave(c.samples, 1, 22050), 1, 22050);
        // A name per case: a resource file let go may stay mapped a while.
        const std::string name = "Tune" + std::to_string(++round) + ".ogg";
        pack({{name, ogg}});
        const std::vector<int16_t> expected = reference(ogg);
        ASSERT_EQ(expected.size(), size_t(c.samples));

        const size_t start = sink().frame();
        OggStreamPlayer* player = startPlayer((":" + name).c_str());
        ASSERT_NE(player, nullptr);
        EXPECT_TRUE(player->hasAudio());
        EXPECT_FALSE(player->hasVideo());
        ASSERT_TRUE(sink().advance(uint64_t(c.samples) - 1));
        EXPECT_FALSE(player->isFinished());
        EXPECT_EQ(player->bytesWritten(), uint64_t(c.samples) * 2);
        ASSERT_TRUE(sink().advanceMilliseconds(3));
        EXPECT_TRUE(player->isFinished());
        EXPECT_EQ(player->bufferState(), Sound::StreamingSoundBuffer::k_Finished);

        const std::vector<int16_t> heard = left(start, size_t(c.samples));
        EXPECT_LE(MaxDifference(heard, expected), 1);
        // Silence after the end, until the drain stopped the buffer.
        const std::vector<int16_t> after = left(start + size_t(c.samples), 60);
        EXPECT_EQ(after, std::vector<int16_t>(after.size(), 0));
        m_player.reset();
        m_resources.reset();
    }
}

TEST_F(OggPlayerTest, SegmentsAreATenthOfASecondOfWholeFrames)
{
    const Bytes ogg = EncodeVorbis(SineWave(30000, 2, 22050), 2, 22050);
    pack({{"Stereo.ogg", ogg}});
    OggStreamPlayer* player = startPlayer(":Stereo.ogg");
    ASSERT_NE(player, nullptr);
    Sound::StreamingSoundBuffer buffer(10, player);
    ASSERT_TRUE(buffer.valid());
    EXPECT_EQ(buffer.segmentBytes(), 8820u);  // 22050 x 4 / 10
    ASSERT_TRUE(sink().advance(30000));
    const std::vector<int16_t> out = sink().recorded();
    const std::vector<int16_t> expected = reference(ogg);
    std::vector<int16_t> heard(out.begin(), out.begin() + long(expected.size()));
    EXPECT_LE(MaxDifference(heard, expected), 1);
}

TEST_F(OggPlayerTest, ALoopRestartsWithItsVolume)
{
    pack({{"Loop.ogg", EncodeVorbis(SineWave(3000, 1, 22050), 1, 22050)}});
    Sound::play(":Loop.ogg", false, true, 0, 0, 0, 0, 50, 50, 50);
    ASSERT_TRUE(sink().advanceMilliseconds(400));
    const auto starts = sink().mixer()->voiceStarts();
    ASSERT_GE(starts.size(), 2u);
    for (const auto& voice : starts) {
        EXPECT_EQ(voice.label, "stream");
        EXPECT_EQ(voice.volume, -618);  // index 49, also after the restart
    }
    // The second pass follows the first without a second of silence.
    EXPECT_LT(starts[1].frame - starts[0].frame, 3000u + 22050u / 10);
    Sound::stop(":Loop.ogg");
    ASSERT_TRUE(sink().advanceMilliseconds(50));
    EXPECT_EQ(sink().mixer()->playingBuffers(), 0);
}

TEST_F(OggPlayerTest, ABusyOggSoundIgnoresASecondPlayAndPlaysAgainOnceFinished)
{
    const Bytes ogg = EncodeVorbis(SineWave(4000, 1, 22050), 1, 22050);
    pack({{"Once.ogg", ogg}});
    const std::vector<int16_t> expected = reference(ogg);
    Sound::playOnce(":Once.ogg", 100);
    ASSERT_TRUE(sink().advanceMilliseconds(50));
    Sound::playOnce(":Once.ogg", 100);  // still playing: ignored
    ASSERT_TRUE(sink().advanceMilliseconds(300));
    EXPECT_EQ(sink().mixer()->voiceStarts().size(), 1u);
    EXPECT_EQ(sink().activeThreads(), 0);

    const size_t again = sink().frame();
    Sound::playOnce(":Once.ogg", 100);  // finished: rewound and played from its start
    ASSERT_TRUE(sink().advanceMilliseconds(300));
    const auto starts = sink().mixer()->voiceStarts();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1].volume, -20);  // an Ogg sound plays at index v - 1
    const std::vector<int16_t> heard = left(size_t(starts[1].frame), expected.size());
    EXPECT_GE(starts[1].frame, again);
    std::vector<int16_t> scaled(expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        scaled[i] = int16_t(std::lrint(float(expected[i]) * Sound::Mixer::GainOfVolume(-20)));
    EXPECT_LE(MaxDifference(heard, scaled), 1);
}

TEST_F(OggPlayerTest, AnOggSoundStoppedBeforeItStartedEndsItsWorker)
{
    pack({{"Stopped.ogg", EncodeVorbis(SineWave(40000, 1, 22050), 1, 22050)}});
    Sound::playOnce(":Stopped.ogg", 100);
    Sound::stop(":Stopped.ogg");
    ASSERT_TRUE(sink().advanceMilliseconds(100));
    EXPECT_EQ(sink().activeThreads(), 0);
    EXPECT_EQ(sink().mixer()->playingBuffers(), 0);
}

TEST_F(OggPlayerTest, AnOggFadeShorterThanTenMillisecondsGoesStraightToItsVolume)
{
    pack({{"Short.ogg", EncodeVorbis(SineWave(3000, 1, 22050), 1, 22050)}});
    Sound::play(":Short.ogg", false, false, 0, 5, 0, 0, 1, 50, 50);
    ASSERT_TRUE(sink().advanceMilliseconds(50));
    const auto starts = sink().mixer()->voiceStarts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].volume, -618);
}

TEST_F(OggPlayerTest, AVorbisStreamWithoutItsThirdHeaderDoesNotOpen)
{
    Vestrane::Test::VorbisOptions options;
    options.withoutSetupHeader = true;
    pack({{"Broken.ogg", EncodeVorbis(SineWave(3000, 1, 22050), 1, 22050, options)},
          {"Fine.ogg", EncodeVorbis(SineWave(3000, 1, 22050), 1, 22050)}});
    EXPECT_EQ(OggStreamPlayer::create(":Broken.ogg"), nullptr);
    EXPECT_EQ(OggStreamPlayer::create(":Missing.ogg"), nullptr);
    std::unique_ptr<OggStreamPlayer> fine(OggStreamPlayer::create(":Fine.ogg"));
    EXPECT_NE(fine, nullptr);
}

TEST_F(OggPlayerTest, VideoAdvancesOneFramePerFramePeriod)
{
    Vestrane::Test::TheoraOptions options;  // 30000/1001 fps
    pack({{"Clip.ogv.ogg", EncodeTheora(20, options)}});
    OggStreamPlayer* player = startPlayer(":Clip.ogv.ogg");
    ASSERT_NE(player, nullptr);
    EXPECT_FALSE(player->hasAudio());
    ASSERT_TRUE(player->hasVideo());
    EXPECT_EQ(player->framePeriod(), 34u);
    EXPECT_EQ(player->framesDecoded(), 2u);  // at open, and one due at the first update

    struct Step {
        int milliseconds;
        uint64_t frames;
    };
    const Step kSteps[] = {{34, 1}, {33, 0}, {1, 1}, {68, 2}, {10, 0}};
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.milliseconds);
        const uint64_t before = player->framesDecoded();
        ASSERT_TRUE(sink().advanceMilliseconds(uint64_t(step.milliseconds)));
        EXPECT_EQ(player->update(), step.frames > 0);
        EXPECT_EQ(player->framesDecoded() - before, step.frames);
    }
    // Frame k is a grey of level 16 + 8k.
    const uint64_t shown = player->framesDecoded() - 1;
    const std::vector<uint32_t> pixels = player->frame();
    ASSERT_EQ(pixels.size(), 32u * 32u);
    const int grey = int(pixels[100] >> 24);
    EXPECT_NEAR(grey, (298 * 8 * int(shown) + 128) >> 8, 4);
    EXPECT_EQ(pixels[100] & 0xFF, 0xFFu);

    // Past the last frame the player has finished.
    for (int i = 0; i < 40 && !player->isFinished(); ++i) {
        ASSERT_TRUE(sink().advanceMilliseconds(34));
        player->update();
    }
    EXPECT_TRUE(player->isFinished());
    EXPECT_EQ(player->framesDecoded(), 20u);
}

TEST_F(OggPlayerTest, VideoFramesAreBoundedAndSlowRatesKeepAPeriod)
{
    Vestrane::Test::TheoraOptions slow;
    slow.fpsNumerator = 1;
    slow.fpsDenominator = 2;  // half a frame a second
    Vestrane::Test::TheoraOptions huge;
    huge.patchedWidthBlocks = 0xFFFF;
    huge.patchedHeightBlocks = 0xFFFF;
    pack({{"Slow.ogg", EncodeTheora(3, slow)}, {"Huge.ogg", EncodeTheora(2, huge)}});

    OggStreamPlayer* player = startPlayer(":Slow.ogg");
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->framePeriod(), 2000u);
    EXPECT_EQ(OggStreamPlayer::create(":Huge.ogg"), nullptr);
}

TEST(ConvertFrameTest, Bt601Table)
{
    struct Case {
        unsigned char y, cb, cr;
        uint32_t rgba;
    };
    const Case kCases[] = {
        {235, 128, 128, 0xFFFFFFFF},
        {16, 128, 128, 0x000000FF},
        {81, 90, 240, 0xFF0000FF},
        {145, 54, 34, 0x00FF01FF},
        {41, 240, 110, 0x0000FFFF},
        {0, 0, 0, 0x008700FF},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << int(c.y) << "," << int(c.cb) << "," << int(c.cr));
        // 4:2:0, 2x2 pixels: one chroma sample, strides wider than the rows.
        unsigned char luma[2 * 8] = {c.y, c.y, 0, 0, 0, 0, 0, 0, c.y, c.y};
        unsigned char cb[4] = {c.cb}, cr[4] = {c.cr};
        th_ycbcr_buffer planes;
        planes[0] = {2, 2, 8, luma};
        planes[1] = {1, 1, 4, cb};
        planes[2] = {1, 1, 4, cr};
        uint32_t out[4] = {};
        OggStreamPlayer::convertFrame(planes, 2, 2, out);
        for (uint32_t pixel : out)
            EXPECT_EQ(pixel, c.rgba) << std::hex << pixel;
    }
}

TEST(PcmConversionTest, RoundsAndClamps)
{
    struct Case {
        float sample;
        int16_t pcm;
    };
    const Case kCases[] = {{1.0f, 32767}, {-1.0f, -32767}, {1.5f, 32767}, {-1.5f, -32768},
                           {0.0f, 0},     {0.5f, 16384},   {-0.5f, -16383}};
    for (const Case& c : kCases)
        EXPECT_EQ(OggStreamPlayer::ToPcm16(c.sample), c.pcm) << c.sample;
}

} // namespace
