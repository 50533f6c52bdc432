#pragma once
// Sounds and videos made by the tests themselves: sine tones encoded to Ogg
// Vorbis with libvorbisenc, small Ogg Theora clips with libtheoraenc, WAVE
// files written directly, and the reference decode of the command-line Ogg
// decoder. Nothing is downloaded or checked in.

#include <cstdint>
#include <string>
#include <vector>

namespace Vestrane {
namespace Test {

using Bytes = std::vector<uint8_t>;

// `frames` frames of a sine at `frequency` Hz (each channel a little detuned),
// interleaved 16-bit, at `amplitude` of full scale.
std::vector<int16_t> SineWave(int frames, int channels, long rate, double frequency = 440.0,
                              double amplitude = 0.5);

struct VorbisOptions {
    int serial = 1;
    float quality = 0.4f;
    bool withoutSetupHeader = false;  // leaves out the third header packet
};
// One Ogg Vorbis stream of the interleaved samples (none: headers only).
Bytes EncodeVorbis(const std::vector<int16_t>& samples, int channels, long rate,
                   const VorbisOptions& options = VorbisOptions());

struct TheoraOptions {
    int serial = 7;
    int width = 32;             // multiples of 16
    int height = 32;
    uint32_t fpsNumerator = 30000;
    uint32_t fpsDenominator = 1001;
    // Written over the frame size fields (in macroblocks) of the identification
    // header after encoding, when not 0.
    uint16_t patchedWidthBlocks = 0;
    uint16_t patchedHeightBlocks = 0;
};
// One Ogg Theora stream of `frames` frames; frame i is a flat grey of level
// 16 + 8 * (i % 28), so frames are told apart by their colour.
Bytes EncodeTheora(int frames, const TheoraOptions& options = TheoraOptions());

// A canonical 44-byte-header WAVE file around the PCM bytes.
Bytes MakeWave(int channels, uint32_t rate, int bits, const Bytes& pcm);
Bytes MakeWave16(int channels, uint32_t rate, const std::vector<int16_t>& samples);

// 16-bit samples read from little-endian bytes.
std::vector<int16_t> Samples16(const uint8_t* bytes, size_t count);

void WriteFile(const std::string& path, const Bytes& bytes);
// The bytes of `path` (FileText.h's ReadFile); empty when it cannot be opened.
Bytes ReadBytes(const std::string& path);

// The command-line decoder's WAVE file for `ogg` (written to `folder`).
Bytes DecodeWithOggdec(const std::string& folder, const Bytes& ogg);

// Little-endian fields of a byte block.
uint32_t LoadLE32(const uint8_t* at);
uint16_t LoadLE16(const uint8_t* at);

} // namespace Test
} // namespace Vestrane
