#include "support/media/OggFixtures.h"

#include "support/FileText.h"

#include <ogg/ogg.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace Vestrane {
namespace Test {

namespace {

void AppendPage(Bytes& out, const ogg_page& page)
{
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

void FlushPages(ogg_stream_state& stream, Bytes& out)
{
    ogg_page page;
    while (ogg_stream_flush(&stream, &page) != 0)
        AppendPage(out, page);
}

void WritePages(ogg_stream_state& stream, Bytes& out)
{
    ogg_page page;
    while (ogg_stream_pageout(&stream, &page) != 0)
        AppendPage(out, page);
}

} // namespace

std::vector<int16_t> SineWave(int frames, int channels, long rate, double frequency, double amplitude)
{
    std::vector<int16_t> samples(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double f = frequency * (1.0 + 0.25 * c);
            const double value = amplitude * std::sin(2.0 * M_PI * f * i / static_cast<double>(rate));
            samples[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(std::lround(value * 32767.0));
        }
    }
    return samples;
}

Bytes EncodeVorbis(const std::vector<int16_t>& samples, int channels, long rate, const VorbisOptions& options)
{
    vorbis_info info;
    vorbis_info_init(&info);
    EXPECT_EQ(vorbis_encode_init_vbr(&info, channels, rate, options.quality), 0);
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, options.serial);

    Bytes out;
    ogg_packet identification, commentHeader, setup;
    vorbis_analysis_headerout(&dsp, &comment, &identification, &commentHeader, &setup);
    ogg_stream_packetin(&stream, &identification);
    ogg_stream_packetin(&stream, &commentHeader);
    if (!options.withoutSetupHeader)
        ogg_stream_packetin(&stream, &setup);
    FlushPages(stream, out);

    const size_t frames = samples.size() / static_cast<size_t>(channels);
    size_t done = 0;
    bool ended = false;
    while (!ended) {
        const size_t now = std::min<size_t>(1024, frames - done);
        if (now == 0) {
            vorbis_analysis_wrote(&dsp, 0);
        } else {
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(now));
            for (size_t i = 0; i < now; ++i)
                for (int c = 0; c < channels; ++c)
                    buffer[c][i] = samples[(done + i) * channels + c] / 32768.0f;
            vorbis_analysis_wrote(&dsp, static_cast<int>(now));
            done += now;
        }
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
                ogg_stream_packetin(&stream, &packet);
                if (packet.e_o_s)
                    ended = true;
                WritePages(stream, out);
            }
        }
    }
    FlushPages(stream, out);

    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

Bytes EncodeTheora(int frames, const TheoraOptions& options)
{
    th_info info;
    th_info_init(&info);
    info.frame_width = static_cast<ogg_uint32_t>(options.width);
    info.frame_height = static_cast<ogg_uint32_t>(options.height);
    info.pic_width = info.frame_width;
    info.pic_height = info.frame_height;
    info.pic_x = 0;
    info.pic_y = 0;
    info.fps_numerator = options.fpsNumerator;
    info.fps_denominator = options.fpsDenominator;
    info.aspect_numerator = 1;
    info.aspect_denominator = 1;
    info.colorspace = TH_CS_UNSPECIFIED;
    info.pixel_fmt = TH_PF_420;
    info.target_bitrate = 0;
    info.quality = 48;
    info.keyframe_granule_shift = 6;
    th_enc_ctx* encoder = th_encode_alloc(&info);
    EXPECT_NE(encoder, nullptr);
    th_comment comment;
    th_comment_init(&comment);
    ogg_stream_state stream;
    ogg_stream_init(&stream, options.serial);

    Bytes out;
    ogg_packet packet;
    bool first = true;
    while (th_encode_flushheader(encoder, &comment, &packet) > 0) {
        if (first && (options.patchedWidthBlocks || options.patchedHeightBlocks)) {
            // Identification header: 0x80 "theora" version(3) FMBW(16) FMBH(16), big-endian.
            packet.packet[10] = static_cast<unsigned char>(options.patchedWidthBlocks >> 8);
            packet.packet[11] = static_cast<unsigned char>(options.patchedWidthBlocks);
            packet.packet[12] = static_cast<unsigned char>(options.patchedHeightBlocks >> 8);
            packet.packet[13] = static_cast<unsigned char>(options.patchedHeightBlocks);
        }
        ogg_stream_packetin(&stream, &packet);
        if (first)
            FlushPages(stream, out);
        first = false;
    }
    FlushPages(stream, out);

    const int w = options.width, h = options.height;
    std::vector<unsigned char> luma(static_cast<size_t>(w * h)), chroma(static_cast<size_t>(w * h / 4), 128);
    for (int i = 0; i < frames; ++i) {
        std::fill(luma.begin(), luma.end(), static_cast<unsigned char>(16 + 8 * (i % 28)));
        th_ycbcr_buffer picture;
        picture[0] = {w, h, w, luma.data()};
        picture[1] = {w / 2, h / 2, w / 2, chroma.data()};
        picture[2] = {w / 2, h / 2, w / 2, chroma.data()};
        EXPECT_EQ(th_encode_ycbcr_in(encoder, picture), 0);
        while (th_encode_packetout(encoder, i == frames - 1, &packet) > 0) {
            ogg_stream_packetin(&stream, &packet);
            WritePages(stream, out);
        }
    }
    FlushPages(stream, out);

    ogg_stream_clear(&stream);
    th_comment_clear(&comment);
    th_encode_free(encoder);
    th_info_clear(&info);
    return out;
}

Bytes MakeWave(int channels, uint32_t rate, int bits, const Bytes& pcm)
{
    Bytes out(44 + pcm.size());
    uint8_t* at = out.data();
    auto le16 = [&](uint32_t v) { *at++ = uint8_t(v); *at++ = uint8_t(v >> 8); };
    auto le32 = [&](uint32_t v) { le16(v & 0xFFFF); le16(v >> 16); };
    auto tag = [&](const char* t) { std::memcpy(at, t, 4); at += 4; };
    const uint32_t align = static_cast<uint32_t>(channels * bits / 8);
    tag("RIFF");
    le32(static_cast<uint32_t>(36 + pcm.size()));
    tag("WAVE");
    tag("fmt ");
    le32(16);
    le16(1);
    le16(static_cast<uint32_t>(channels));
    le32(rate);
    le32(rate * align);
    le16(align);
    le16(static_cast<uint32_t>(bits));
    tag("data");
    le32(static_cast<uint32_t>(pcm.size()));
    std::copy(pcm.begin(), pcm.end(), at);
    return out;
}

Bytes MakeWave16(int channels, uint32_t rate, const std::vector<int16_t>& samples)
{
    Bytes pcm;
    pcm.reserve(samples.size() * 2);
    for (int16_t s : samples) {
        pcm.push_back(static_cast<uint8_t>(s));
        pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    return MakeWave(channels, rate, 16, pcm);
}

std::vector<int16_t> Samples16(const uint8_t* bytes, size_t count)
{
    std::vector<int16_t> out(count / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(LoadLE16(bytes + 2 * i));
    return out;
}

void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(file.good()) << path;
}

Bytes ReadBytes(const std::string& path)
{
    const std::string text = ReadFile(path);
    return Bytes(text.begin(), text.end());
}

Bytes DecodeWithOggdec(const std::string& folder, const Bytes& ogg)
{
    const std::string in = folder + "/reference.ogg", out = folder + "/reference.wav";
    WriteFile(in, ogg);
    std::remove(out.c_str());
    const std::string command = "oggdec --quiet -o '" + out + "' '" + in + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return ReadBytes(out);
}

uint32_t LoadLE32(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

uint16_t LoadLE16(const uint8_t* at)
{
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

} // namespace Test
} // namespace Vestrane
