// The compression dispatcher: tries each listed codec, keeps the shortest
// result, and decodes a buffer by its type byte.

#include "packages/kapta/SComp.h"

#include <cstring>

#include "system/debug/Assert.h"
#include "system/debug/ErrorStack.h"
#include "system/memory/InlineArray.h"
#include "system/string/Format.h"

namespace System_SComp {

const CompressorEntry CompressorTable[k_CompressorCount] = {
    {k_TypeSparse, &SparseCompress},
    {k_TypeZlib, &ZlibCompress},
    {k_TypeImplode, &ImplodeCompressStub},
    {k_TypeBzip2, &Bzip2Compress},
    {k_TypeLzma, &LzmaCompress},
};

namespace {

constexpr uint32_t k_InlineBytes = 16384;
constexpr int32_t k_ErrorBadArgument = 87;

Compressor FindCompressor(uint32_t type) {
    for (const CompressorEntry& entry : CompressorTable) {
        if (entry.type == type)
            return entry.compress;
    }
    return nullptr;
}

// The stages of one list entry; false for a type the dispatcher does not know.
bool StagesOf(uint8_t type, Compressor stages[2]) {
    stages[0] = stages[1] = nullptr;
    switch (type) {
    case k_TypeSparseZlib:
        stages[0] = &SparseCompress;
        stages[1] = &ZlibCompress;
        return true;
    case k_TypeSparseBzip2:
        stages[0] = &SparseCompress;
        stages[1] = &Bzip2Compress;
        return true;
    default:
        stages[0] = FindCompressor(type);
        return stages[0] != nullptr;
    }
}

// The decoding chain of a type byte, first stage first; false for an unknown type.
bool ChainOf(uint8_t type, Decompressor chain[2]) {
    chain[0] = chain[1] = nullptr;
    switch (type) {
    case k_TypeZlib: chain[0] = &ZlibDecompress; return true;
    case k_TypeImplode: chain[0] = &ImplodeDecompress; return true;
    case k_TypeBzip2: chain[0] = &Bzip2Decompress; return true;
    case k_TypeLzma: chain[0] = &LzmaDecompress; return true;
    case k_TypeSparse: chain[0] = &SparseDecompress; return true;
    case k_TypeSparseZlib:
        chain[0] = &ZlibDecompress;
        chain[1] = &SparseDecompress;
        return true;
    case k_TypeSparseBzip2:
        chain[0] = &Bzip2Decompress;
        chain[1] = &SparseDecompress;
        return true;
    default: return false;
    }
}

bool Overlaps(const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength) {
    return a < b + bLength && b < a + aLength;
}

// The scratch blocks of one Compress call: `count` consecutive entries of
// `entrySize` bytes, entry i in use while bit i of the mask is set.
class ChunkPool {
public:
    ChunkPool(uint32_t count, uint32_t entrySize)
        : m_storage(StorageSize(count, entrySize)), m_entrySize(entrySize), m_count(count), m_used(0) {
        char text[40];
        VESTRANE_ASSERT_AT(count < 32, "chunkCount < 32", Vestrane::String::FormatFixed(text, "chunkCount = %d", count),
                           __FILE__, __LINE__);
    }

    uint8_t* Take() {
        for (uint32_t i = 0; i < m_count; ++i) {
            if ((m_used & (1u << i)) == 0) {
                m_used |= 1u << i;
                return m_storage.Data() + static_cast<size_t>(i) * m_entrySize;
            }
        }
        VESTRANE_ASSERT_MSG(false, "pool ran out of entries!");
        return nullptr;
    }

    void Give(uint8_t* entry) {
        for (uint32_t i = 0; i < m_count; ++i) {
            if (entry == m_storage.Data() + static_cast<size_t>(i) * m_entrySize && (m_used & (1u << i)) != 0) {
                m_used &= ~(1u << i);
                return;
            }
        }
        VESTRANE_ASSERT_MSG(false, "freed a non-pool entry!");
    }

private:
    static uint32_t StorageSize(uint32_t count, uint32_t entrySize) {
        const uint64_t bytes = static_cast<uint64_t>(count) * entrySize;
        VESTRANE_ASSERT_MSG(bytes <= 0xFFFFFFFFu, "chunk array larger than 4 GiB");
        return static_cast<uint32_t>(bytes);
    }

    Vestrane::InlineArray<uint8_t, k_InlineBytes> m_storage;
    uint32_t m_entrySize;
    uint32_t m_count;
    uint32_t m_used;
};

// Runs one compression stage: input length L, capacity L - 1; true when the
// output is shorter than the capacity, with its length in `*produced`.
bool RunStage(Compressor compress, uint8_t* output, const uint8_t* input, uint32_t inputLength, uint8_t level,
              uint32_t* produced) {
    if (inputLength < 2)
        return false;
    uint32_t capacity = inputLength - 1;
    uint32_t length = capacity;
    compress(output, &length, input, inputLength, level);
    if (length >= capacity)
        return false;
    *produced = length;
    return true;
}

int NeedsChecksumFor(int type) {
    return (type == k_TypeZlib || type == k_TypeBzip2 || type == k_TypeLzma) ? 0 : 1;
}

void PushUnrecognizedType(uint8_t type, const char* operation) {
    char text[Vestrane::String::k_FormatBufferSize];
    Vestrane::String::FormatBuffer(text, "%s - Unrecognized Compression Type", operation);
    Vestrane::Debug::PushError(type, text, Vestrane::Debug::k_CategoryArchive);
}

} // namespace

bool Compress(void* destination, uint32_t* destinationSize, int* needsChecksum, const void* source,
              uint32_t sourceSize, uint32_t algorithmCount, const Algorithm* algorithms) {
    VESTRANE_ASSERT_AT(destination != nullptr, "dest", "", __FILE__, __LINE__);
    VESTRANE_ASSERT_AT(destinationSize != nullptr, "destsize", "", __FILE__, __LINE__);
    VESTRANE_ASSERT_AT(*destinationSize >= sourceSize, "*destsize >= sourcesize", "", __FILE__, __LINE__);
    VESTRANE_ASSERT_AT(source != nullptr, "source", "", __FILE__, __LINE__);
    VESTRANE_ASSERT_AT(needsChecksum != nullptr, "needsChecksum", "", __FILE__, __LINE__);

    uint8_t* const dest = static_cast<uint8_t*>(destination);
    const uint8_t* const src = static_cast<const uint8_t*>(source);
    const uint32_t capacity = *destinationSize;
    *needsChecksum = 0;

    // Nothing to run a codec on (and a stage's capacity L - 1 would wrap):
    // store, as when no codec is listed.
    if (algorithmCount == 0 || sourceSize == 0) {
        if (dest != src && sourceSize != 0)
            std::memmove(dest, src, sourceSize);
        *destinationSize = sourceSize;
        *needsChecksum = 1;
        return true;
    }

    const bool overlap = Overlaps(src, sourceSize, dest, capacity);
    bool anyChain = false;
    for (uint32_t i = 0; i < algorithmCount; ++i) {
        if (FindCompressor(algorithms[i].type) == nullptr)
            anyChain = true;
    }
    const uint32_t chunkCount = (anyChain ? 1 : 0) + (algorithmCount > 1 ? 1 : 0) + (overlap ? 1 : 0);
    ChunkPool pool(chunkCount, sourceSize);

    const uint8_t* best = src;
    uint32_t bestLength = sourceSize;
    int bestType = -1;
    bool bestPooled = false;

    for (uint32_t i = 0; i < algorithmCount; ++i) {
        const Algorithm& algorithm = algorithms[i];
        Compressor stages[2];
        if (!StagesOf(algorithm.type, stages)) {
            PushUnrecognizedType(algorithm.type, "System_SComp::Compress");
            if (bestPooled)
                pool.Give(const_cast<uint8_t*>(best));
            return false;
        }

        const bool candidatePooled = overlap || best == dest;
        uint8_t* candidate = candidatePooled ? pool.Take() : dest;
        uint8_t* temporary = stages[1] != nullptr ? pool.Take() : nullptr;

        uint32_t payloadLength = 0;
        bool passed;
        int type = algorithm.type;
        if (stages[1] == nullptr) {
            passed = RunStage(stages[0], candidate + 1, src, sourceSize, algorithm.level, &payloadLength);
        } else {
            uint32_t firstLength = 0;
            passed = RunStage(stages[0], temporary, src, sourceSize, algorithm.level, &firstLength) &&
                     RunStage(stages[1], candidate + 1, temporary, firstLength, algorithm.level, &payloadLength);
        }

        if (passed && payloadLength < bestLength) {
            if (bestPooled)
                pool.Give(const_cast<uint8_t*>(best));
            candidate[0] = static_cast<uint8_t>(type);
            best = candidate;
            bestLength = payloadLength + 1;
            bestType = type;
            bestPooled = candidatePooled;
        } else if (candidatePooled) {
            pool.Give(candidate);
        }
        if (temporary != nullptr)
            pool.Give(temporary);
    }

    if (best != dest) {
        std::memmove(dest, best, bestLength);
        if (bestPooled)
            pool.Give(const_cast<uint8_t*>(best));
    }
    *destinationSize = bestLength;
    *needsChecksum = NeedsChecksumFor(bestType);
    return true;
}

bool Decompress(void* destination, uint32_t* destinationSize, const void* source, uint32_t sourceSize) {
    VESTRANE_ASSERT_AT(destination != nullptr, "dest", "", __FILE__, __LINE__);
    VESTRANE_ASSERT_AT(source != nullptr, "source", "", __FILE__, __LINE__);

    uint8_t* const dest = static_cast<uint8_t*>(destination);
    const uint8_t* const src = static_cast<const uint8_t*>(source);
    const uint32_t capacity = *destinationSize;

    if (capacity < sourceSize || sourceSize == 0) {
        // The third number is the type byte, when there is one.
        char text[Vestrane::String::k_FormatBufferSize];
        Vestrane::String::FormatBuffer(text, "%s - size error %u %u %u", "System_SComp::Decompress", capacity,
                                       sourceSize, sourceSize != 0 ? static_cast<unsigned>(src[0]) : 0u);
        Vestrane::Debug::PushError(k_ErrorBadArgument, text, Vestrane::Debug::k_CategoryArchive);
        return false;
    }
    if (sourceSize == capacity) {
        if (dest != src)
            std::memmove(dest, src, sourceSize);
        return true;
    }

    Decompressor chain[2];
    if (!ChainOf(src[0], chain)) {
        PushUnrecognizedType(src[0], "System_SComp::Decompress");
        return false;
    }
    return RunDecompressChain(dest, destinationSize, src + 1, sourceSize - 1, chain);
}

bool RunDecompressChain(uint8_t* destination, uint32_t* destinationSize, const uint8_t* source,
                        uint32_t sourceSize, const Decompressor chain[2]) {
    if (chain[0] == nullptr)
        return false;
    const uint32_t capacity = *destinationSize;
    const int stageCount = chain[1] != nullptr ? 2 : 1;
    const bool overlap = Overlaps(source, sourceSize, destination, capacity);

    Vestrane::InlineArray<uint8_t, k_InlineBytes> temporary;
    if ((stageCount == 2 || overlap) && capacity > temporary.Count())
        temporary.Resize(capacity);

    const uint8_t* input = source;
    uint32_t inputLength = sourceSize;
    uint8_t* output = nullptr;
    for (int stage = 0; stage < stageCount; ++stage) {
        output = (stage == stageCount - 1) ? destination : temporary.Data();
        if (Overlaps(input, inputLength, output, capacity))
            output = (output == destination) ? temporary.Data() : destination;
        uint32_t produced = capacity;
        if (!chain[stage](output, &produced, input, inputLength))
            return false;
        input = output;
        inputLength = produced;
    }
    if (output != destination)
        std::memcpy(destination, output, inputLength);
    *destinationSize = inputLength;
    return true;
}

} // namespace System_SComp
