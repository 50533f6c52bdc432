// Kptstack_Delta: the target of a delta file, patched from its source.
//
// A handle reaches this layer when the metadata layer read its record and
// reopened it on the delta stack [Kapta, Delta, (Signing), (Lock)]. The
// entry is then made to describe the patch data (behind the record), so the
// layers below read the patch; this layer answers reads and the size with the
// target. Every size from the file is bounded before anything is allocated.

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "KaptaDelta.h"
#include "KaptaHandlers.h"
#include "KaptaLayers.h"
#include "SFile.h"
#include "SFileArchive.h"
#include "SFileArchives.h"
#include "SFileRepair.h"
#include "SFileSpace.h"
#include "KaptaWriteHandlers.h"
#include "SFilePackedTables.h"
#include "packages/util/Patch/Patch.h"
#include "system/debug/ErrorStack.h"
#include "system/memory/Memory.h"
#include "system/util/Bits.h"
#include "system/util/MD5.h"

namespace System_Kapta {

namespace {

namespace MD5 = Vestrane::Util::MD5;
using System_SFile::BlockEntry;

constexpr const char* k_OpenName = "System_Kapta::delta_open";
// The layers below are asked for at most this much at once.
constexpr uint32_t k_ReadPiece = 1u << 30;

std::atomic<PatchHook> s_patchHook{&Vestrane::Patch::ApplyPatchBuffer};
std::atomic<PatchedResultHook> s_resultHook{nullptr};

bool Fail(int32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool Fail(int32_t code, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Vestrane::Debug::PushError(code, text, 4);
    return false;
}

uint8_t* AllocateBytes(uint64_t size) {
    return static_cast<uint8_t*>(Vestrane::Memory::Allocate(size ? static_cast<size_t>(size) : 1, 0));
}

// Frees what the state holds and the state; the handle's member is cleared.
void FreeState(FileHandle* handle) {
    DeltaData* state = static_cast<DeltaData*>(handle->deltaState);
    if (!state)
        return;
    handle->deltaState = nullptr;
    Vestrane::Memory::Free(state->patched);
    HSFILE source = state->source;
    state->source = nullptr;
    Vestrane::Memory::Free(state);
    // Releasing the source may close a chain of its own.
    FreeHSFILE(source);
}

DeltaData* NewState(FileHandle* handle, LayerDescriptor* layer) {
    FreeState(handle);
    DeltaData* state = static_cast<DeltaData*>(Vestrane::Memory::Allocate(sizeof(DeltaData), Vestrane::Memory::k_ZeroFill));
    new (state) DeltaData{};
    state->handle = handle;
    state->layer = layer;
    state->targetLength = static_cast<int64_t>(handle->blockEntry.logicalSize);
    state->placedOffset = handle->blockEntry.offset;
    handle->deltaState = state;
    return state;
}

// Exactly `amount` bytes of the patch data at `position`, read by the layers
// below this one in the handle's own stack.
bool ReadBelow(DeltaData* state, void* buffer, uint64_t position, uint64_t amount) {
    uint8_t* at = static_cast<uint8_t*>(buffer);
    while (amount > 0) {
        const uint32_t piece = static_cast<uint32_t>(amount < k_ReadPiece ? amount : k_ReadPiece);
        LayerRequest request{};
        request.operation = k_OpRead;
        request.handle = state->handle;
        request.buffer = at;
        request.position = static_cast<int64_t>(position);
        request.amount = static_cast<int32_t>(piece);
        if (!Forward(state->layer, &request) || request.amount != static_cast<int32_t>(piece))
            return false;
        at += piece;
        position += piece;
        amount -= piece;
    }
    return true;
}

bool ReadPatchBytes(void* context, uint64_t position, void* buffer, uint32_t amount) {
    return ReadBelow(static_cast<DeltaData*>(context), buffer, position, amount);
}

// Exactly `amount` bytes of a file at 0 through its public holder.
bool ReadWhole(HSFILE file, uint8_t* buffer, uint64_t amount) {
    for (uint64_t done = 0; done < amount;) {
        const uint32_t piece = static_cast<uint32_t>(amount - done < k_ReadPiece ? amount - done : k_ReadPiece);
        int32_t got = 0;
        if (!HSFileRead(file, buffer + done, static_cast<int64_t>(done), static_cast<int32_t>(piece), &got) ||
            got != static_cast<int32_t>(piece))
            return false;
        done += piece;
    }
    return true;
}

bool DigestIs(const uint8_t* data, uint64_t length, const uint8_t expected[16]) {
    uint8_t digest[16];
    MD5::Compute(digest, data, static_cast<size_t>(length));
    return MD5::Equal(digest, expected);
}

// The entry now describes the patch data behind the record. Every bound on
// what the record and the entry say is checked here, before the layers below
// size anything from them.
bool AdjustHandleBlockEntry(DeltaData* state, uint32_t* openFlags) {
    static const char k_Name[] = "System_Kapta::DeltaData::AdjustHandleBlockEntry";
    FileHandle* handle = state->handle;
    BlockEntry& entry = handle->blockEntry;
    if (state->m_deltaSize == 0)
        return Fail(87, "%s - m_deltaSize is 0", k_Name);
    if (entry.storedSize < k_MetadataRecordSize)
        return Fail(87, "%s - stored size %llu below the record", k_Name,
                    static_cast<unsigned long long>(entry.storedSize));
    const uint64_t stored = entry.storedSize - k_MetadataRecordSize;
    const bool sectored = (entry.flags & System_SFile::k_FileSectorMask) != 0;
    // Raw patch data is stored as it reads; sectored data is bounded by its
    // sector table, checked below.
    if (!sectored && state->m_deltaSize > stored)
        return Fail(87, "%s - m_deltaSize %u beyond the stored size %llu", k_Name, state->m_deltaSize,
                    static_cast<unsigned long long>(stored));
    if (!state->deltaOff && static_cast<uint64_t>(state->targetLength) > k_MaxDeltaTarget)
        return Fail(87, "%s - target length %lld too large", k_Name, static_cast<long long>(state->targetLength));
    entry.offset += k_MetadataRecordSize;
    entry.storedSize = stored;
    entry.logicalSize = state->m_deltaSize;
    if (sectored && !(*openFlags & k_OpenRaw)) {
        uint64_t tableBytes = 0;
        if (!SectorTableSize(handle->archivePtr, entry, true, *openFlags, &tableBytes, k_Name))
            return false;
        // The handle's room was sized for the target's table.
        if (tableBytes > handle->sectorTableSize)
            *openFlags |= k_OpenHeapSectorTable;
    }
    return true;
}

// "PTCH" and "MD5_" of the patch, once. The target must be what the entry
// says it is, and a patch must change something.
bool ReadPatchHeader(DeltaData* state) {
    static const char k_Name[] = "System_Kapta::DeltaData::ReadMD5Chunk";
    if (state->headerRead)
        return true;
    PatchHeader header;
    if (!WalkPatchChunks(&ReadPatchBytes, state, state->m_deltaSize, &header))
        return Fail(131, "%s - no MD5_ chunk in %u bytes", k_Name, state->m_deltaSize);
    if (!header.hasSizes || header.targetSize != static_cast<uint64_t>(state->targetLength))
        return Fail(131, "%s - target size %u, the entry says %lld", k_Name, header.targetSize,
                    static_cast<long long>(state->targetLength));
    if (MD5::Equal(header.sourceMD5, header.targetMD5))
        return Fail(131, "%s - source and target MD5 are equal", k_Name);
    // The target is allocated whole before the patch runs: never longer than
    // the patch and its source can make.
    const uint64_t makes = std::max<uint64_t>(header.sourceSize, k_MaxPatchExpansion * state->m_deltaSize);
    if (header.targetSize > makes)
        return Fail(131, "%s - target of %u bytes longer than a patch of %u bytes makes", k_Name, header.targetSize,
                    state->m_deltaSize);
    state->sourceSize = header.sourceSize;
    state->targetSize = header.targetSize;
    std::memcpy(state->sourceMD5, header.sourceMD5, 16);
    std::memcpy(state->targetMD5, header.targetMD5, 16);
    state->headerRead = true;
    return true;
}

// The source: the same name with the source's MD5, in the archives after the
// one the delta was found in. Never a loose file: the name comes from inside
// an archive.
bool OpenSrcFile(DeltaData* state) {
    if (state->source)
        return true;
    FileHandle* handle = state->handle;
    System_SFile::Archive* in = handle->foundIn ? handle->foundIn : handle->archivePtr;
    HSFILE source = nullptr;
    if (!in || !handle->name ||
        !SFileOpenFileEx(in->handle, handle->name, state->sourceMD5, SFILE_FIND_AFTER_ARCHIVE, &source))
        return Fail(1006, "%s - fail to open ", "System_Kapta::DeltaData::OpenSrcFile");
    // The source is the one the patch was made from: its size too.
    const int64_t size = SFileGetFileSize(source);
    if (size != static_cast<int64_t>(state->sourceSize)) {
        FreeHSFILE(source);
        return Fail(131, "%s - source of %lld bytes, the patch's is %llu", "System_Kapta::DeltaData::OpenSrcFile",
                    static_cast<long long>(size), static_cast<unsigned long long>(state->sourceSize));
    }
    state->source = source;
    return true;
}

// Each source along the chain that is a delta becomes one (its record read,
// its own source opened). The chain ends at the first plain source.
bool PrepareChain(DeltaData* state, std::vector<DeltaData*, Vestrane::Memory::AllocSTL<DeltaData*>>* chain) {
    static const char k_Name[] = "System_Kapta::DeltaData::PrepareChain";
    chain->clear();
    for (DeltaData* element = state; element;) {
        chain->push_back(element);
        FileHandle* source = element->source ? element->source->handle : nullptr;
        if (!source || !source->stack)
            return Fail(131, "%s - no source", k_Name);
        if (!(source->stack->flag & (STACK_METADATA | STACK_DELTA)))
            break;
        if (!ReadAndInitializeMetadata(source))
            return false;
        DeltaData* next = DeltaStateOf(source);
        if (!next || next->deltaOff || !next->source)
            return Fail(131, "%s - a source reads as a patch", k_Name);
        // The level below must make exactly what this one patches.
        if (!MD5::Equal(next->targetMD5, element->sourceMD5))
            return Fail(131, "%s - source MD5 differs from its target MD5", k_Name);
        element = next;
    }
    return true;
}

// The archive API's read-failure recovery on the patch's own file: its stored
// range fetched again from streamed storage. A recovery that would put
// another file in the handle's place (a cache archive's copy found again) is
// refused: the handle is in the middle of its own read.
bool RecoverPatch(DeltaData* element) {
    FileHandle* handle = element->handle;
    Acquire(handle);
    HSFILE_Word word{handle};
    const bool recovered = Vestrane::Kapta::RecoverReadFailure(&word);
    if (word.handle != handle) {
        // The holder's reference went to the new file.
        if (word.handle)
            Release(word.handle);
        return false;
    }
    Release(handle);
    return recovered;
}

bool ReadSource(DeltaData* element, uint8_t* buffer, uint64_t length) {
    if (ReadWhole(element->source, buffer, length) && DigestIs(buffer, length, element->sourceMD5))
        return true;
    Fail(104, "%s - Read source error %u", "System_Kapta::DeltaData::ReadSource", static_cast<uint32_t>(length));
    return Vestrane::Kapta::RecoverReadFailure(element->source) && ReadWhole(element->source, buffer, length) &&
           DigestIs(buffer, length, element->sourceMD5);
}

// One level: this element's patch applied to `source`, into `output` of the
// element's target length, which must then have the target's MD5.
bool PatchLevel(DeltaData* element, uint8_t* output, const uint8_t* source, uint64_t sourceLength) {
    uint8_t* patch = AllocateBytes(element->m_deltaSize);
    bool ok = ReadBelow(element, patch, 0, element->m_deltaSize) &&
              DigestIs(patch, element->m_deltaSize, element->patchMD5);
    if (!ok) {
        Fail(104, "%s - Read delta error %lld %u", "System_Kapta::DeltaData::PatchLevel", 0ll, element->m_deltaSize);
        ok = RecoverPatch(element) && ReadBelow(element, patch, 0, element->m_deltaSize) &&
             DigestIs(patch, element->m_deltaSize, element->patchMD5);
    }
    if (ok) {
        const PatchHook hook = s_patchHook.load(std::memory_order_acquire);
        ok = hook && hook(patch, element->m_deltaSize, output, static_cast<uint32_t>(element->targetLength), source,
                          static_cast<uint32_t>(sourceLength));
        if (ok && !DigestIs(output, static_cast<uint64_t>(element->targetLength), element->targetMD5))
            ok = Fail(131, "%s - target MD5 mismatch", "System_Kapta::DeltaData::PatchLevel");
    }
    Vestrane::Memory::Free(patch);
    return ok;
}

// The whole target into `output`: the base read and checked, then every
// level of the chain from the deepest up, each result freed once the next is
// made; the last level patches straight into `output`.
bool PatchIntoBuffer(DeltaData* state, uint8_t* output) {
    static const char k_Name[] = "System_Kapta::DeltaData::PatchIntoBuffer";
    std::vector<DeltaData*, Vestrane::Memory::AllocSTL<DeltaData*>> chain;
    if (!PrepareChain(state, &chain))
        return false;
    DeltaData* deepest = chain.back();
    const int64_t baseLength = HSFileGetSize(deepest->source);
    if (baseLength < 0 || static_cast<uint64_t>(baseLength) > k_MaxDeltaTarget ||
        static_cast<uint64_t>(baseLength) != deepest->sourceSize)
        return Fail(131, "%s - source size %lld, the patch says %u", k_Name, static_cast<long long>(baseLength),
                    deepest->sourceSize);
    uint8_t* previous = AllocateBytes(static_cast<uint64_t>(baseLength));
    uint64_t previousLength = static_cast<uint64_t>(baseLength);
    if (!ReadSource(deepest, previous, previousLength)) {
        Vestrane::Memory::Free(previous);
        return false;
    }
    for (size_t i = chain.size(); i-- > 0;) {
        DeltaData* element = chain[i];
        uint8_t* result = i == 0 ? output : AllocateBytes(static_cast<uint64_t>(element->targetLength));
        const bool ok = PatchLevel(element, result, previous, previousLength);
        Vestrane::Memory::Free(previous);
        previous = i == 0 ? nullptr : result;
        previousLength = static_cast<uint64_t>(element->targetLength);
        if (!ok) {
            if (result != output)
                Vestrane::Memory::Free(result);
            return Fail(131, "%s - PatchLevel error", k_Name);
        }
    }
    if (PatchedResultHook hook = s_resultHook.load(std::memory_order_acquire)) {
        Acquire(state->handle);
        HSFILE file = WrapHandle(state->handle);
        hook(output, state->targetLength, file, state->targetMD5);
        FreeHSFILE(file);
    }
    return true;
}

bool ErrorAndClose(FileHandle* handle) {
    Fail(131, "%s - error and close", k_OpenName);
    LayerRequest close{};
    close.operation = k_OpClose;
    close.handle = handle;
    if (handle->stack)
        CallTop(handle->stack, &close);
    SwitchStack(handle, IOStackManager::GetStack(0));
    return false;
}

// --- the layer ---------------------------------------------------------------

bool DeltaOpen(LayerDescriptor* layer, LayerRequest* request) {
    FileHandle* handle = request->handle;
    const MetadataRecord* record = static_cast<const MetadataRecord*>(request->buffer);
    if (!record) {
        // A delta file being written: the patch comes with the first write.
        if (!Forward(layer, request))
            return Fail(131, "%s - stack open error", k_OpenName);
        NewState(handle, layer);
        return true;
    }
    DeltaData* state = NewState(handle, layer);
    state->m_deltaSize = record->deltaSize;
    std::memcpy(state->patchMD5, record->deltaMD5, 16);
    const System_SFile::Archive* archive = handle->archivePtr;
    state->deltaOff = (request->flags & k_OpenNoDelta) || (archive && (archive->flags & k_ArchiveNoDelta));
    uint32_t flags = request->flags | k_OpenReopen;
    if (!AdjustHandleBlockEntry(state, &flags)) {
        Fail(131, "%s - InitializeDeltaData error", k_OpenName);
        return ErrorAndClose(handle);
    }
    // The archive layer builds the real handler in the handle's room. The
    // plain one the verification view was attached to before the record was
    // read hands its view over and goes.
    IOHandler* previous = handle->ioHandlerOnHeap ? handle->ioHandler : nullptr;
    handle->ioHandler = nullptr;
    LayerRequest open = *request;
    open.flags = flags;
    open.buffer = nullptr;
    const bool opened = Forward(layer, &open);
    if (previous) {
        if (opened && handle->ioHandler && previous->ArchiveFile())
            handle->ioHandler->SetArchiveFile(previous->ArchiveFile());
        delete previous;
    }
    if (!opened)
        return ErrorAndClose(handle);
    if (!state->deltaOff && (!ReadPatchHeader(state) || !OpenSrcFile(state)))
        return ErrorAndClose(handle);
    return true;
}

bool DeltaRead(LayerDescriptor* layer, LayerRequest* request) {
    static const char k_Name[] = "System_Kapta::DeltaData::Read";
    FileHandle* handle = request->handle;
    DeltaData* state = DeltaStateOf(handle);
    if (!state || state->deltaOff)
        return Forward(layer, request);
    const int64_t p = request->position;
    if (p < 0 || p > state->targetLength)
        return Fail(87, "%s - offset:%lld out of range (0, %lld)", k_Name, static_cast<long long>(p),
                    static_cast<long long>(state->targetLength));
    if (request->amount < 0)
        return Fail(87, "%s - amount %d", k_Name, request->amount);
    const int64_t left = state->targetLength - p;
    const int32_t n = static_cast<int32_t>(request->amount < left ? request->amount : left);
    if (!state->patched) {
        if (!ReadPatchHeader(state) || !OpenSrcFile(state))
            return false;
        if (p == 0 && n == state->targetLength) {
            if (!PatchIntoBuffer(state, static_cast<uint8_t*>(request->buffer))) {
                HSFILE source = state->source;
                state->source = nullptr;
                FreeHSFILE(source);
                return false;
            }
            request->amount = n;
            handle->position = p + n;
            return true;
        }
        uint8_t* patched = AllocateBytes(static_cast<uint64_t>(state->targetLength));
        if (!PatchIntoBuffer(state, patched)) {
            Vestrane::Memory::Free(patched);
            HSFILE source = state->source;
            state->source = nullptr;
            FreeHSFILE(source);
            return Fail(131, "%s - PatchIntoAppliedBuffer error %lld %d %llu", k_Name, static_cast<long long>(p),
                        request->amount, static_cast<unsigned long long>(state->targetLength));
        }
        state->patched = patched;
        state->patchedLength = state->targetLength;
    }
    if (n > 0)
        std::memcpy(request->buffer, state->patched + p, static_cast<size_t>(n));
    request->amount = n;
    handle->position = p + n;
    return true;
}

bool ReadMemory(void* context, uint64_t position, void* buffer, uint32_t amount) {
    const LayerRequest* request = static_cast<const LayerRequest*>(context);
    if (position > static_cast<uint64_t>(request->amount) || amount > request->amount - position)
        return false;
    std::memcpy(buffer, static_cast<const uint8_t*>(request->buffer) + position, amount);
    return true;
}

// The first write carries the patch's header: its sizes and digests are kept
// and the file is placed, the record's 28 bytes in front of the patch. The
// space is taken for the declared size, so later writes up to it stay
// inside.
bool PlaceDelta(DeltaData* state, const LayerRequest* request) {
    static const char k_Name[] = "System_Kapta::delta_write";
    FileHandle* handle = state->handle;
    System_SFile::Archive* archive = handle->archivePtr;
    BlockEntry& entry = handle->blockEntry;
    if (request->position != 0 || request->amount <= 0)
        return Fail(87, "%s - the first write must start the patch", k_Name);
    PatchHeader header;
    if (!WalkPatchChunks(&ReadMemory, const_cast<LayerRequest*>(request), static_cast<uint64_t>(request->amount),
                         &header) ||
        !header.hasSizes)
        return Fail(131, "%s - no PTCH and MD5_ chunks in the first write", k_Name);
    if (MD5::Equal(header.sourceMD5, header.targetMD5))
        return Fail(131, "%s - source and target MD5 are equal", k_Name);
    if (!archive || !archive->m_hsfile || !handle->ioHandler)
        return Fail(131, "%s - delta files are written into archives only", k_Name);
    // The record goes in front of the patch's first byte: a sectored writer
    // places its data itself, and a view would check the record's bytes.
    if ((entry.flags & System_SFile::k_FileSectorMask) || System_SFile::GetMD5BlockSize(archive) > 0)
        return Fail(131, "%s - delta files are written raw, into archives without MD5 blocks", k_Name);
    state->sourceSize = header.sourceSize;
    state->targetSize = header.targetSize;
    std::memcpy(state->sourceMD5, header.sourceMD5, 16);
    std::memcpy(state->targetMD5, header.targetMD5, 16);
    state->headerRead = true;
    if (state->placedOffset < 0) {
        const uint64_t declared = entry.logicalSize;
        if (!System_SFile::ReserveSpace(archive, k_MetadataRecordSize))
            return Fail(131, "%s - no room for the record", k_Name);
        if (!System_SFile::AcquireSectoredWriter(archive)) {
            System_SFile::ReturnReservedSpace(archive, k_MetadataRecordSize, false);
            return Fail(1006, "%s - a sectored file of this archive is being written on this thread", k_Name);
        }
        state->takenSize = declared + k_MetadataRecordSize;
        state->placedOffset = static_cast<int64_t>(System_SFile::TakeSpace(archive, state->takenSize, false));
        System_SFile::ReleaseSectoredWriter(archive);
        entry.offset = state->placedOffset + k_MetadataRecordSize;
        handle->ioHandler->RefreshBaseOffset();
    }
    MD5::Init(&state->writtenMD5);
    return true;
}

bool DeltaWrite(LayerDescriptor* layer, LayerRequest* request) {
    FileHandle* handle = request->handle;
    DeltaData* state = DeltaStateOf(handle);
    // A delta read from its record is never written.
    if (!state || state->m_deltaSize != 0)
        return Fail(131, "%s - not a delta file being written", "System_Kapta::delta_write");
    const bool first = !state->written;
    if (first && !PlaceDelta(state, request))
        return false;
    const int64_t position = request->position;
    const void* data = request->buffer;
    const int32_t amount = request->amount;
    const bool ok = Forward(layer, request);
    if (first)
        state->written = ok;
    // The patch's MD5 for the record, over the bytes in order.
    if (ok && position == static_cast<int64_t>(state->writtenEnd) && amount > 0) {
        MD5::Update(&state->writtenMD5, data, static_cast<size_t>(amount));
        state->writtenEnd += static_cast<uint64_t>(amount);
    }
    return ok;
}

// A written delta: the record at the placed offset, and the entry made to
// describe the target (logical size and MD5) over record and patch.
bool FinishWrittenDelta(DeltaData* state) {
    static const char k_Name[] = "System_Kapta::DeltaData::Close";
    FileHandle* handle = state->handle;
    System_SFile::Archive* archive = handle->archivePtr;
    IOHandler* handler = handle->ioHandler;
    if (!archive || !handler || !handler->ArchiveFile())
        return Fail(131, "%s - no archive file", k_Name);
    Vestrane::Lock::ScopedLock hold(&archive->lock, true);
    // The writer ends the patch first (its own size and run); its Close
    // below then finds it finished.
    if (!handler->FinishWrite())
        return Fail(131, "%s - the patch was not written", k_Name);
    BlockEntry& entry = handle->blockEntry;
    const uint64_t patchLength = entry.logicalSize;
    if (patchLength != state->writtenEnd || patchLength == 0 || patchLength > 0xFFFFFFFFull)
        return Fail(131, "%s - patch of %llu bytes, %llu written in order", k_Name,
                    static_cast<unsigned long long>(patchLength), static_cast<unsigned long long>(state->writtenEnd));
    MetadataRecord record{};
    record.recordSize = k_MetadataRecordSize;
    record.extendedFlags = IS_DELTA_FILE;
    record.deltaSize = static_cast<uint32_t>(patchLength);
    MD5::Final(&state->writtenMD5, record.deltaMD5);
    uint8_t bytes[k_MetadataRecordSize];
    StoreMetadataRecord(record, bytes);
    HSFILE_Word file{handler->ArchiveFile()};
    if (!HSFileWrite(&file, bytes, archive->start + state->placedOffset, k_MetadataRecordSize))
        return Fail(131, "%s - the record was not written", k_Name);
    entry.offset = state->placedOffset;
    entry.logicalSize = state->targetSize;
    std::memcpy(entry.md5, state->targetMD5, 16);
    entry.storedSize = patchLength + k_MetadataRecordSize;
    entry.delta = 1;
    entry.flags |= System_SFile::k_FileExists | System_SFile::k_FileDelta;
    if (handle->blockIndex != k_NoBlockIndex) {
        System_SFile::StoreBlockEntry(archive, handle->blockIndex, entry);
        System_SFile::SetBlockDelta(archive, handle->blockIndex, true);
    }
    if (state->takenSize)
        System_SFile::TrimSpace(archive, state->placedOffset, state->takenSize, entry.storedSize, false);
    return true;
}

bool DeltaGetSize(LayerDescriptor* layer, LayerRequest* request) {
    const DeltaData* state = DeltaStateOf(request->handle);
    // A file being written has no record: its size is the layers' below.
    if (!state || state->m_deltaSize == 0)
        return Forward(layer, request);
    request->position = state->deltaOff ? static_cast<int64_t>(state->m_deltaSize) : state->targetLength;
    return true;
}

bool DeltaClose(LayerDescriptor* layer, LayerRequest* request) {
    DeltaData* state = DeltaStateOf(request->handle);
    const bool finished = !state || !state->written || FinishWrittenDelta(state);
    FreeState(request->handle);
    // Always down the stack, also when the record could not be written: the
    // handler, the archive file, the views and the writer's token go with it.
    const bool closed = Forward(layer, request);
    return finished && closed;
}

struct Registration {
    Registration() { RegisterLayer(STACK_DELTA, &Kptstack_Delta); }
} s_registration;

} // namespace

void SetPatchHook(PatchHook hook) { s_patchHook.store(hook, std::memory_order_release); }
PatchHook GetPatchHook() { return s_patchHook.load(std::memory_order_acquire); }
void SetPatchedResultHook(PatchedResultHook hook) { s_resultHook.store(hook, std::memory_order_release); }

DeltaData* DeltaStateOf(const FileHandle* handle) {
    if (!handle || !handle->stack || !(handle->stack->flag & STACK_DELTA))
        return nullptr;
    return static_cast<DeltaData*>(handle->deltaState);
}

const FileHandle* DeltaSourceOf(const FileHandle* handle) {
    const DeltaData* state = DeltaStateOf(handle);
    return state && state->source ? state->source->handle : nullptr;
}

bool WalkPatchChunks(PatchReader read, void* context, uint64_t length, PatchHeader* header) {
    using namespace Vestrane::Patch;
    uint64_t at = 0;
    bool first = true;
    while (at + 8 <= length) {
        uint8_t bytes[32];
        if (!read(context, at, bytes, 8))
            return false;
        const uint32_t tag = Vestrane::Util::Load32(bytes);
        const uint32_t size = Vestrane::Util::Load32(bytes + 4);
        uint64_t step = size;
        if (tag == k_TagPTCH) {
            step = 16;
            if (first && at + 16 <= length) {
                if (!read(context, at + 8, bytes, 8))
                    return false;
                header->sourceSize = Vestrane::Util::Load32(bytes);
                header->targetSize = Vestrane::Util::Load32(bytes + 4);
                header->hasSizes = true;
            }
        } else if (tag == k_TagMD5) {
            if (at + 40 > length || !read(context, at + 8, bytes, 32))
                return false;
            std::memcpy(header->sourceMD5, bytes, 16);
            std::memcpy(header->targetMD5, bytes + 16, 16);
            header->hasMD5 = true;
            return true;
        }
        // A chunk holds at least its header: the walk moves forward by 8
        // bytes or more, and ends at the patch's end.
        if (step < 8)
            return false;
        at += step;
        first = false;
    }
    return false;
}

const LayerDescriptor Kptstack_Delta = {
    STACK_DELTA, nullptr,
    {DeltaOpen, DeltaClose, DeltaRead, DeltaWrite, nullptr, DeltaGetSize, nullptr, nullptr, nullptr, nullptr},
    "Delta"};

} // namespace System_Kapta
