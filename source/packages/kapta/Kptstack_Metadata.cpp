// Kptstack_Metadata: the top of a file whose entry carries metadata bits.
// On first use it reads the metadata record at the start of the file's
// stored data and moves the handle onto the delta stack of the same flag
// set, reopening it there in place with the record. The handle and its
// HSFILE stay the same; only its stack changes.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "KaptaHandlers.h"
#include "KaptaLayers.h"
#include "SFileArchive.h"
#include "SFileArchives.h"
#include "system/debug/ErrorStack.h"
#include "system/util/Bits.h"

namespace System_Kapta {

namespace {

constexpr const char* k_Operation = "System_Kapta::ReadAndInitializeMetadata";

bool Fail(int32_t code, const char* what, long long a = 0, long long b = 0, int values = 0) {
    char text[256];
    if (values == 2)
        std::snprintf(text, sizeof text, "%s - %s %u %d", k_Operation, what, static_cast<unsigned>(a),
                      static_cast<int>(b));
    else if (values == 1)
        std::snprintf(text, sizeof text, "%s - %s %d", k_Operation, what, static_cast<int>(a));
    else
        std::snprintf(text, sizeof text, "%s - %s", k_Operation, what);
    Vestrane::Debug::PushError(code, text, 4);
    return false;
}

bool MetadataOpen(LayerDescriptor*, LayerRequest* request) {
    FileHandle* handle = request->handle;
    const bool reopen = (request->flags & k_OpenReopen) != 0;
    if (!reopen) {
        if (request->blockEntry)
            handle->blockEntry = *static_cast<const System_SFile::BlockEntry*>(request->blockEntry);
        handle->blockIndex = request->blockIndex;
        handle->position = 0;
    }
    System_SFile::Archive* archive = handle->archivePtr;
    if (!reopen && archive)
        __atomic_add_fetch(&archive->references, 1, __ATOMIC_SEQ_CST);
    const bool now = (request->flags & k_OpenNoDelta) || (archive && (archive->flags & k_ArchiveNoDelta));
    if (!now || ReadAndInitializeMetadata(handle, request->flags))
        return true;
    // Still on this stack, the open fails without a Close: give the
    // reference back.
    if (!reopen && archive && (handle->stack->flag & STACK_METADATA))
        __atomic_sub_fetch(&archive->references, 1, __ATOMIC_SEQ_CST);
    return false;
}

bool MetadataRead(LayerDescriptor*, LayerRequest* request) {
    FileHandle* handle = request->handle;
    if (!ReadAndInitializeMetadata(handle) || (handle->stack->flag & STACK_METADATA))
        return false;
    return CallTop(handle->stack, request);
}

bool MetadataGetSize(LayerDescriptor*, LayerRequest* request) {
    request->position = static_cast<int64_t>(request->handle->blockEntry.logicalSize);
    return true;
}

struct Registration {
    Registration() { RegisterLayer(STACK_METADATA, &Kptstack_Metadata); }
} s_registration;

} // namespace

void StoreMetadataRecord(const MetadataRecord& record, uint8_t out[k_MetadataRecordSize]) {
    Vestrane::Util::Store16(out, record.recordSize);
    out[2] = record.version;
    out[3] = record.reserved;
    Vestrane::Util::Store32(out + 4, record.extendedFlags);
    Vestrane::Util::Store32(out + 8, record.deltaSize);
    std::memcpy(out + 12, record.deltaMD5, sizeof record.deltaMD5);
}

bool ParseMetadataRecord(const uint8_t* bytes, int32_t length, MetadataRecord* record) {
    if (length < 8)
        return Fail(104, "read incomplete", length, 0, 1);
    uint8_t full[k_MetadataRecordSize] = {};
    std::memcpy(full, bytes, static_cast<size_t>(std::min<int32_t>(length, k_MetadataRecordSize)));
    record->recordSize = Vestrane::Util::Load16(full);
    record->version = full[2];
    record->reserved = full[3];
    record->extendedFlags = Vestrane::Util::Load32(full + 4);
    record->deltaSize = Vestrane::Util::Load32(full + 8);
    std::memcpy(record->deltaMD5, full + 12, sizeof record->deltaMD5);
    // An unknown version or flag is the archive's fault, never the
    // process's: the file fails to read.
    if (record->version != 0 || record->extendedFlags != IS_DELTA_FILE)
        return Fail(131, "meta corrupted", record->version, static_cast<int32_t>(record->extendedFlags), 2);
    return true;
}

bool ReadAndInitializeMetadata(FileHandle* handle, uint32_t openFlags) {
    System_SFile::Archive* archive = handle->archivePtr;
    if (!archive || !handle->stack)
        return Fail(104, "no archive file");
    if (!(handle->stack->flag & STACK_METADATA))
        return true;
    // In an archive with MD5 blocks the record is read through the
    // verification view like any other bytes of the file.
    const uint32_t md5BlockSize = System_SFile::GetMD5BlockSize(archive);
    if (md5BlockSize > 0 && !handle->verifyView) {
        HSFILE_Word file{handle};
        if (!AttachHandlers(&file, md5BlockSize, 0))
            return Fail(104, "fail to attach the verification view");
    }
    // Never more than the file holds.
    const System_SFile::BlockEntry& entry = handle->blockEntry;
    const uint64_t stored = entry.storedSize ? entry.storedSize : entry.logicalSize;
    const int32_t wanted = static_cast<int32_t>(std::min<uint64_t>(k_MetadataReadSize, stored));
    uint8_t bytes[k_MetadataReadSize] = {};
    int32_t got = wanted;
    if (handle->read && handle->ioHandler) {
        if (!handle->read(handle->ioHandler, bytes, 0, &got))
            return Fail(104, "fail in readFunc ");
    } else {
        if (!archive->stream.read || entry.offset < 0 ||
            !archive->stream.read(archive->stream.context, bytes, static_cast<uint64_t>(entry.offset),
                                  static_cast<uint32_t>(wanted)))
            return Fail(104, "fail in Read");
    }
    MetadataRecord record{};
    if (!ParseMetadataRecord(bytes, got, &record))
        return false;
    // The offset layer's own flag is in the accumulated flags, so the delta
    // stack has none.
    const uint32_t flags = (handle->stack->flag & ~STACK_METADATA) | STACK_DELTA;
    LayerDescriptor* delta = IOStackManager::GetStack(flags);
    if (!delta)
        return false;
    SwitchStack(handle, delta);
    LayerRequest open{};
    open.operation = k_OpOpen;
    open.handle = handle;
    open.name = handle->name;
    open.flags = k_OpenReopen | (openFlags & k_OpenNoDelta);
    open.buffer = &record;
    return CallTop(delta, &open);
}

const LayerDescriptor Kptstack_Metadata = {
    STACK_METADATA, nullptr,
    {MetadataOpen, nullptr, MetadataRead, nullptr, nullptr, MetadataGetSize, nullptr, nullptr, nullptr, nullptr},
    "Metadata"};

} // namespace System_Kapta
