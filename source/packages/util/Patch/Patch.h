#pragma once
// Vestrane::Patch: reads patch files and turns a source file into its target.
//
// Two file forms are read:
//   - chunked ("PTCH" files): chunks {u32 tag, u32 size, body} in the order
//     "PTCH" {size field, source size, target size} (always 16 bytes),
//     "MD5_" {first digest, second digest} (40 bytes) and
//     "XFRM" {transform type, transform data} (size = 12 + data length);
//   - legacy: a 24-byte header {u16 24, u8 version 4, u8 transform flag,
//     u32 source CRC-32, u32 source size, u32 target size, 8 unused bytes}
//     followed by the transform data.
// The transforms: "BSDP" (a BSDIFF40 difference), "BSD0" (the same packed
// with a run-length code), "COPY" (and "CPOG" in legacy files). "COUP" is
// recognised and refused. All numbers are little-endian.
//
// Patches are only read here; nothing writes them. Every size and count read
// from a patch is checked against the patch and the target before it is used:
// a malformed patch fails, it never ends the process.

#include <cstdint>
#include <memory>

#include "system/memory/CoreString.h"

namespace Vestrane {
namespace Patch {

// Tags as little-endian numbers of their four letters.
enum : uint32_t {
    k_TagPTCH = 0x48435450,
    k_TagMD5 = 0x5F35444D,   // "MD5_"
    k_TagXFRM = 0x4D524658,
    k_TagBSDP = 0x50445342,
    k_TagBSD0 = 0x30445342,
    k_TagCOPY = 0x59504F43,
    k_TagCPOG = 0x474F5043,
    k_TagCOUP = 0x50554F43,
};

// Legacy transform flags.
enum : uint8_t {
    k_FlagCOPY = 1,
    k_FlagBSDP = 2,
    k_FlagBSD0 = 4,
    k_FlagCPOG = 16,
    k_FlagCOUP = 32,
};

constexpr uint32_t k_LegacyHeaderSize = 24;
constexpr uint32_t k_ErrorApplyPatch = 1006;

// The tag of a legacy transform flag; 0 for an unknown flag.
uint32_t TransformMagic(uint8_t flag);

// Where a patch's bytes come from when they are not all in memory.
class IStream {
public:
    virtual ~IStream() = default;
    // The stream's length as it knows it (not used by the patch library).
    virtual uint32_t Length() = 0;
    // Reads `length` bytes at `offset`; false when they cannot all be read.
    virtual bool Read(uint32_t offset, void* destination, uint32_t length) = 0;
};

// The stream of patches made from memory: nothing to read.
class NullStream : public IStream {
public:
    uint32_t Length() override { return 0; }
    bool Read(uint32_t, void*, uint32_t) override { return false; }
    static NullStream& Instance();
};

// A patch's bytes, pulled from the stream on demand.
class PatchBuffer {
public:
    // Bytes already in memory; with `ownsData` the buffer frees them
    // (through the core allocator).
    static std::unique_ptr<PatchBuffer> FromMemory(const uint8_t* data, uint32_t length, bool ownsData);
    // `total` bytes read from `stream` as they are needed; the stream must
    // outlive the buffer.
    static std::unique_ptr<PatchBuffer> FromStream(IStream* stream, uint32_t total);
    ~PatchBuffer();
    PatchBuffer(const PatchBuffer&) = delete;
    PatchBuffer& operator=(const PatchBuffer&) = delete;

    // Makes the first `count` bytes present; false when `count` passes the
    // total or the stream cannot deliver them (the loaded count then stays).
    bool MakePresent(uint32_t count);
    // The `length` bytes at `offset`, made present first; null when they pass the total.
    const uint8_t* At(uint32_t offset, uint32_t length);

    uint32_t Loaded() const { return m_loaded; }
    uint32_t Total() const { return m_total; }
    const uint8_t* Data() const { return m_data; }

private:
    PatchBuffer() = default;

    uint32_t m_loaded = 0;
    uint8_t* m_data = nullptr;
    uint32_t m_total = 0;
    bool m_ownsData = false;
    IStream* m_stream = nullptr;
};

// A chunk's 8-byte header.
struct ChunkHeader {
    uint32_t tag;
    uint32_t size;
};

// Searches forward from `*offset` for a chunk tagged `tag`; on success
// `*offset` is the chunk's offset. "PTCH" is stepped over by 16 bytes, any
// other chunk by its size; a size of 0, a step that would not move forward or
// a header past the end ends the search with false.
bool FindChunk(const uint8_t* bytes, uint32_t length, uint32_t tag, uint32_t* offset, ChunkHeader* header);
bool FindChunk(PatchBuffer& buffer, uint32_t tag, uint32_t* offset, ChunkHeader* header);

class Patch {
public:
    virtual ~Patch() = default;
    virtual uint32_t GetSourceSize() = 0;
    virtual uint32_t GetTargetSize() = 0;
    virtual uint32_t GetTransformType() = 0;
    virtual const char* GetTypeName() = 0;
    // The transform data and its length; null when it cannot be loaded.
    virtual const uint8_t* GetTransformData(uint32_t* length) = 0;
    virtual uint32_t GetHeaderSize() = 0;
    // Writes the target (GetTargetSize bytes) into `target`, whose capacity
    // must hold it.
    virtual bool Apply(const uint8_t* source, uint32_t sourceLength, uint8_t* target, uint32_t targetCapacity) = 0;
    // Checks `bytes` against the patch's source check value; on a mismatch
    // `*message` (when given) says what was expected and found.
    virtual bool Verify(const uint8_t* bytes, uint32_t length, CoreString* message) = 0;
};

// Parses a patch; the patch takes the buffer. On failure the result is null,
// the buffer is freed and `*message` (when given) says why, except for a
// chunked file without its first chunk, which is retried as legacy.
std::unique_ptr<Patch> CreatePatch(std::unique_ptr<PatchBuffer> buffer, CoreString* message);

// The patch hook of the archive's delta layer: parses the patch in memory and
// applies it. False for any parse or apply failure.
bool ApplyPatchBuffer(const uint8_t* patch, uint32_t patchLength, uint8_t* target, uint32_t targetCapacity,
                      const uint8_t* source, uint32_t sourceLength);

// Applies the transform of a chunked patch's "XFRM" chunk (whose size the
// caller has checked against the patch). Unknown transforms and a "COPY"
// between different lengths push error 1006 (category 4).
bool ApplyTransform(const uint8_t* transformChunk, uint8_t* target, uint32_t targetLength, const uint8_t* source,
                    uint32_t sourceLength);

// Applies a BSDIFF40 buffer; the target length must equal its target size.
bool ApplyBSDiff(const uint8_t* patch, uint32_t patchLength, uint8_t* target, uint32_t targetLength,
                 const uint8_t* source, uint32_t sourceLength);

// Unpacks a "BSD0" buffer (u32 stored length, then run codes) into a new
// block from the core allocator, which the caller frees; `*length` is the
// packed length in and the unpacked length out. The unpacked length is the
// stored length minus `adjustment` (24 in legacy patches). Null when the
// stored length is below the adjustment or above what the codes can yield,
// or when the codes do not produce exactly that length.
uint8_t* ExpandBSD0(const uint8_t* packed, uint32_t* length, uint32_t adjustment);

// Refuses a Courgette transform: pushes its message (error 1006, category 4)
// and returns false.
bool ApplyCourgette(const uint8_t* transformData, uint32_t transformLength, uint8_t* target, uint32_t targetLength,
                    const uint8_t* source, uint32_t sourceLength);

// The message of the refusal.
extern const char k_CourgetteMessage[];

} // namespace Patch
} // namespace Vestrane
