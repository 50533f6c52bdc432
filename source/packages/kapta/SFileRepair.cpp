// Repair on demand from streamed storage, purging and reloading cache files,
// the repair log and the notification hooks.

#include "SFileRepair.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "KaptaModule.h"
#include "SFile.h"
#include "SFileArchives.h"
#include "SFileModify.h"
#include "SFileOverwrites.h"
#include "SFilePackedTables.h"
#include "packages/streaming/FileStack_Streaming.h"
#include "system/debug/Assert.h"
#include "system/debug/ErrorStack.h"
#include "system/log/Log.h"
#include "system/thread/ThreadLocalStorage.h"
#include "system/util/MD5.h"

namespace Vestrane {
namespace Kapta {

namespace {

using System_Kapta::FileHandle;
using System_Kapta::HSFILE;
using System_Kapta::IOHandler;
using System_Kapta::LayerRequest;
using Vestrane::CoreString;

constexpr const char k_RepairLogName[] = "Logs/repair-on-demand.log";
constexpr int k_ReadAttempts = 3;

std::atomic<void (*)(const char*, int64_t, int32_t)> g_Corrupted{nullptr};
std::atomic<void (*)(const char*, int64_t, int32_t)> g_Repaired{nullptr};
std::atomic<void (*)(const char*, int64_t, int32_t, const char*)> g_Error{nullptr};

void Corrupted(const char* tag, int64_t offset, int32_t length) {
    if (auto hook = g_Corrupted.load())
        hook(tag, offset, length);
}
void Repaired(const char* tag, int64_t offset, int32_t length) {
    if (auto hook = g_Repaired.load())
        hook(tag, offset, length);
}
void Error(const char* kind, int64_t offset, int32_t length, const char* errorTag) {
    if (auto hook = g_Error.load())
        hook(kind, offset, length, errorTag);
}

void PushRepairError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PushRepairError(const char* format, ...) {
    char text[768];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Debug::PushError(1006, text, 4);
}

bool IsStreamed(File::StreamRecord* stream) { return stream && stream->streamingLink != nullptr; }

// The OS stream of the archive file a handle's stored bytes come from: its
// own, else that of the file its I/O handler reads (through a verification
// view to the archive file), else its archive's file.
File::StreamRecord* StreamBehind(FileHandle* handle) {
    for (int depth = 0; handle && depth < 4; ++depth) {
        if (handle->stream)
            return handle->stream;
        FileHandle* next = handle->ioHandler ? handle->ioHandler->ArchiveFile() : nullptr;
        if (!next && handle->archivePtr && handle->archivePtr->m_hsfile)
            next = handle->archivePtr->m_hsfile->handle;
        handle = next == handle ? nullptr : next;
    }
    return nullptr;
}

bool ReadThrough(FileHandle* file, void* buffer, int64_t position, int32_t amount) {
    if (!file || !file->stack)
        return false;
    LayerRequest request{};
    request.operation = System_Kapta::k_OpRead;
    request.handle = file;
    request.buffer = buffer;
    request.position = position;
    request.amount = amount;
    return System_Kapta::CallTop(file->stack, &request) && request.amount == amount;
}

// --- The thread's purge block -------------------------------------------------

TLSSlot s_purgeBlockSlot;

void* MakePurgeBlock(void*) { return Memory::Allocate(sizeof(int32_t), Memory::k_ZeroFill); }
void FreePurgeBlock(void* value) { Memory::Free(value); }

int32_t* PurgeBlockDepth() {
    return static_cast<int32_t*>(
        ThreadLocalStorage::GetOrCreate(s_purgeBlockSlot, &MakePurgeBlock, nullptr, &FreePurgeBlock));
}

bool PurgeBlocked() { return *PurgeBlockDepth() > 0; }

bool EndsInWav(const char* name) {
    const size_t length = name ? std::strlen(name) : 0;
    return length > 3 && strcasecmp(name + length - 4, ".wav") == 0;
}

// Deletes the entry `handle` read from `archive` (a file found there, or its
// child's): only that entry, at the same block index and offset. A newer file
// of the same name (one rewritten since the handle opened) is not the copy
// that failed, and stays.
bool DeleteEntry(System_SFile::Archive* archive, const FileHandle* handle) {
    if (!archive || !archive->handle || !handle || !handle->name)
        return false;
    System_SFile::Archive* held = System_SFile::GetArchivePtr(archive->handle, true);
    if (!held)
        return false;
    System_SFile::Archive* tables = held->parent ? held->parent : held;
    const CoreString qualified = System_SFile::QualifiedName(held, handle->name);
    bool removed = false;
    {
        Lock::ScopedLock hold(&tables->lock, true);
        const uint32_t slot = System_SFile::LookupLiveSlot(tables, qualified.c_str(), true);
        System_SFile::BlockEntry current{};
        if (slot != System_SFile::k_NotFound && tables->hashTable[slot].blockIndex == handle->blockIndex &&
            System_SFile::GetBlockEntry(tables, handle->blockIndex, &current) &&
            (current.flags & System_SFile::k_FileExists) && current.offset == handle->blockEntry.offset)
            removed = System_SFile::PrepareArchiveForWrite(tables) &&
                      System_SFile::RemoveHashEntry(tables, qualified.c_str(), slot);
    }
    System_SFile::CloseArchive(held);
    return removed;
}

// Whether `copy` may stand in for the file of `entry` whose read failed:
// the lookup that found it asked for the entry's MD5 (all zeros when the
// archive keeps none, matching any), so it must have the file's size too,
// and its CRC-32 when both keep one. Without an MD5 a copy of another size is
// another file, never a repair.
bool StandsIn(const System_SFile::BlockEntry& copy, const System_SFile::BlockEntry& entry) {
    return copy.logicalSize == entry.logicalSize && (!copy.crc32 || !entry.crc32 || copy.crc32 == entry.crc32);
}

// Whether an archive of the set other than `archive` (and other than those
// sharing its tables) holds `name` with `entry`'s MD5 (all zeros matches any)
// standing in for it (StandsIn). A cache copy is purged only then: with no
// other copy the purge would be the file's loss.
bool HeldElsewhere(System_SFile::Archive* archive, const char* name, const System_SFile::BlockEntry& entry) {
    if (!archive || !name)
        return false;
    Lock::ScopedLock lock(GetArchiveListLock(), System_SFile::ArchiveListMutable());
    for (const auto& item : *GetArchiveMap()) {
        System_SFile::Archive* other = item.second;
        if (!other || other == archive || other->parent == archive || !other->handle)
            continue;
        System_SFile::Archive* found = nullptr;
        HSARCHIVE foundHandle = nullptr;
        uint32_t index = System_SFile::k_NotFound;
        if (System_SFile::FindFile(other->handle, name, entry.md5, 0, &foundHandle, &found, &index, nullptr) !=
            System_SFile::k_FindInArchive)
            continue;
        System_SFile::BlockEntry copy{};
        bool same;
        {
            System_SFile::Archive* tables = found->parent ? found->parent : found;
            Lock::ScopedLock hold(&tables->lock, true);
            same = System_SFile::GetBlockEntry(tables, index, &copy) && StandsIn(copy, entry);
        }
        System_SFile::CloseArchive(found);
        if (same)
            return true;
    }
    return false;
}

// Reads [position, + amount) of `name`, found in the archive set by the
// MD5 of the one that was deleted (`entry`), into `buffer` (`capacity`
// bytes); the copy found must stand in for it. Names from inside an archive
// never reach loose files.
bool Reload(const char* name, void* buffer, uint32_t capacity, int64_t position, int32_t amount,
            const System_SFile::BlockEntry& entry) {
    if (!buffer || amount < 0 || static_cast<uint32_t>(amount) > capacity || position < 0)
        return false;
    HSFILE file = nullptr;
    if (SFileOpenFileEx(nullptr, name, entry.md5, 0, &file) != 1)
        return false;
    const uint64_t expectedSize = entry.logicalSize;
    bool ok = file->handle && StandsIn(file->handle->blockEntry, entry) &&
              SFileGetFileSize(file) == static_cast<int64_t>(expectedSize) &&
              static_cast<uint64_t>(position) + static_cast<uint64_t>(amount) <= expectedSize &&
              SFileSetFilePointer(file, position);
    uint32_t got = 0;
    ok = ok && SFileReadFile(file, buffer, static_cast<uint32_t>(amount), &got) &&
         got == static_cast<uint32_t>(amount);
    SFileCloseFile(file);
    return ok;
}

// The failed read of a cache archive's file: the file is deleted from the
// archive and read again from the other archives into the caller's buffer,
// whose `capacity` bounds what is loaded (0: nothing is loaded).
bool RepairCacheFile(FileHandle* handle, void* buffer, uint32_t capacity, int64_t position, int32_t amount) {
    static const char k_Name[] = "RepairCacheFile";
    const char* name = handle && handle->name ? handle->name : "";
    // Only a cache archive (one open with write permission) gives up its
    // copy.
    System_SFile::Archive* archive = handle ? handle->archivePtr : nullptr;
    if (!archive || !(archive->flags & System_SFile::k_ArchiveWritePermission) || PurgeBlocked())
        return false;
    // A file rewritten under its handle is not damaged: the bytes there are
    // the new file's.
    if (System_SFile::RunWrittenOver(handle))
        return false;
    if (!HeldElsewhere(archive, handle->name, handle->blockEntry)) {
        WriteRepairLog("Kept %s: no other archive holds it\n", name);
        return false;
    }
    const bool deleted = DeleteEntry(archive, handle);
    if (EndsInWav(name)) {
        if (deleted)
            WriteRepairLog("Deleted and skipped reloading cached WAV file %s\n", name);
        else
            PushRepairError("%s -  Failed to delete %s", k_Name, name);
        return false;
    }
    if (!deleted) {
        WriteRepairLog("Failed to delete %s\n", name);
        Error(name, position, amount, "delete_file_error");
        PushRepairError("%s -  Error in deleting %s", k_Name, name);
        return false;
    }
    WriteRepairLog("Successfully deleted %s\n", name);
    if (Reload(name, buffer, capacity, position, amount, handle->blockEntry)) {
        WriteRepairLog("Successfully reloaded %s\n", name);
        Repaired(name, position, amount);
        return true;
    }
    WriteRepairLog("Failed to reload %s\n", name);
    Error(name, position, amount, "open_file_error");
    PushRepairError("%s -  Failed to reload %s ", k_Name, name);
    return false;
}

// A bad section of a file whose stored bytes lie in streamed storage: the
// section and the file's MD5 table are marked remote and the section read
// again, three attempts at most. `buffer` holds `amount` bytes, and nothing
// more when the section is the sector table.
bool RepairFile(int32_t amount, FileHandle* handle, void* buffer, int64_t offset, uint32_t capacity) {
    static const char k_Name[] = "RepairFile";
    const char* name = handle->name ? handle->name : "";
    WriteRepairLog("Detected corruption of %s in section: offset = %lld, length = %d\n", name,
                   static_cast<long long>(offset), amount);
    Corrupted("Section_corrupted", offset, amount);
    if (!System_Kapta::MarkEntryRemote(handle, offset, amount)) {
        WriteRepairLog("Failed to make remote the section: offset = %lld, length = %d\n",
                       static_cast<long long>(offset), amount);
        PushRepairError("%s - Failed to make remote the section: offset = %lld, length = %d", k_Name,
                        static_cast<long long>(offset), amount);
        return RepairCacheFile(handle, buffer, capacity, offset, amount);
    }
    WriteRepairLog("Successfully made remote the section: offset = %lld, length = %d\n",
                   static_cast<long long>(offset), amount);
    IOHandler* handler = handle->ioHandler;
    for (int attempt = 0; attempt < k_ReadAttempts; ++attempt) {
        if (handler && ReadThrough(handler->ArchiveFile(), buffer, handler->BaseOffset() + offset, amount)) {
            WriteRepairLog("Successfully re-read the bad section: offset = %lld, length = %d\n",
                           static_cast<long long>(offset), amount);
            Repaired("Section_repaired", offset, amount);
            return true;
        }
        PushRepairError("%s - Failed to re-read the bad section: offset = %lld, length = %d", k_Name,
                        static_cast<long long>(offset), amount);
        WriteRepairLog("Failed to re-read the bad section: offset = %lld, length = %d\n",
                       static_cast<long long>(offset), amount);
    }
    Error("Section", offset, amount, "read_error");
    return false;
}

} // namespace

PurgeBlockedScope::PurgeBlockedScope() { ++*PurgeBlockDepth(); }
PurgeBlockedScope::~PurgeBlockedScope() { --*PurgeBlockDepth(); }

void SetRepairCallbacks(const RepairCallbacks* callbacks) {
    g_Corrupted.store(callbacks ? callbacks->corrupted : nullptr);
    g_Repaired.store(callbacks ? callbacks->repaired : nullptr);
    g_Error.store(callbacks ? callbacks->error : nullptr);
}

void WriteRepairLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Log::WriteV(0, k_RepairLogName, format, args);
    va_end(args);
}

// ---------------------------------------------------------------------------
// KptRepairOnDemandErrorHandler

bool KptRepairOnDemandErrorHandler::HandleMD5BlockError(FileHandle* handle, void* data, int64_t regionLength,
                                                        int32_t block, int32_t blockSize, int32_t length,
                                                        uint8_t* digest) {
    static const char k_Name[] = "Vestrane::Kapta::KptRepairOnDemandErrorHandler::HandleMD5BlockError";
    const int k = block;
    if (block < 0 || blockSize <= 0 || length < 0)
        return false;
    const uint32_t index = static_cast<uint32_t>(block);
    // Only streamed storage this process may write is repaired, and only its
    // repairs are logged: a region of a plain file or of memory is left to
    // fail as it is.
    if (handle && handle->ioHandler && Streaming::IsStorageReadOnly(StreamBehind(handle)))
        return false;
    WriteRepairLog("Detected corruption for MD5 block #%d, amount = %d\n", k, length);
    Corrupted("MD5block_corrupted", index, length);
    if (!handle || !handle->ioHandler || !handle->read) {
        VESTRANE_ASSERT_AT(false, "false", "", "SFileRepair", 372);
        return false;
    }
    if (handle->archivePtr && handle->name)
        WriteRepairLog("Corruption in archive = %s, file = %s\n", handle->archivePtr->name.c_str(), handle->name);
    if (Streaming::IsStorageReadOnly(StreamBehind(handle)))
        return false;
    const int64_t dataOffset = static_cast<int64_t>(index) * static_cast<int64_t>(blockSize);
    if (!System_Kapta::MarkOffsetRemote(handle, dataOffset, length)) {
        WriteRepairLog("MarkOffsetRemote failed to mark the data as remote (block #%d, amount = %d)\n", k, length);
        Error("MD5block", index, length, "make_remote_error");
        PushRepairError("%s - MarkOffsetRemote error (block #%d, amount = %d)", k_Name, k, length);
        return false;
    }
    int32_t amount = length;
    if (!handle->read(handle->ioHandler, data, dataOffset, &amount) || amount != length) {
        WriteRepairLog("Failed to re-read data (offset = %lld, length = %u)\n", static_cast<long long>(dataOffset),
                       static_cast<uint32_t>(length));
        Error("MD5block", index, length, "read_data_error");
        PushRepairError("%s - Failed to re-read data (offset = %lld, length = %u)", k_Name,
                        static_cast<long long>(dataOffset), static_cast<uint32_t>(length));
        return false;
    }
    WriteRepairLog("Succeeded to re-read data (offset = %lld, length = %u)\n", static_cast<long long>(dataOffset),
                   static_cast<uint32_t>(length));
    const int64_t digestOffset = regionLength + static_cast<int64_t>(index) * 16;
    if (!System_Kapta::MarkOffsetRemote(handle, digestOffset, 16)) {
        WriteRepairLog("MarkOffsetRemote failed to mark the MD5 as remote (block #%d, amount = %d)\n", k, length);
        Error("MD5block", index, length, "make_remote_error");
        PushRepairError("%s - Failed to mark the MD5 as remote (block #%d, amount = %d)", k_Name, k, length);
        return false;
    }
    amount = 16;
    if (handle->read(handle->ioHandler, digest, digestOffset, &amount) && amount == 16) {
        WriteRepairLog("Succeeded to re-read MD5 (offset = %lld, length = %u)\n",
                       static_cast<long long>(digestOffset), 16u);
        Repaired("MD5block_repaired", index, length);
        return true;
    }
    WriteRepairLog("Failed to re-read MD5 (offset = %lld, length = %ud)\n", static_cast<long long>(digestOffset),
                   16u);
    Error("MD5block", index, length, "read_md5_error");
    PushRepairError("%s - Failed to re-read data (offset = %lld, length = %u)", k_Name,
                    static_cast<long long>(digestOffset), 16u);
    return false;
}

bool KptRepairOnDemandErrorHandler::HandleSectorTableError(FileHandle* handle, void* table, int64_t position,
                                                           int32_t size) {
    WriteRepairLog("Detected KPT sector table error: offset = %lld, length = %d\n", static_cast<long long>(position),
                   size);
    if (!handle || !handle->ioHandler || !handle->ioHandler->ArchiveFile()) {
        VESTRANE_ASSERT_AT(false, "false", "", "SFileRepair", 347);
        return false;
    }
    if (Streaming::IsStorageReadOnly(StreamBehind(handle))) {
        WriteRepairLog("Could not repair because the storage file is readonly.\n");
        return false;
    }
    // The table's buffer holds the table alone: a cache file's reload never
    // goes into it.
    return RepairFile(size, handle, table, position, 0);
}

bool KptRepairOnDemandErrorHandler::HandleFileReadError(FileHandle* handle, void* buffer, int64_t position,
                                                        int32_t amount) {
    return RepairCacheFile(handle, buffer, amount > 0 ? static_cast<uint32_t>(amount) : 0, position, amount);
}

bool KptRepairOnDemandErrorHandler::HandleLoadAndVerify(HSFILE archiveFile, void* buffer, int64_t offset,
                                                        int32_t length, const uint8_t* expectedMD5) {
    static const char k_Name[] = "Vestrane::Kapta::KptRepairOnDemandErrorHandler::HandleLoadAndVerify";
    // An archive read from memory has no file to repair: a plain failure,
    // whatever its bytes say.
    File::StreamRecord* stream = archiveFile && archiveFile->handle ? archiveFile->handle->stream : nullptr;
    if (!stream || !expectedMD5 || !buffer || length < 0)
        return false;
    WriteRepairLog("Detected Kapta B/H table error: offset = %lld, length = %d\n", static_cast<long long>(offset),
                   length);
    if (!IsStreamed(stream) || Streaming::IsStorageReadOnly(stream)) {
        WriteRepairLog("Could not repair because the storage file is readonly.\n");
        return false;
    }
    if (!System_Kapta::RepairChunk(archiveFile, offset, length))
        return false;
    for (int attempt = 0; attempt < k_ReadAttempts; ++attempt) {
        int32_t got = 0;
        if (System_Kapta::HSFileRead(archiveFile, buffer, offset, length, &got) && got == length) {
            uint8_t digest[Util::MD5::k_DigestSize];
            Util::MD5::Compute(digest, buffer, static_cast<size_t>(length));
            if (Util::MD5::Equal(digest, expectedMD5)) {
                WriteRepairLog("Successfully re-read and verify the bad section: offset = %lld, length = %d\n",
                               static_cast<long long>(offset), length);
                return true;
            }
            char expected[33], computed[33];
            Util::MD5::ToHex(expectedMD5, expected, sizeof expected);
            Util::MD5::ToHex(digest, computed, sizeof computed);
            PushRepairError("%s - fail md5 verification %s %s", k_Name, expected, computed);
        }
        WriteRepairLog("Failed to re-read and verify the bad section: offset = %lld, length = %d\n",
                       static_cast<long long>(offset), length);
    }
    return false;
}

// ---------------------------------------------------------------------------
// RecoverReadFailure

bool RecoverReadFailure(HSFILE file) {
    if (!file || !file->handle || GetSettings()->repairDisabled || System_SFile::RunWrittenOver(file->handle))
        return false;
    FileHandle* handle = file->handle;
    const char* name = handle->name ? handle->name : "";
    System_SFile::Archive* own = handle->archivePtr;
    // Streamed storage downloads the file's stored range again.
    File::StreamRecord* stream = handle->stream;
    int64_t start = 0;
    if (!stream && own && own->m_hsfile && own->m_hsfile->handle) {
        stream = own->m_hsfile->handle->stream;
        start = own->start + handle->blockEntry.offset;
    }
    const int64_t stored = static_cast<int64_t>(handle->blockEntry.storedSize);
    // Storage another process holds is never repaired from here.
    if (IsStreamed(stream) && !Streaming::IsStorageReadOnly(stream)) {
        const bool marked = Streaming::MarkRangeRemote(stream, start, stored);
        WriteRepairLog("Repair of %s: %s, %lld, %lld\n", name, marked ? "success" : "failed",
                       static_cast<long long>(start), static_cast<long long>(stored));
        if (marked)
            return true;
    }
    // Otherwise a cache archive's copy is purged and the file found again.
    System_SFile::Archive* chosen = handle->foundIn ? handle->foundIn : own;
    if (!chosen || !chosen->handle || PurgeBlocked())
        return false;
    System_SFile::Archive* archive = System_SFile::GetArchivePtr(chosen->handle, true);
    if (!archive)
        return false;
    HSARCHIVE archiveHandle = archive->handle;
    HSFILE reopened = nullptr;
    {
        // Held by reference only: removing an entry takes the archive set's
        // lock and then the archive's own, never the other way round.
        System_SFile::ReleaseArchive hold(archive, false);
        if (!(archive->flags & System_SFile::k_ArchiveWritePermission))
            return false;
        // The copy the read goes on with is opened before anything is
        // purged: with none, purging would lose the file.
        uint8_t md5[16];
        std::memcpy(md5, handle->blockEntry.md5, sizeof md5);
        if (SFileOpenFileEx(archiveHandle, name, md5, SFILE_FIND_AFTER_ARCHIVE, &reopened) == 0 ||
            !reopened->handle || !StandsIn(reopened->handle->blockEntry, handle->blockEntry)) {
            System_Kapta::FreeHSFILE(reopened);
            WriteRepairLog("Kept %s: no other archive holds it\n", name);
            return false;
        }
        const bool deleted = DeleteEntry(archive, handle);
        WriteRepairLog("Cache Purge of %s: %s\n", name, deleted ? "success" : "failed");
        if (!deleted) {
            System_Kapta::FreeHSFILE(reopened);
            return false;
        }
    }
    // The read goes on where it was.
    reopened->handle->position = handle->position;
    System_Kapta::CopyHSFILE(file, reopened);
    System_Kapta::FreeHSFILE(reopened);
    return true;
}

} // namespace Kapta
} // namespace Vestrane

namespace System_Kapta {

bool MarkOffsetRemote(FileHandle* handle, int64_t offset, int32_t length) {
    IOHandler* handler = handle ? handle->ioHandler : nullptr;
    Vestrane::File::StreamRecord* stream =
        handler && handler->ArchiveFile() ? Vestrane::Kapta::StreamBehind(handler->ArchiveFile()) : nullptr;
    const int64_t absolute = (handler ? handler->BaseOffset() : 0) + offset;
    const bool marked = stream && length >= 0 && Vestrane::Streaming::MarkRangeRemote(stream, absolute, length);
    if (marked) {
        Vestrane::Kapta::WriteRepairLog("Succeeded to mark data (offset = %lld, length = %d) remote \n",
                                        static_cast<long long>(absolute), length);
        return true;
    }
    Vestrane::Kapta::WriteRepairLog("Failed to mark data (offset = %lld, length = %d) remote \n",
                                    static_cast<long long>(absolute), length);
    Vestrane::Kapta::PushRepairError("%s -  Failed to mark data (offset = %lld, length = %d) remote",
                                     "MarkOffsetRemote", static_cast<long long>(absolute), length);
    return false;
}

bool RepairChunk(HSFILE archiveFile, int64_t offset, int32_t length) {
    Vestrane::Kapta::WriteRepairLog("Detected bad section: offset = %lld, length = %d\n",
                                    static_cast<long long>(offset), length);
    Vestrane::Kapta::Corrupted("Section_corrupted", offset, length);
    Vestrane::File::StreamRecord* stream =
        archiveFile && archiveFile->handle ? archiveFile->handle->stream : nullptr;
    const bool marked = stream && length >= 0 && Vestrane::Streaming::MarkRangeRemote(stream, offset, length);
    if (marked) {
        Vestrane::Kapta::WriteRepairLog("Repaired bad section: offset = %lld, length = %d\n",
                                        static_cast<long long>(offset), length);
        Vestrane::Kapta::Repaired("Section_repaired", offset, length);
        return true;
    }
    Vestrane::Kapta::WriteRepairLog("Failed to repair bad section: offset = %lld, length = %d\n",
                                    static_cast<long long>(offset), length);
    Vestrane::Kapta::Error("Section", offset, length, "make_remote_error");
    Vestrane::Kapta::PushRepairError("%s - Failed to repair bad section: offset = %lld, length = %d", "RepairChunk",
                                     static_cast<long long>(offset), length);
    return false;
}

bool MarkEntryRemote(FileHandle* handle, int64_t offset, int32_t amount) {
    if (!handle || offset < 0 || amount < 0)
        return false;
    const System_SFile::BlockEntry& entry = handle->blockEntry;
    const uint64_t stored = entry.storedSize ? entry.storedSize : entry.logicalSize;
    // Both the amount and the range come from the caller and the file: a
    // range past the stored bytes is refused, never asserted.
    if (static_cast<uint64_t>(amount) > entry.storedSize ||
        static_cast<uint64_t>(offset) + static_cast<uint64_t>(amount) > stored) {
        char text[256];
        std::snprintf(text, sizeof text, "%s - %s", "MarkEntryRemote", "amount <= pEntry->sizealloc");
        Vestrane::Debug::PushError(87, text, 4);
        return false;
    }
    if (!MarkOffsetRemote(handle, offset, amount))
        return false;
    const uint32_t blockSize = handle->archivePtr ? System_SFile::GetMD5BlockSize(handle->archivePtr) : 0;
    if (blockSize == 0)
        return true;
    const uint64_t tableBytes = (stored + blockSize - 1) / blockSize * 16;
    if (tableBytes > 0x7FFFFFFFu)
        return false;
    return MarkOffsetRemote(handle, static_cast<int64_t>(stored), static_cast<int32_t>(tableBytes));
}

} // namespace System_Kapta
