#pragma once
// The delta layer's state and hooks.
//
// A delta file's stored data is its metadata record (28 bytes) and then a
// patch that turns an older version of the same file (its source, found by
// name and MD5 in the archives after the one the delta was found in) into its
// content (the target). Kptstack_Delta presents the target: the first read
// opens the source, follows the chain of sources down to a plain base,
// checks every source and patch by MD5, applies the patches from the oldest
// up into one buffer of the whole target and serves reads from it.
//
// Ownership: the state belongs to the handle's delta member from the delta
// layer's Open to its Close, and holds the source's HSFILE (one reference)
// until then. The patched buffer lives as long as the state.

#include <cstdint>

#include "KaptaStacks.h"
#include "system/util/MD5.h"

namespace System_Kapta {

// Turns `source` (`sourceLength` bytes) into `targetLength` bytes at `target`
// by `patch`; the type of Vestrane::Patch::ApplyPatchBuffer, which it is set
// to.
using PatchHook = bool (*)(const uint8_t* patch, uint32_t patchLength, uint8_t* target, uint32_t targetLength,
                           const uint8_t* source, uint32_t sourceLength);
// Told of every target a delta file patched: its bytes, its length, the file
// (an HSFILE of its own, freed after the call: copy it to keep the file) and
// the target's MD5.
using PatchedResultHook = void (*)(const uint8_t* target, int64_t length, HSFILE file, const uint8_t md5[16]);

void SetPatchHook(PatchHook hook);
PatchHook GetPatchHook();
void SetPatchedResultHook(PatchedResultHook hook);

// Targets and sources above this are refused before anything is allocated.
constexpr uint64_t k_MaxDeltaTarget = 0xEFFFFFFEull;
// What a patch can make of its bytes: a BSDIFF40 transform's target is its
// difference and extra blocks (their lengths summed), at most 128 bytes for
// each packed byte of a "BSD0" one; a copy makes its source.
constexpr uint64_t k_MaxPatchExpansion = 128;

struct DeltaData {
    uint32_t m_deltaSize;       // the patch's length (0 while written)
    int64_t targetLength;       // the entry's logical size when the state was made
    bool written;               // the first write succeeded
    bool deltaOff;              // open flag or archive flag 0x2000: the raw patch is served
    bool headerRead;            // "PTCH" and "MD5_" read from the patch
    uint8_t* patched;           // the whole target, made on the first partial read
    int64_t patchedLength;
    FileHandle* handle;
    LayerDescriptor* layer;     // this layer in the handle's own stack
    HSFILE source;
    int64_t placedOffset;       // where the record lies (relative to the archive's start)
    uint32_t sourceSize;        // from "PTCH"
    uint32_t targetSize;
    uint8_t sourceMD5[16];      // from "MD5_"
    uint8_t targetMD5[16];
    uint8_t patchMD5[16];       // from the record
    // Write path: the space taken for record and patch, the bytes written
    // in order and their MD5 so far.
    uint64_t takenSize;
    uint64_t writtenEnd;
    Vestrane::Util::MD5::MD5Context writtenMD5;
};

// The state of a handle on a delta stack, or null.
DeltaData* DeltaStateOf(const FileHandle* handle);

// The patch header fields a writer or reader needs.
struct PatchHeader {
    uint32_t sourceSize = 0;
    uint32_t targetSize = 0;
    uint8_t sourceMD5[16] = {};
    uint8_t targetMD5[16] = {};
    bool hasSizes = false;
    bool hasMD5 = false;
};
// Walks the chunks of `length` bytes of a patch ({u32 tag, u32 size}; "PTCH"
// steps 16 bytes, any other chunk its size, a size of 0 ends the walk) with
// 64-bit positions that only move forward and never pass `length`, so no
// size field can make it loop. `read` gives exactly `amount` bytes at
// `position` or false. True when "MD5_" was found with its 32 bytes; the
// sizes of "PTCH" are taken when it comes first.
using PatchReader = bool (*)(void* context, uint64_t position, void* buffer, uint32_t amount);
bool WalkPatchChunks(PatchReader read, void* context, uint64_t length, PatchHeader* header);

} // namespace System_Kapta
