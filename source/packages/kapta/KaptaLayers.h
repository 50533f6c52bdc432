#pragma once
// The filter layers of the per-file I/O stack.
//
// Each lives in its own Kptstack_*.cpp, keeps its state in its own member of
// the FileHandle and registers itself with RegisterLayer at start-up, so the
// stack builder finds it by its stack flag. The descriptors are exported for
// tests that put a layer over a base of their own.
//
//   Kptstack_Align        bounces unaligned buffers and lengths through an
//                         aligned buffer (unbuffered OS files); cuts the file
//                         back to its logical size at Close.
//   Kptstack_Cache        four 1 MiB blocks in recency order over the file.
//   Kptstack_WriteVerify  reads back every 1 MiB block written and compares
//                         adler32.
//   Kptstack_Lock         every operation but Open and Close under the
//                         handle's own (recursive) mutex.
//   Kptstack_Signing      CRC32 and MD5 of the bytes in order: stored into the
//                         entry when writing, or the entry's MD5 checked when
//                         reading.
//   Kptstack_MD5Verify    the only layer of a verification view: per-block MD5
//                         of a protected region.
//   Kptstack_Metadata     reads a file's metadata record on first use and
//                         swaps the handle onto a delta stack.

#include <cstdint>

#include "KaptaStacks.h"

namespace System_Kapta {

// Sends a request for an operation the calling layer leaves empty to the
// layers below it. Linking moved the next implementation into the layer's
// own slot, so that slot is called, not the next descriptor's (which holds
// the implementation after that one).
inline bool SendBelow(LayerDescriptor* layer, LayerRequest* request) {
    const LayerOperation op = layer->ops[SlotOf(request->operation)];
    return op && op(layer, request);
}

extern const LayerDescriptor Kptstack_Align;
extern const LayerDescriptor Kptstack_Cache;
extern const LayerDescriptor Kptstack_WriteVerify;
extern const LayerDescriptor Kptstack_Lock;
extern const LayerDescriptor Kptstack_Signing;
extern const LayerDescriptor Kptstack_MD5Verify;
extern const LayerDescriptor Kptstack_Metadata;
extern const LayerDescriptor Kptstack_Delta;

// --- Alignment ----------------------------------------------------------------

namespace AlignData {
constexpr uint32_t k_alignedBufferSize = 0x100000;
constexpr uint32_t k_defaultMask = 0xFFFF;
} // namespace AlignData

// The direct-I/O alignment of an open file, minus one: the larger of its
// memory and offset alignment; 0xFFFF when the file system does not say, or
// says something that is not a power of two up to 64 KiB.
uint32_t DirectIOAlignmentMask(int fd);

// --- Cache --------------------------------------------------------------------

namespace CacheData {
constexpr uint32_t k_blockSize = 0x100000;
constexpr uint32_t k_bufferAlignment = 0x10000;
constexpr int k_slotCount = 4;
} // namespace CacheData

// --- Write-verify -----------------------------------------------------------

namespace WriteVerifyData {
constexpr uint32_t k_blockSize = 0x100000;
// Block records are kept for files up to this many blocks (1 TiB); a write
// beyond fails rather than grow the records without bound.
constexpr uint64_t k_maxBlocks = 1u << 20;
} // namespace WriteVerifyData

// --- Lock ---------------------------------------------------------------------

// Frees the handle's mutex (made by the lock layer's Open); called when the
// handle itself is freed.
void DestroyHandleLock(FileHandle* handle);

// --- Signing ------------------------------------------------------------------

enum class SigningMode : uint8_t { None, VerifyMD5, CRC32AndMD5, CRC32, MD5 };
// The mode the checksum layer of an open handle runs in (None without state).
SigningMode GetSigningMode(const FileHandle* handle);
// The source file of a delta file's handle, or null (not a delta, or its
// source not open).
const FileHandle* DeltaSourceOf(const FileHandle* handle);
// The longest failure report handed to the MD5-failure callback.
constexpr int k_SigningReportSize = 4096;

// --- MD5 verification ---------------------------------------------------------

namespace MD5Verify {
// Block sizes a view accepts are those of System_SFile::Limits.
constexpr int k_repairAttempts = 3;
} // namespace MD5Verify

// Where a verification view's protected region starts in the archive file.
void SetMD5RegionPosition(FileHandle* view, int64_t position);
int64_t GetMD5RegionPosition(const FileHandle* view);
// A view's Flush writes the digests of what was written since they last
// went out (its Close writes what is left). A writer that writes its file
// again from its start restarts the view: the region and its digests begin
// anew with the next write.
void RestartMD5Writes(FileHandle* view);

// --- Metadata -----------------------------------------------------------------

constexpr uint32_t IS_DELTA_FILE = 0x80000000u;
constexpr uint32_t k_MetadataRecordSize = 28;
constexpr uint32_t k_MetadataReadSize = 256;
// Open flag and archive flag: delta handling off, metadata read at open.
constexpr uint32_t k_OpenNoDelta = 0x2000;
constexpr uint32_t k_ArchiveNoDelta = 0x2000;

struct MetadataRecord {
    uint16_t recordSize;
    uint8_t version;
    uint8_t reserved;
    uint32_t extendedFlags;
    uint32_t deltaSize;
    uint8_t deltaMD5[16];
};

// The 28-byte record, little-endian.
void StoreMetadataRecord(const MetadataRecord& record, uint8_t out[k_MetadataRecordSize]);
// Reads a record from the first `length` bytes read (fields past them are 0).
// Pushes and fails: 104 when fewer than 8 bytes arrived, 131 for a version
// other than 0 or extended flags other than IS_DELTA_FILE.
bool ParseMetadataRecord(const uint8_t* bytes, int32_t length, MetadataRecord* record);

// Reads the metadata record of a file opened on a metadata stack and moves
// the handle onto the matching delta stack, reopening it there with the
// record. True at once when the handle's stack has no metadata layer (done
// before). Open flag 0x2000 in `openFlags` reopens it with delta handling
// off.
bool ReadAndInitializeMetadata(FileHandle* handle, uint32_t openFlags = 0);

} // namespace System_Kapta
