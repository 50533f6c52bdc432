#include "OggConverter.h"

#include "support/TemporaryFolder.h"
#include "support/media/OggFixtures.h"
#include "system/memory/Memory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

using namespace Vestrane::Test;

namespace {

// Owns a converter output for the length of a test.
struct OwnedBuffer {
    DataBuffer buffer;
    ~OwnedBuffer() { Vestrane::Memory::Free(buffer.data); }
    Bytes bytes() const { return Bytes(buffer.data, buffer.data + buffer.size); }
};

// Signal-to-noise ratio of `decoded` against `reference`, in dB.
double SignalToNoise(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded)
{
    double signal = 0, noise = 0;
    for (size_t i = 0; i < reference.size() && i < decoded.size(); ++i) {
        signal += double(reference[i]) * reference[i];
        const double d = double(reference[i]) - decoded[i];
        noise += d * d;
    }
    return 10.0 * std::log10(signal / std::max(noise, 1.0));
}

TEST(OggConverterTest, ProducesTheDecodersWaveFileByteForByte)
{
    struct Case {
        const char* name;
        int channels;
        long rate;
        int frames;
        uint32_t byteRate;
        uint16_t blockAlign;
    };
    const Case kCases[] = {
        {"mono 22050 Hz, one second", 1, 22050, 22050, 44100, 2},
        {"stereo 44100 Hz", 2, 44100, 30000, 176400, 4},
        {"empty stream", 1, 22050, 0, 44100, 2},
    };
    TemporaryFolder folder("oggconv");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> source = SineWave(c.frames, c.channels, c.rate);
        const Bytes ogg = EncodeVorbis(source, c.channels, c.rate);
        OwnedBuffer out;
        ASSERT_TRUE(OggConverter::convert(ogg.data(), uint32_t(ogg.size()), out.buffer));
        const Bytes wave = out.bytes();
        const uint32_t pcm = uint32_t(c.frames) * uint32_t(c.channels) * 2;

        ASSERT_EQ(wave.size(), 44 + pcm);
        EXPECT_EQ(std::string(wave.begin(), wave.begin() + 4), "RIFF");
        EXPECT_EQ(LoadLE32(&wave[4]), pcm + 36);
        EXPECT_EQ(std::string(wave.begin() + 8, wave.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(LoadLE32(&wave[16]), 16u);
        EXPECT_EQ(LoadLE16(&wave[20]), 1);
        EXPECT_EQ(LoadLE16(&wave[22]), c.channels);
        EXPECT_EQ(LoadLE32(&wave[24]), uint32_t(c.rate));
        EXPECT_EQ(LoadLE32(&wave[28]), c.byteRate);
        EXPECT_EQ(LoadLE16(&wave[32]), c.blockAlign);
        EXPECT_EQ(LoadLE16(&wave[34]), 16);
        EXPECT_EQ(std::string(wave.begin() + 36, wave.begin() + 40), "data");
        EXPECT_EQ(LoadLE32(&wave[40]), pcm);

        EXPECT_EQ(wave, DecodeWithOggdec(folder.path(), ogg));
        if (c.frames > 0) {
            EXPECT_GT(SignalToNoise(source, Samples16(wave.data() + 44, pcm)), 20.0);
        }
    }
}

TEST(OggConverterTest, RefusesWhatItCannotRepresentAndLeavesTheOutputAlone)
{
    const Bytes mono22 = EncodeVorbis(SineWave(5000, 1, 22050), 1, 22050, {1});
    const Bytes mono44 = EncodeVorbis(SineWave(5000, 1, 44100), 1, 44100, {2});
    const Bytes stereo22 = EncodeVorbis(SineWave(5000, 2, 22050), 2, 22050, {3});
    Bytes rateChange = mono22, channelChange = mono22;
    rateChange.insert(rateChange.end(), mono44.begin(), mono44.end());
    channelChange.insert(channelChange.end(), stereo22.begin(), stereo22.end());
    std::mt19937 random(13);
    Bytes noise(20000);
    for (uint8_t& b : noise)
        b = uint8_t(random());
    Bytes truncated(mono22.begin(), mono22.begin() + 60);

    struct Case {
        const char* name;
        Bytes data;
        uint32_t maxPcm;
    };
    const Case kCases[] = {
        {"chained 22050 then 44100 Hz", rateChange, OggConverter::k_MaxPcmBytes},
        {"chained mono then stereo", channelChange, OggConverter::k_MaxPcmBytes},
        {"three channels", EncodeVorbis(SineWave(3000, 3, 22050), 3, 22050), OggConverter::k_MaxPcmBytes},
        {"random bytes", noise, OggConverter::k_MaxPcmBytes},
        {"cut inside the headers", truncated, OggConverter::k_MaxPcmBytes},
        {"longer than the bound", mono22, 9999},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        uint8_t sentinel = 0;
        DataBuffer out{7, &sentinel};
        EXPECT_FALSE(OggConverter::convert(c.data.data(), uint32_t(c.data.size()), out, c.maxPcm));
        EXPECT_EQ(out.size, 7);
        EXPECT_EQ(out.data, &sentinel);
    }

    // Chained links of one format are one sound.
    Bytes sameFormat = mono22;
    const Bytes second = EncodeVorbis(SineWave(3000, 1, 22050), 1, 22050, {9});
    sameFormat.insert(sameFormat.end(), second.begin(), second.end());
    OwnedBuffer joined;
    ASSERT_TRUE(OggConverter::convert(sameFormat.data(), uint32_t(sameFormat.size()), joined.buffer));
    EXPECT_EQ(joined.buffer.size, 44 + 8000 * 2);
}

TEST(OggConverterTest, MemoryStreamSeeksWithinTheDataOnly)
{
    const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    using Stream = OggConverter::MemoryStream;
    Stream stream{data, sizeof data, 0};

    EXPECT_EQ(Stream::seek(&stream, 0, SEEK_END), 0);
    EXPECT_EQ(Stream::tell(&stream), 10);
    EXPECT_EQ(Stream::seek(&stream, 4, SEEK_SET), 0);
    EXPECT_EQ(Stream::seek(&stream, 11, SEEK_SET), -1);
    EXPECT_EQ(Stream::tell(&stream), 4);
    EXPECT_EQ(Stream::seek(&stream, -5, SEEK_CUR), -1);
    EXPECT_EQ(Stream::tell(&stream), 4);
    EXPECT_EQ(Stream::seek(&stream, -2, SEEK_END), 0);
    EXPECT_EQ(Stream::tell(&stream), 8);
    EXPECT_EQ(Stream::seek(&stream, 0, SEEK_SET), 0);
    EXPECT_EQ(Stream::seek(&stream, -1, SEEK_CUR), -1);
    EXPECT_EQ(Stream::tell(&stream), 0);

    uint8_t into[32] = {};
    EXPECT_EQ(Stream::read(into, 1, sizeof data + 10, &stream), sizeof data);
    EXPECT_EQ(into[9], 9);
    EXPECT_EQ(Stream::read(into, 1, 5, &stream), 0u);
    // Whole elements only: 3 of 4 bytes from the cursor at 6.
    EXPECT_EQ(Stream::seek(&stream, 6, SEEK_SET), 0);
    EXPECT_EQ(Stream::read(into, 3, 4, &stream), 1u);
    EXPECT_EQ(Stream::tell(&stream), 9);
    EXPECT_EQ(Stream::close(&stream), 0);
}

} // namespace
