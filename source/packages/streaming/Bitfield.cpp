#include "packages/streaming/Bitfield.h"

#include <new>

#include "system/debug/Assert.h"
#include "system/memory/Memory.h"

namespace Vestrane {
namespace Storage {

namespace {

const char k_SourceFile[] = "source/packages/streaming/Bitfield.cpp";

struct BitCountTable {
    uint8_t counts[256];
    constexpr BitCountTable() : counts() {
        for (int i = 0; i < 256; ++i) {
            int n = 0;
            for (int b = i; b != 0; b >>= 1)
                n += b & 1;
            counts[i] = static_cast<uint8_t>(n);
        }
    }
};
constexpr BitCountTable k_BitCounts;

LocalBitfieldFactory g_LocalFactory;

} // namespace

bool Bitfield::Test(uint32_t index) const {
    VESTRANE_ASSERT_AT((index >> 3) < length, "(index >> 3) < length", "", k_SourceFile, __LINE__);
    return (Byte(index >> 3) & (1u << (index & 7))) != 0;
}

void Bitfield::Set(uint32_t index) {
    VESTRANE_ASSERT_AT((index >> 3) < length, "(index >> 3) < length", "", k_SourceFile, __LINE__);
    __atomic_fetch_or(&bytes[index >> 3], static_cast<uint8_t>(1u << (index & 7)), __ATOMIC_SEQ_CST);
}

void Bitfield::Clear(uint32_t index) {
    VESTRANE_ASSERT_AT((index >> 3) < length, "(index >> 3) < length", "", k_SourceFile, __LINE__);
    __atomic_fetch_and(&bytes[index >> 3], static_cast<uint8_t>(~(1u << (index & 7))), __ATOMIC_SEQ_CST);
}

uint8_t Bitfield::Byte(uint32_t index) const { return __atomic_load_n(&bytes[index], __ATOMIC_ACQUIRE); }

void Bitfield::OrByte(uint32_t index, uint8_t value) { __atomic_fetch_or(&bytes[index], value, __ATOMIC_SEQ_CST); }

bool Bitfield::AllSet(uint32_t count) const {
    uint32_t whole = count >> 3;
    for (uint32_t i = 0; i < whole; ++i) {
        if (Byte(i) != 0xFF)
            return false;
    }
    for (uint32_t i = whole << 3; i < count; ++i) {
        if (!Test(i))
            return false;
    }
    return true;
}

uint32_t Bitfield::CountSet() const {
    uint32_t total = 0;
    for (uint32_t i = 0; i < length; ++i)
        total += k_BitCounts.counts[Byte(i)];
    return total;
}

IBitfieldFactory::~IBitfieldFactory() = default;

bool LocalBitfieldFactory::HasBitfield(const char*) { return false; }

Bitfield* LocalBitfieldFactory::CreateFromData(const char*, uint32_t, Bitfield* initData) {
    VESTRANE_ASSERT_AT(initData != nullptr, "initData", "", k_SourceFile, __LINE__);
    return initData;
}

Bitfield* LocalBitfieldFactory::Create(const char*, uint32_t chunkCount) {
    void* block = Memory::Allocate(sizeof(Bitfield), Memory::k_ZeroFill);
    Bitfield* bitfield = new (block) Bitfield();
    bitfield->length = BitfieldBytes(chunkCount);
    bitfield->ownsBytes = true;
    bitfield->bytes = static_cast<uint8_t*>(Memory::Allocate(bitfield->length > 0 ? bitfield->length : 1,
                                                            Memory::k_ZeroFill));
    return bitfield;
}

void LocalBitfieldFactory::Destroy(const char*, Bitfield* bitfield) {
    if (bitfield == nullptr)
        return;
    if (bitfield->ownsBytes)
        Memory::Free(bitfield->bytes);
    Memory::Free(bitfield);
}

IBitfieldFactory* GetBitfieldFactory() { return &g_LocalFactory; }

} // namespace Storage
} // namespace Vestrane
