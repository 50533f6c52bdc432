#pragma once
// The chunk bitfield of a part file and the factory that makes bitfields.
//
// Bit i is bit (1 << (i & 7)) of byte i >> 3. Bits are set, cleared and tested
// with atomic byte operations, so presence may be asked while another thread
// changes other bits.

#include <cstdint>

namespace Vestrane {
namespace Storage {

struct Bitfield {
    bool ownsBytes;
    uint8_t* bytes;
    uint32_t length;  // bytes

    bool Test(uint32_t index) const;
    void Set(uint32_t index);
    void Clear(uint32_t index);
    // Bits 0 to count-1 are all set.
    bool AllSet(uint32_t count) const;
    uint32_t CountSet() const;
    // One byte, read atomically.
    uint8_t Byte(uint32_t index) const;
    // ORs `value` into a byte.
    void OrByte(uint32_t index, uint8_t value);
};

// Bytes needed for `chunkCount` bits.
inline uint32_t BitfieldBytes(uint32_t chunkCount) { return (chunkCount + 7) / 8; }

// Makes the bitfields of part files, keyed by the part file's path.
class IBitfieldFactory {
public:
    virtual ~IBitfieldFactory();
    virtual bool HasBitfield(const char* key) = 0;
    virtual Bitfield* CreateFromData(const char* key, uint32_t chunkCount, Bitfield* initData) = 0;
    virtual Bitfield* Create(const char* key, uint32_t chunkCount) = 0;
    virtual void Destroy(const char* key, Bitfield* bitfield) = 0;
};

// The process-wide factory: zeroed bitfields from the allocator stack.
class LocalBitfieldFactory : public IBitfieldFactory {
public:
    bool HasBitfield(const char* key) override;
    Bitfield* CreateFromData(const char* key, uint32_t chunkCount, Bitfield* initData) override;
    Bitfield* Create(const char* key, uint32_t chunkCount) override;
    void Destroy(const char* key, Bitfield* bitfield) override;
};

IBitfieldFactory* GetBitfieldFactory();

} // namespace Storage
} // namespace Vestrane
