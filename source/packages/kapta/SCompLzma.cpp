// LZMA (type 0x12) over the LZMA SDK: memory streams for its sequential
// interfaces, the payload header, and the dispatcher's codec shapes.

#include "packages/kapta/SCompLzma.h"

#include <cstring>

extern "C" {
#include <lzma/LzmaDec.h>
#include <lzma/LzmaEnc.h>
}

#include "packages/kapta/SComp.h"
#include "packages/kapta/SCompCodecPool.h"
#include "system/debug/Assert.h"
#include "system/string/Format.h"
#include "system/util/Bits.h"

namespace System_SComp {

namespace {

constexpr uint8_t k_PropertiesByte = 0x5D;  // lc 3, lp 0, pb 2
constexpr uint32_t k_LargestDictionary = 1u << 26;

// The SDK's allocator interface over ours: the ISzAlloc must come first so
// the SDK's pointer to it is a pointer to the whole record.
struct SdkAllocator {
    ISzAlloc interface;
    const LzmaAllocator* allocator;
};

void* SdkAlloc(void* self, size_t size) {
    if (size == 0)
        return nullptr;
    const LzmaAllocator* allocator = static_cast<SdkAllocator*>(self)->allocator;
    return allocator->allocate(allocator->context, size);
}

void SdkFree(void* self, void* address) {
    if (address == nullptr)
        return;
    const LzmaAllocator* allocator = static_cast<SdkAllocator*>(self)->allocator;
    allocator->free(allocator->context, address);
}

SdkAllocator MakeSdkAllocator(const LzmaAllocator& allocator) {
    SdkAllocator result;
    result.interface.Alloc = &SdkAlloc;
    result.interface.Free = &SdkFree;
    result.allocator = &allocator;
    return result;
}

// The source as the SDK's sequential input.
struct InStreamMemory {
    ISeqInStream interface;
    const uint8_t* data;
    uint64_t size;
    uint64_t position;

    static SRes Read(void* self, void* buffer, size_t* size) {
        InStreamMemory* stream = static_cast<InStreamMemory*>(self);
        uint64_t left = stream->size - stream->position;
        size_t count = *size < left ? *size : static_cast<size_t>(left);
        if (count != 0)
            std::memcpy(buffer, stream->data + stream->position, count);
        stream->position += count;
        *size = count;
        return SZ_OK;
    }
};

// The destination as the SDK's sequential output. A write that does not fit
// writes nothing and sets the overflow flag.
struct OutStreamMemory {
    ISeqOutStream interface;
    uint8_t* buffer;
    uint64_t capacity;
    uint64_t length;
    bool overflow;

    bool Put(const void* data, size_t size) {
        if (capacity - length < size) {
            overflow = true;
            return false;
        }
        if (size != 0)
            std::memcpy(buffer + length, data, size);
        length += size;
        return true;
    }

    static size_t Write(void* self, const void* data, size_t size) {
        return static_cast<OutStreamMemory*>(self)->Put(data, size) ? size : 0;
    }
};

// The codec pool as an LzmaAllocator.
void* PoolAllocate(void* context, size_t size) {
    return CodecPoolAccess::Allocate(static_cast<CodecPool*>(context), size);
}

void PoolFree(void* context, void* address) {
    CodecPoolAccess::Free(static_cast<CodecPool*>(context), address);
}

LzmaAllocator ThreadPoolAllocator() {
    CodecPool* pool = CodecPoolAccess::ForThisThread();
    CodecPoolAccess::Reset(pool);
    return LzmaAllocator{&PoolAllocate, &PoolFree, pool};
}

} // namespace

uint32_t LzmaDictionarySize(uint64_t sourceSize) {
    if (sourceSize == 0)
        return 1;
    uint32_t dictionary = 1;
    for (uint64_t rest = sourceSize; rest != 0 && dictionary <= (k_LargestDictionary >> 1); rest >>= 1)
        dictionary <<= 1;
    return dictionary;
}

int LzmaMemEncode(const uint8_t* source, uint64_t sourceSize, uint8_t* destination, uint64_t capacity,
                  uint32_t* produced, const LzmaAllocator& allocator) {
    *produced = 0;
    SdkAllocator sdkAllocator = MakeSdkAllocator(allocator);
    ISzAlloc* alloc = &sdkAllocator.interface;

    const uint32_t dictionary = LzmaDictionarySize(sourceSize);
    CLzmaEncHandle encoder = LzmaEnc_Create(alloc);
    if (encoder == nullptr)
        return k_LzmaEncodeFailed;
    CLzmaEncProps properties;
    LzmaEncProps_Init(&properties);
    properties.dictSize = dictionary;
    properties.algo = 1;  // normal, not fast
    properties.fb = 64;
    if (LzmaEnc_SetProps(encoder, &properties) != SZ_OK) {
        LzmaEnc_Destroy(encoder, alloc, alloc);
        return k_LzmaEncodeFailed;
    }

    InStreamMemory in{{&InStreamMemory::Read}, source, sourceSize, 0};
    OutStreamMemory out{{&OutStreamMemory::Write}, destination, capacity, 0, false};

    // The SDK rounds dictionaries below 4096 up when it writes its
    // properties, so they are written here as they are.
    uint8_t header[k_LzmaHeaderSize];
    header[0] = 0;
    header[1] = k_PropertiesByte;
    Vestrane::Util::Store32(header + 2, dictionary);
    Vestrane::Util::Store64(header + 6, sourceSize);

    int result = k_LzmaEncodeDone;
    if (!out.Put(header, sizeof(header))) {
        result = k_LzmaEncodeNoRoom;
    } else {
        const SRes encoded = LzmaEnc_Encode(encoder, &out.interface, &in.interface, nullptr, alloc, alloc);
        if (out.overflow)
            result = k_LzmaEncodeNoRoom;
        else if (encoded != SZ_OK)
            result = k_LzmaEncodeFailed;
    }
    *produced = out.length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(out.length);
    LzmaEnc_Destroy(encoder, alloc, alloc);
    return result;
}

bool LzmaMemDecode(const uint8_t* source, size_t sourceSize, uint8_t* destination, size_t capacity, size_t* produced,
                   const LzmaAllocator& allocator) {
    *produced = 0;
    if (sourceSize < k_LzmaHeaderSize || source[0] != 0)
        return false;  // 13 bytes or fewer, or not the plain filter
    SdkAllocator sdkAllocator = MakeSdkAllocator(allocator);
    SizeT outLength = capacity;
    SizeT inLength = sourceSize - k_LzmaHeaderSize;
    ELzmaStatus status;
    // The one-shot decoder allocates only its probability array, sized by
    // lc + lp (at most about 6 MB), and writes straight into the destination.
    const SRes result = LzmaDecode(destination, &outLength, source + k_LzmaHeaderSize, &inLength, source + 1,
                                   LZMA_PROPS_SIZE, LZMA_FINISH_ANY, &status, &sdkAllocator.interface);
    if (result != SZ_OK)
        return false;
    *produced = outLength;
    return true;
}

void LzmaCompress(uint8_t* destination, uint32_t* destinationSize, const uint8_t* source, uint32_t sourceSize,
                  uint8_t /*level*/) {
    const LzmaAllocator allocator = ThreadPoolAllocator();
    uint32_t produced = 0;
    const int result = LzmaMemEncode(source, sourceSize, destination, *destinationSize, &produced, allocator);
    if (result == k_LzmaEncodeDone) {
        *destinationSize = produced;
        return;
    }
    if (result != k_LzmaEncodeNoRoom) {
        char text[40];
        VESTRANE_ASSERT_AT(false, "LzmaMemEncode failed!", Vestrane::String::FormatFixed(text, "result = %d", result),
                           __FILE__, __LINE__);
    }
    *destinationSize = sourceSize;  // not smaller
}

bool LzmaDecompress(uint8_t* destination, uint32_t* destinationSize, const uint8_t* source, uint32_t sourceSize) {
    const LzmaAllocator allocator = ThreadPoolAllocator();
    size_t produced = 0;
    if (!LzmaMemDecode(source, sourceSize, destination, *destinationSize, &produced, allocator))
        return false;
    *destinationSize = static_cast<uint32_t>(produced);
    return true;
}

} // namespace System_SComp
