// The archive set: handles resolved to archives, references, closing and
// destroying archives, and loading an archive's tables.

#include "SFile.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "KaptaModule.h"
#include "SFileArchives.h"
#include "SFileInternal.h"
#include "SFileLimits.h"
#include "SFileModify.h"
#include "SFilePackedTables.h"
#include "system/debug/Assert.h"
#include "system/debug/ErrorStack.h"
#include "system/file/File.h"

namespace {

std::atomic<uint32_t> s_lastError{0};
std::atomic<bool> s_archiveListMutable{true};
std::atomic<uintptr_t> s_nextHandle{1};

} // namespace

uint32_t SFileGetLastError() { return s_lastError.load(std::memory_order_relaxed); }
void SFileSetLastError(uint32_t code) { s_lastError.store(code, std::memory_order_relaxed); }

namespace System_SFile {

using Vestrane::CoreString;

void SetArchiveListMutable(bool mutableList) { s_archiveListMutable.store(mutableList); }
bool ArchiveListMutable() { return s_archiveListMutable.load(); }

void PushApiError(uint32_t code, const char* format, const char* a, const char* b) {
    char text[768];
    std::snprintf(text, sizeof text, format, a ? a : "", b ? b : "");
    SFileSetLastError(code);
    Vestrane::Debug::PushError(static_cast<int32_t>(code), text, 4);
}

CoreString DisplayName(const Archive* archive) {
    CoreString name = archive->name;
    if (!archive->pathPrefix.empty()) {
        name += '#';
        name += archive->pathPrefix;
    }
    return name;
}

namespace {

Archive* FindHandleLocked(HSARCHIVE handle) {
    for (const auto& entry : *Vestrane::Kapta::GetArchiveMap())
        if (entry.second->handle == handle)
            return entry.second;
    return nullptr;
}

void DestroyArchive(Archive* archive) {
    Archive* parent = archive->parent;
    archive->parent = nullptr;
    delete archive->newHashTable;
    archive->newHashTable = nullptr;
    delete archive->newBlockTable;
    archive->newBlockTable = nullptr;
    System_Kapta::FreeHSFILE(archive->m_hsfile);
    archive->m_hsfile = nullptr;
    // A prepared archive wrote a backup; the finished write-back makes it
    // stale.
    if (archive->writeBack && !archive->keepBackup && !archive->name.empty() && !parent) {
        CoreString backup = archive->name + k_BackupSuffix;
        if (Vestrane::File::Exists(backup.c_str()) == Vestrane::File::Kind::file)
            Vestrane::File::Delete(backup.c_str());
    }
    if (archive->freeWriteState)
        archive->freeWriteState(archive);
    delete archive;
    if (parent)
        CloseArchive(parent);
}

} // namespace

HSARCHIVE EnterArchiveSet(Archive* archive) {
    archive->handle = reinterpret_cast<HSARCHIVE>(s_nextHandle.fetch_add(1));
    archive->inArchiveSet = true;
    Vestrane::Kapta::ArchiveMap* map = Vestrane::Kapta::GetArchiveMap();
    (*map)[DisplayName(archive)] = archive;
    return archive->handle;
}

Archive* FindOpenArchive(const CoreString& displayName) {
    Vestrane::Kapta::ArchiveMap* map = Vestrane::Kapta::GetArchiveMap();
    auto it = map->find(displayName);
    return it == map->end() ? nullptr : it->second;
}

Archive* GetArchivePtr(HSARCHIVE handle, bool takeReference) {
    if (!handle)
        return nullptr;
    Vestrane::Lock::ScopedLock lock(Vestrane::Kapta::GetArchiveListLock(), ArchiveListMutable());
    Archive* archive = FindHandleLocked(handle);
    if (!archive) {
        SFileSetLastError(6);
        Vestrane::Debug::PushError(6, "GetArchivePtr - SFILE_ERROR_INVALID_HANDLE", 4);
        return nullptr;
    }
    if (takeReference)
        __atomic_add_fetch(&archive->references, 1, __ATOMIC_SEQ_CST);
    return archive;
}

bool CloseArchive(Archive* archive) {
    if (!archive)
        return false;
    const int32_t left = __atomic_sub_fetch(&archive->references, 1, __ATOMIC_SEQ_CST);
    // Records outside the set (made by hand) are their maker's to free.
    if (left > 0 || !archive->inArchiveSet)
        return true;
    VESTRANE_ASSERT_AT(ArchiveListMutable(), "System_SFile::s_archiveListMutable",
                       "Unable to close archives while the archive list is locked.", __FILE__, __LINE__);
    Vestrane::Lock::ScopedLock lock(Vestrane::Kapta::GetArchiveListLock(), true);
    if (__atomic_load_n(&archive->references, __ATOMIC_SEQ_CST) != 0) {
        std::fprintf(stderr, "Potential race condition in client code for archive \"%s\"!\n", archive->name.c_str());
        return true;
    }
    char message[512];
    std::snprintf(message, sizeof message,
                  "Archive \"%s\" has an inconsistent refcount! (No internal references, %d external references.)",
                  archive->name.c_str(), archive->externalReferences);
    VESTRANE_ASSERT_AT(archive->externalReferences == 0, "archive->m_externalRefCount == 0", message, __FILE__,
                       __LINE__);
    // Write-back opens files of its own: their references must not bring
    // the count back to 0 inside it.
    __atomic_store_n(&archive->references, 1, __ATOMIC_SEQ_CST);
    bool result = true;
    if (archive->writeBack) {
        Vestrane::Lock::ScopedLock archiveLock(&archive->lock, true);
        result = archive->writeBack(archive);
    }
    Vestrane::Kapta::ArchiveMap* map = Vestrane::Kapta::GetArchiveMap();
    for (auto it = map->begin(); it != map->end(); ++it)
        if (it->second == archive) {
            map->erase(it);
            break;
        }
    DestroyArchive(archive);
    return result;
}

bool MakeArchiveFileName(HSARCHIVE handle, char* buffer, uint32_t size) {
    Archive* archive = GetArchivePtr(handle, true);
    ReleaseArchive release(archive, false);
    if (!archive || !buffer || size == 0)
        return false;
    const CoreString name = DisplayName(archive);
    if (name.size() + 1 > size)
        return false;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return true;
}

// ---------------------------------------------------------------------------
// Tables

void MakeTablesEmpty(Archive* archive) {
    archive->blockTable.clear();
    delete archive->newHashTable;
    archive->newHashTable = nullptr;
    delete archive->newBlockTable;
    archive->newBlockTable = nullptr;
    Store32(archive->header + k_HdrBlockCount, 0);
    archive->hashTable.assign(1, HashSlot{k_SlotEmpty, k_SlotEmpty, 0xFFFF, 0xFF, 0xFF, k_SlotEmpty});
    archive->tablesLoaded = true;
}

namespace {

bool FailLoad(Archive* archive, const char* format) {
    std::fprintf(stderr, format, archive->name.c_str());
    MakeTablesEmpty(archive);
    archive->tablesFailed = true;
    return false;
}

bool ReadPackedTables(Archive* archive) {
    if (ReadBlockEntryTable(archive) && ReadHashEntryTable(archive)) {
        archive->hashTable.clear();
        archive->blockTable.clear();
        return true;
    }
    delete archive->newHashTable;
    archive->newHashTable = nullptr;
    delete archive->newBlockTable;
    archive->newBlockTable = nullptr;
    return false;
}

// The packed tables built from the classic ones. The hash entry table
// replaces the classic hash table only when the listfile names every file
// the classic table holds: a name left out would be lost.
void BuildPackedTables(Archive* archive) {
    const uint32_t count = static_cast<uint32_t>(archive->blockTable.size());
    BlockEntryTable* blocks = new BlockEntryTable(count, archive->flags);
    if (!blocks->Build(archive->blockTable.data(), count)) {
        delete blocks;
        return;
    }
    archive->newBlockTable = blocks;
    archive->blockTable.clear();
    std::vector<CoreString> names;
    if (!ReadListfileNames(archive, &names))
        return;
    if (!ListfileCoversHashTable(archive, names))
        return;
    if (BuildHashEntryTable(archive, names))
        archive->hashTable.clear();
}

} // namespace

bool LoadTables(Archive* archive) {
    if (!archive)
        return false;
    if (__atomic_load_n(&archive->tablesLoaded, __ATOMIC_ACQUIRE))
        return true;
    __atomic_add_fetch(&archive->references, 1, __ATOMIC_SEQ_CST);
    bool result = true;
    {
        Vestrane::Lock::ScopedLock lock(&archive->lock, true);
        if (!archive->tablesLoaded) {
            if (archive->parent) {
                result = LoadTables(archive->parent);
            } else if (archive->hashTable.empty() && !archive->newBlockTable) {
                result = LoadTablesFromFile(archive);
            }
            if (result)
                __atomic_store_n(&archive->tablesLoaded, true, __ATOMIC_RELEASE);
            // Marked loaded first: reading "(attributes)" looks the file up
            // in these tables.
            if (result && !archive->parent && !Vestrane::Kapta::GetSettings()->skipExtraAttributes &&
                !ReadAttributes(archive))
                std::fprintf(stderr, "Unable to read extra attributes: \"%s\"\n", archive->name.c_str());
        }
    }
    CloseArchive(archive);
    return result;
}

bool LoadTablesFromFile(Archive* archive) {
    // An archive with no files has a hash table and an empty block table (the
    // creator writes it so); without a hash table there is no archive.
    if (Load32(archive->header + k_HdrHashCount) == 0)
        return FailLoad(archive, "Unable to read archive hash/block table: \"%s\"\n");
    // More entries than the archive's bytes can describe: refused before
    // anything is sized by them.
    const uint64_t blockCount = Load32(archive->header + k_HdrBlockCount);
    const uint64_t hashCount = Load32(archive->header + k_HdrHashCount);
    const uint64_t memory = blockCount * sizeof(BlockEntry) + hashCount * sizeof(HashSlot);
    const uint64_t allowed = GetArchiveSize(archive) * Limits::k_TableMemoryPerArchiveByte;
    if (blockCount > BlockEntryBound(archive) || hashCount > HashSlotBound(archive) ||
        (memory > Limits::k_TableMemoryAlways && memory > allowed)) {
        Vestrane::Debug::PushError(1006, "System_SFile::LoadTables - more table entries than the archive holds", 4);
        return FailLoad(archive, "Unable to read archive hash/block table: \"%s\"\n");
    }
    const bool packed = (archive->flags & k_ArchivePackedTables) && !(archive->flags & k_ArchiveWritePermission);
    if (packed && GetFormatVersion(archive) >= 2 && ReadPackedTables(archive))
        return true;
    if (!ReadHashTable(archive))
        return FailLoad(archive, "Unable to read archive hash table: \"%s\"\n");
    if (!ReadBlockTable(archive))
        return FailLoad(archive, "Unable to read archive block table: \"%s\"\n");
    if (!ReadHighOffsetTable(archive))
        return FailLoad(archive, "Unable to read extended block table: \"%s\"\n");
    if (packed)
        BuildPackedTables(archive);
    return true;
}

} // namespace System_SFile
