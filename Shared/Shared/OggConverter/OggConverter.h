#pragma once
// OggConverter: an Ogg Vorbis sound held in memory (a resource's bytes) turned
// into a complete in-memory RIFF/WAVE file of 16-bit PCM, for the sound service
// to play a ".wav" effect whose resource exists only as ".ogg".
//
// The WAVE file is a 44-byte header ("RIFF", N + 36, "WAVE", a 16-byte "fmt "
// chunk of PCM with the stream's channels and rate, "data", N) followed by N
// bytes of interleaved signed 16-bit little-endian samples. writeWaveHeader
// writes that header for any such file (the sound service's WAVE-file output
// begins with it too).

#include <cstddef>
#include <cstdint>

// A block of bytes from the core allocator; the owner frees `data` with
// Vestrane::Memory::Free.
struct DataBuffer {
    int size = 0;
    uint8_t* data = nullptr;
};

namespace OggConverter {

constexpr uint32_t k_WaveHeaderBytes = 44;

// Writes at `at` the 44-byte header of a WAVE file holding `pcmBytes` bytes of
// `channels` x 16-bit PCM at `rate` frames per second.
void writeWaveHeader(uint8_t* at, uint32_t channels, uint32_t rate, uint32_t pcmBytes);

// PCM bytes a conversion may produce; a longer sound is refused like a
// malformed one (DataBuffer sizes are ints, and this keeps one effect sound
// from claiming gigabytes).
constexpr uint32_t k_MaxPcmBytes = 256u * 1024u * 1024u;

// Decodes `size` bytes of Ogg Vorbis at `data`. True when `out` holds the WAVE
// file (allocated once at its final size, owned by the caller). False for data
// that is not Ogg Vorbis, a link with other than 1 or 2 channels, a decoding
// error, a change of rate or channel count between chained links, or more than
// `maxPcmBytes` of PCM; `out` is then left as it was.
bool convert(const uint8_t* data, uint32_t size, DataBuffer& out,
             uint32_t maxPcmBytes = k_MaxPcmBytes);

// The memory stream the decoder reads through: a cursor over caller bytes.
struct MemoryStream {
    const uint8_t* m_data;
    uint32_t m_size;
    uint32_t m_cursor;

    // The callbacks handed to the decoder, `source` being a MemoryStream.
    // read copies the smaller of elementSize x count and the bytes left, in
    // whole elements, and answers the number of elements copied.
    static size_t read(void* destination, size_t elementSize, size_t count, void* source);
    // origin 0 from the start, 1 from the cursor, 2 from the end (any other
    // keeps the cursor). A target before 0 or beyond the size answers -1 and
    // leaves the cursor; otherwise the cursor moves and 0 is answered.
    static int seek(void* source, int64_t offset, int origin);
    static int close(void* source);
    static long tell(void* source);
};

} // namespace OggConverter
