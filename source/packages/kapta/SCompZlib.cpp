// zlib (type 0x02): one-shot deflate and inflate with the zlib header, the
// window sized by the block, working memory from the calling thread's pool.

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

bool ZlibDecompress(uint8_t* destination, uint32_t* destinationSize, const uint8_t* source, uint32_t sourceSize) {
    z_stream stream;
    PrepareStream(&stream);
    if (inflateInit(&stream) != Z_OK)
        return false;
    stream.next_in = const_cast<Bytef*>(source);
    stream.avail_in = sourceSize;
    stream.next_out = destination;
    stream.avail_out = *destinationSize;
    const int result = inflate(&stream, Z_FINISH);
    const uint32_t produced = static_cast<uint32_t>(stream.total_out);
    inflateEnd(&stream);
    if (result != Z_STREAM_END)
        return false;
    *destinationSize = produced;
    return true;
}

} // namespace System_SComp
