#include "OggConverter.h"

#include "system/debug/Assert.h"
#include "system/memory/Memory.h"
#include "system/util/Bits.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace OggConverter {

namespace {

const char k_Source[] = "OggConverter";

// One successful read of the decoder, tagged with the link it came from.
struct Piece {
    long rate;
    int channels;
    const uint8_t* bytes;
    uint32_t count;
};

constexpr size_t k_ReadBytes = 8192;
// Reads land back to back in blocks of this size, so a song takes a few
// hundred allocations rather than one per read.
constexpr size_t k_BlockBytes = 64 * k_ReadBytes;

// The decoded bytes: blocks from the core allocator, freed at the end.
class PieceStore {
public:
    ~PieceStore()
    {
        for (uint8_t* block : m_blocks)
            Vestrane::Memory::Free(block);
    }
    // Room for one read.
    uint8_t* room()
    {
        if (m_blocks.empty() || k_BlockBytes - m_used < k_ReadBytes) {
            m_blocks.push_back(static_cast<uint8_t*>(Vestrane::Memory::Allocate(k_BlockBytes)));
            m_used = 0;
        }
        return m_blocks.back() + m_used;
    }
    void took(size_t bytes) { m_used += bytes; }

private:
    std::vector<uint8_t*> m_blocks;
    size_t m_used = 0;
};

void Store16(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

} // namespace

void writeWaveHeader(uint8_t* at, uint32_t channels, uint32_t rate, uint32_t pcmBytes)
{
    using Vestrane::Util::Store32;
    std::memcpy(at + 0, "RIFF", 4);
    Store32(at + 4, pcmBytes + 36);
    std::memcpy(at + 8, "WAVE", 4);
    std::memcpy(at + 12, "fmt ", 4);
    Store32(at + 16, 16);
    Store16(at + 20, 1);
    Store16(at + 22, channels);
    Store32(at + 24, rate);
    Store32(at + 28, channels * rate * 2);
    Store16(at + 32, channels * 2);
    Store16(at + 34, 16);
    std::memcpy(at + 36, "data", 4);
    Store32(at + 40, pcmBytes);
}

size_t MemoryStream::read(void* destination, size_t elementSize, size_t count, void* source)
{
    MemoryStream* stream = static_cast<MemoryStream*>(source);
    if (elementSize == 0 || count == 0)
        return 0;
    VESTRANE_ASSERT_AT(stream->m_cursor <= stream->m_size, "m_cursor <= m_size", "", k_Source, __LINE__);
    const uint64_t left = stream->m_size - stream->m_cursor;
    uint64_t wanted = static_cast<uint64_t>(count);
    if (wanted > left / elementSize)
        wanted = left / elementSize;
    const int64_t readBytes = static_cast<int64_t>(wanted * elementSize);
    char message[64];
    std::snprintf(message, sizeof message, "readBytes = %d", static_cast<int>(readBytes));
    VESTRANE_ASSERT_AT(readBytes >= 0, "readBytes >= 0", message, k_Source, __LINE__);
    std::snprintf(message, sizeof message, "m_cursor = %d", static_cast<int>(stream->m_cursor));
    VESTRANE_ASSERT_AT(stream->m_cursor + static_cast<uint64_t>(readBytes) <= stream->m_size,
                       "(m_cursor + readBytes) <= m_size", message, k_Source, __LINE__);
    if (readBytes > 0)
        std::memcpy(destination, stream->m_data + stream->m_cursor, static_cast<size_t>(readBytes));
    stream->m_cursor += static_cast<uint32_t>(readBytes);
    return static_cast<size_t>(wanted);
}

int MemoryStream::seek(void* source, int64_t offset, int origin)
{
    MemoryStream* stream = static_cast<MemoryStream*>(source);
    int64_t target;
    switch (origin) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = static_cast<int64_t>(stream->m_cursor) + offset; break;
    case SEEK_END: target = static_cast<int64_t>(stream->m_size) + offset; break;
    default: return 0;
    }
    if (target < 0 || target > static_cast<int64_t>(stream->m_size))
        return -1;
    stream->m_cursor = static_cast<uint32_t>(target);
    return 0;
}

int MemoryStream::close(void*)
{
    return 0;
}

long MemoryStream::tell(void* source)
{
    return static_cast<long>(static_cast<MemoryStream*>(source)->m_cursor);
}

bool convert(const uint8_t* data, uint32_t size, DataBuffer& out, uint32_t maxPcmBytes)
{
    if (maxPcmBytes > k_MaxPcmBytes)
        maxPcmBytes = k_MaxPcmBytes;
    MemoryStream stream{data, data ? size : 0, 0};
    const ov_callbacks callbacks = {&MemoryStream::read, &MemoryStream::seek, &MemoryStream::close,
                                    &MemoryStream::tell};
    OggVorbis_File file;
    if (ov_open_callbacks(&stream, &file, nullptr, 0, callbacks) != 0)
        return false;
    // The decoder leaves a chained stream positioned at its last link after
    // opening; every link is converted, from the first.
    if (ov_seekable(&file) && ov_streams(&file) > 1 && ov_raw_seek(&file, 0) != 0) {
        ov_clear(&file);
        return false;
    }

    // When the stream tells its length, the WAVE file is allocated at that size
    // first and decoded into directly; reads beyond it go to the store.
    uint8_t* sized = nullptr;
    uint64_t sizedRoom = 0;
    if (ov_seekable(&file)) {
        const vorbis_info* first = ov_info(&file, 0);
        const ogg_int64_t frames = ov_pcm_total(&file, -1);
        if (first && (first->channels == 1 || first->channels == 2) && frames > 0 &&
            uint64_t(frames) * uint64_t(first->channels) * 2 <= maxPcmBytes) {
            sizedRoom = uint64_t(frames) * uint64_t(first->channels) * 2;
            sized = static_cast<uint8_t*>(Vestrane::Memory::Allocate(size_t(sizedRoom) + k_WaveHeaderBytes));
        }
    }
    uint64_t sizedUsed = 0;
    bool allDirect = true;  // every read so far went into the sized file
    uint8_t probe[k_ReadBytes];
    PieceStore store;
    std::vector<Piece> pieces;
    long largestRate = 0;
    int largestChannels = 0;
    uint32_t total = 0;
    bool ok = true;
    for (;;) {
        // The link about to be read; a read that crosses into the next link
        // is tagged with that link's own facts below.
        const vorbis_info* info = ov_info(&file, -1);
        if (!info || (info->channels != 1 && info->channels != 2)) {
            ok = false;
            break;
        }
        if (info->rate > largestRate)
            largestRate = info->rate;
        if (info->channels > largestChannels)
            largestChannels = info->channels;

        int link = 0;
        const bool direct = allDirect && sizedUsed < sizedRoom;
        uint8_t* into = direct ? sized + k_WaveHeaderBytes + sizedUsed : probe;
        const int room = direct ? int(std::min<uint64_t>(k_ReadBytes, sizedRoom - sizedUsed)) : int(k_ReadBytes);
        const long got = ov_read(&file, reinterpret_cast<char*>(into), room, 0, 2, 1, &link);
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        const vorbis_info* linkInfo = ov_info(&file, link);
        if (!linkInfo || (linkInfo->channels != 1 && linkInfo->channels != 2) ||
            static_cast<uint64_t>(total) + static_cast<uint64_t>(got) > maxPcmBytes) {
            ok = false;
            break;
        }
        if (linkInfo->rate > largestRate)
            largestRate = linkInfo->rate;
        if (linkInfo->channels > largestChannels)
            largestChannels = linkInfo->channels;
        if (direct) {
            sizedUsed += uint64_t(got);
        } else {
            allDirect = false;
            uint8_t* kept = store.room();
            std::memcpy(kept, probe, static_cast<size_t>(got));
            store.took(static_cast<size_t>(got));
            into = kept;
        }
        pieces.push_back({linkInfo->rate, linkInfo->channels, into, static_cast<uint32_t>(got)});
        total += static_cast<uint32_t>(got);
    }

    if (ok) {
        for (const Piece& piece : pieces) {
            if (piece.rate != largestRate || piece.channels != largestChannels) {
                ok = false;
                break;
            }
        }
    }
    if (ok && (largestRate <= 0 || largestRate > 0x7FFFFFFF))
        ok = false;
    if (ok) {
        uint8_t* wave = sized;
        if (total != sizedUsed) {
            // The length told was not the length decoded: joined once here.
            wave = static_cast<uint8_t*>(Vestrane::Memory::Allocate(total + k_WaveHeaderBytes));
            uint8_t* at = wave + k_WaveHeaderBytes;
            for (const Piece& piece : pieces) {
                std::memcpy(at, piece.bytes, piece.count);
                at += piece.count;
            }
            Vestrane::Memory::Free(sized);
        } else if (!wave) {
            wave = static_cast<uint8_t*>(Vestrane::Memory::Allocate(k_WaveHeaderBytes));
        }
        sized = nullptr;
        writeWaveHeader(wave, static_cast<uint32_t>(largestChannels), static_cast<uint32_t>(largestRate), total);
        out.size = static_cast<int>(total + k_WaveHeaderBytes);
        out.data = wave;
    }
    Vestrane::Memory::Free(sized);
    ov_clear(&file);
    return ok;
}

} // namespace OggConverter
