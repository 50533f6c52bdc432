// zlib (type 0x02): one-shot deflate and inflate with the zlib header, the
// window sized by the block. Deflate takes its working memory from the calling
// thread's pool; every sector is a stream of its own, so each thread keeps one
// inflate state (the largest window, which takes every smaller one) and
// resets it for each sector instead of setting one up and tearing it down.

#include <zlib.h>

#include <cstring>

#include "packages/kapta/SComp.h"
#include "packages/kapta/SCompCodecPool.h"

namespace System_SComp {

namespace {

voidpf PoolAlloc(voidpf opaque, uInt items, uInt size) {
    size_t bytes = static_cast<size_t>(items) * size;
    return CodecPoolAccess::Allocate(static_cast<CodecPool*>(opaque), bytes);
}

void PoolFree(voidpf opaque, voidpf address) {
    CodecPoolAccess::Free(static_cast<CodecPool*>(opaque), address);
}

void PrepareStream(z_stream* stream) {
    std::memset(stream, 0, sizeof(*stream));
    CodecPool* pool = CodecPoolAccess::ForThisThread();
    CodecPoolAccess::Reset(pool);
    stream->zalloc = &PoolAlloc;
    stream->zfree = &PoolFree;
    stream->opaque = pool;
}

// The window: 2^8 up to 256 bytes, doubling with the block, 2^15 above 16 KiB.
int WindowBitsFor(uint32_t sourceSize) {
    int bits = 8;
    while (bits < 15 && sourceSize > (1u << bits))
        ++bits;
    return bits;
}

int LevelFor(uint8_t level) {
    switch (level) {
    case 1: return 9;
    case 2: return 1;
    default: return Z_DEFAULT_COMPRESSION;
    }
}

} // namespace

void ZlibCompress(uint8_t* destination, uint32_t* destinationSize, const uint8_t* source, uint32_t sourceSize,
                  uint8_t level) {
    z_stream stream;
    PrepareStream(&stream);
    if (deflateInit2(&stream, LevelFor(level), Z_DEFLATED, WindowBitsFor(sourceSize), 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return;
    stream.next_in = const_cast<Bytef*>(source);
    stream.avail_in = sourceSize;
    stream.next_out = destination;
    stream.avail_out = *destinationSize;
    const int result = deflate(&stream, Z_FINISH);
    if (result == Z_STREAM_END)
        *destinationSize = static_cast<uint32_t>(stream.total_out);
    deflateEnd(&stream);
}

namespace {

// The calling thread's inflate state, made on its first sector and ended
// with the thread. Its memory is zlib's own (the per-call pool is reset by
// every codec call).
struct ThreadInflater {
    z_stream stream{};
    bool ready = false;
    ~ThreadInflater() {
        if (ready)
            inflateEnd(&stream);
    }
    z_stream* Get() {
        if (ready)
            return inflateReset(&stream) == Z_OK ? &stream : nullptr;
        std::memset(&stream, 0, sizeof stream);
        ready = inflateInit(&stream) == Z_OK;
        return ready ? &stream : nullptr;
    }
};

thread_local ThreadInflater t_inflater;

} // namespace

bool ZlibDecompress(uint8_t* destination, uint32_t* destinationSize, const uint8_t* source, uint32_t sourceSize) {
    z_stream* stream = t_inflater.Get();
    if (!stream)
        return false;
    stream->next_in = const_cast<Bytef*>(source);
    stream->avail_in = sourceSize;
    stream->next_out = destination;
    stream->avail_out = *destinationSize;
    const int result = inflate(stream, Z_FINISH);
    const uint32_t produced = static_cast<uint32_t>(stream->total_out);
    if (result != Z_STREAM_END)
        return false;
    *destinationSize = produced;
    return true;
}

} // namespace System_SComp
