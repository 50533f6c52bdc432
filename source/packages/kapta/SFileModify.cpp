// Preparing an archive for writing, its backup, creating and removing files,
// and the classic hash table's insert, growth and removal.

#include "SFileModify.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <zlib.h>

#include "KaptaModule.h"
#include "SFileArchives.h"
#include "SFileInternal.h"
#include "SFileJournal.h"
#include "SFileLimits.h"
#include "SFileListfile.h"
#include "SFilePackedTables.h"
#include "SFileSpace.h"
#include "system/debug/ErrorStack.h"
#include "system/file/File.h"
#include "system/lock/Mutex.h"

namespace System_SFile {

using Vestrane::CoreString;
using Vestrane::Lock::ScopedLock;

namespace {

constexpr uint32_t k_AllowedEntryFlags = Kapta::KPT_ADD_REPLACE | Kapta::KPT_FILE_SINGLESECTOR |
                                         Kapta::KPT_COMPRESSED_SCOMP | Kapta::KPT_FILE_METADATA_MASK;
constexpr uint32_t k_SectorChecksums = 0x04000000u;
constexpr uint32_t k_CompressionBits = 0xFF00u;

// Room for a v0, v1 and v3 header in the backup record.
uint32_t BackupHeaderSize(uint32_t version) { return version == 0 ? 32 : version == 1 ? 44 : 208; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

void Complain(const char* text) { std::fputs(text, stderr); }

bool NameHasOtherSlot(const Archive* archive, const char* name, uint32_t at);

// The parent folders of a loose file.
bool CreateParentFolders(const CoreString& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == CoreString::npos || slash == 0)
        return true;
    const CoreString folder = path.substr(0, slash);
    if (Vestrane::File::Exists(folder.c_str()) == Vestrane::File::Kind::directory)
        return true;
    return Vestrane::File::CreateDirectory(folder.c_str(), true);
}

HSFILE CreateLoose(const CoreString& path, const char* name, uint32_t stackFlags) {
    if (!CreateParentFolders(path))
        return nullptr;
    return System_Kapta::OpenLooseFileHandle(name, path.c_str(), stackFlags | System_Kapta::k_OpenWrite);
}

// The entry a special file's name finds, when it exists.
bool FindSpecial(const Archive* archive, const char* name, BlockEntry* entry) {
    const uint32_t slot = LookupHashTable(archive, name, true);
    if (slot == k_NotFound)
        return false;
    const uint32_t index = archive->hashTable[slot].blockIndex;
    return GetBlockEntry(archive, index, entry) && (entry->flags & k_FileExists);
}

} // namespace

CoreString QualifiedName(const Archive* archive, const char* name) {
    if (archive->pathPrefix.empty())
        return CoreString(name);
    CoreString qualified = archive->pathPrefix;
    if (!IsSeparator(qualified.back()))
        qualified += '\\';
    qualified += name;
    return qualified;
}

// ---------------------------------------------------------------------------
// Preparation and the backup

namespace {

// Whether an entry's stored bytes (with their MD5 blocks) lie inside the
// archive as it was opened.
bool RunInsideArchive(const Archive* archive, const BlockEntry& entry) {
    const uint64_t extent = archive->end > archive->start ? static_cast<uint64_t>(archive->end - archive->start) : 0;
    if (entry.offset < 0 || static_cast<uint64_t>(entry.offset) > extent)
        return false;
    // The stored size comes from the table: checked before it is added to.
    if (entry.storedSize > extent)
        return false;
    const uint64_t end =
        static_cast<uint64_t>(entry.offset) + SizeWithMD5Blocks(GetMD5BlockSize(archive), entry.storedSize);
    return end <= extent;
}

} // namespace

uint64_t BackupTailPosition(Archive* archive) {
    uint64_t tail = static_cast<uint64_t>(archive->end - archive->start);
    for (const char* name : {k_AttributesName, k_ListfileName, k_SignatureName}) {
        BlockEntry entry;
        // A special file's entry that lies outside the archive (a damaged
        // table) is no file of it: it never moves the tail.
        if (FindSpecial(archive, name, &entry) && RunInsideArchive(archive, entry) &&
            static_cast<uint64_t>(entry.offset) >= HeaderSizeForVersion(GetFormatVersion(archive)) &&
            static_cast<uint64_t>(entry.offset) < tail)
            tail = static_cast<uint64_t>(entry.offset);
    }
    return tail;
}

bool WriteCacheBackup(Archive* archive, uint64_t tailPosition) {
    if (!archive->m_hsfile || !(archive->flags & k_ArchiveWritePermission) || archive->writeBack ||
        archive->name.empty())
        return false;
    const uint32_t headerSize = BackupHeaderSize(GetFormatVersion(archive));
    const uint64_t end = static_cast<uint64_t>(archive->end - archive->start);
    if (tailPosition < headerSize || tailPosition > end || end - tailPosition > 0xFFFFFFFFull) {
        PushTableError("System_SFile::WriteCacheBackup", "the archive's tail cannot be backed up");
        return false;
    }
    const uint32_t tailLength = static_cast<uint32_t>(end - tailPosition);
    const CoreString path = archive->name + k_BackupSuffix;
    namespace Mode = Vestrane::File::Mode;
    Vestrane::File::StreamRecord* backup = nullptr;
    if (!Vestrane::File::Open(path.c_str(), Mode::read | Mode::write | Mode::create | Mode::truncate, &backup)) {
        PushTableError("System_SFile::WriteCacheBackup", "the backup cannot be created");
        return false;
    }
    const System_Kapta::CopyEndpoint from{archive->m_hsfile, nullptr};
    const System_Kapta::CopyEndpoint to{nullptr, backup};
    uint8_t record[k_BackupRecordSize] = {};
    Store64(record, static_cast<uint64_t>(archive->start));
    Store32(record + 8, headerSize);
    Store64(record + 16, static_cast<uint64_t>(archive->start) + tailPosition);
    Store32(record + 24, tailLength);
    uint32_t count = sizeof record;
    const int64_t covered = static_cast<int64_t>(k_BackupRecordSize + headerSize) + tailLength;
    uint32_t coveredCrc = 0;
    // The journal's opening record names what the backup holds (the CRC-32
    // of its record, header and tail, as they lie in it: the record, not
    // written yet, starts the sum) and the archive's file; the record goes
    // last: a backup cut short has none and is never used.
    const uint32_t recordCrc = static_cast<uint32_t>(crc32(0, record, k_BackupRecordSize));
    bool ok = System_Kapta::CopyRange(from, archive->start, to, k_BackupRecordSize, headerSize) &&
              System_Kapta::CopyRange(from, archive->start + static_cast<int64_t>(tailPosition), to,
                                      k_BackupRecordSize + headerSize, tailLength) &&
              BackupBytesCrc(backup, k_BackupRecordSize, static_cast<uint64_t>(covered) - k_BackupRecordSize,
                             recordCrc, &coveredCrc) &&
              OpenJournal(archive, backup, covered, coveredCrc, System_Kapta::HSFileGetSize(archive->m_hsfile)) &&
              Vestrane::File::WriteFromOffset(backup, record, 0, &count) && count == sizeof record &&
              Vestrane::File::Flush(backup);
    ok = Vestrane::File::Close(backup) && ok;
    // The signature is zeroed next: the backup's entry in its folder must be
    // on disk first.
    ok = ok && SyncFolderOf(path.c_str());
    if (!ok) {
        Vestrane::File::Delete(path.c_str());
        PushTableError("System_SFile::WriteCacheBackup", "the backup cannot be written");
    }
    if (!ok)
        archive->journalEnd = 0;
    return ok;
}

bool PrepareArchiveForWrite(Archive* archive) {
    if (!archive || !(archive->flags & k_ArchiveWritePermission))
        return false;
    if (!archive->m_hsfile || archive->writeBack)
        return true;
    ScopedLock hold(&archive->lock, true);
    if (archive->writeBack)
        return true;
    // The header writer cannot write version 2: refuse before anything is
    // written.
    const uint32_t version = GetFormatVersion(archive);
    if (version != 0 && version != 1 && version != 3) {
        PushTableError("System_SFile::PrepareArchiveForWrite", "this format version cannot be written back");
        return false;
    }
    // Write-back replaces every table: with tables that did not load it
    // would write an empty archive over the old one.
    if (!LoadTables(archive) || archive->tablesFailed || archive->newBlockTable || archive->hashTable.empty()) {
        PushTableError("System_SFile::PrepareArchiveForWrite", "the archive's tables did not load");
        return false;
    }
    const uint64_t tail = BackupTailPosition(archive);
    // A backup an earlier attempt wrote still describes the archive (nothing
    // was written since): writing it again could destroy the only copy of
    // a header already zeroed.
    if (!archive->keepBackup) {
        if (!WriteCacheBackup(archive, tail))
            return false;
        archive->keepBackup = true;
    }
    // The cursor past the header and every stored file; the runs between
    // them free, unless the tables on disk use them below the backup's tail.
    PrepareSpace(archive, HeaderSizeForVersion(version), tail);
    AcquireListfile(archive);
    for (const char* name : {k_AttributesName, k_SignatureName, k_ListfileName})
        if (LookupHashTable(archive, name, true) != k_NotFound)
            RemoveHashEntry(archive, name, k_NotFound);
    static const uint8_t k_Zero[4] = {};
    if (!System_Kapta::HSFileWrite(archive->m_hsfile, k_Zero, archive->start, 4) ||
        !System_Kapta::HSFileFlush(archive->m_hsfile)) {
        // The backup stays: a signature that did get zeroed is restored from
        // it by the next open.
        ReleaseListfile(archive);
        PushTableError("System_SFile::PrepareArchiveForWrite", "the signature cannot be cleared");
        return false;
    }
    archive->writeBack = &WriteArchiveChanges;
    return true;
}

// ---------------------------------------------------------------------------
// The classic hash table

bool InsertHashEntry(Archive* archive, const char* name, const BlockEntry& entry, uint32_t blockIndex) {
    if (archive->newHashTable || archive->newBlockTable)
        return false;
    // The table grows before its probe runs get long: at three quarters of
    // its slots taken (every block entry counts; removed ones hold a slot
    // until write-back). A growth refused (a name the listfile lacks) is not
    // tried again at the same size.
    const uint64_t slots = archive->hashTable.size();
    if (slots && (slots & (slots - 1)) == 0 && (archive->blockTable.size() + 1) * 4 > slots * 3 &&
        archive->hashGrowthRefusedAt != slots) {
        const uint64_t grown = slots <= 32768 ? 65536 : 2 * slots;
        if (grown > 0xFFFFF)
            Complain("SFileCreateFile: warning - hash table about to exceed 2^24 items!\n");
        if (grown > Limits::k_MaxTableEntries || !GrowHashTable(archive, static_cast<uint32_t>(grown)))
            archive->hashGrowthRefusedAt = slots;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        const uint32_t count = static_cast<uint32_t>(archive->hashTable.size());
        if (count && (count & (count - 1)) == 0) {
            const uint32_t start = HashName(name, 0) & (count - 1);
            for (uint32_t i = 0; i < count; ++i) {
                HashSlot& slot = archive->hashTable[(start + i) & (count - 1)];
                if (slot.blockIndex != k_SlotDeleted && slot.blockIndex != k_SlotEmpty)
                    continue;
                slot.checkA = HashName(name, 1);
                slot.checkB = HashName(name, 2);
                slot.locale = archive->locale;
                slot.platform = archive->platform;
                slot.reserved = 0;
                slot.blockIndex = blockIndex;
                archive->blockTable.push_back(entry);
                return true;
            }
        }
        if (attempt == 1)
            break;
        const uint64_t grown = count <= 32768 ? 65536 : 2ull * count;
        if (grown > 0xFFFFF)
            Complain("SFileCreateFile: warning - hash table about to exceed 2^24 items!\n");
        // No reader takes a table past the entry limit (and the allocator
        // would not give one far past it).
        if (grown > Limits::k_MaxTableEntries || !GrowHashTable(archive, static_cast<uint32_t>(grown)))
            break;
    }
    Complain("SFileCreateFile: unable to insert an entry into the hash table!\n");
    return false;
}

bool GrowHashTable(Archive* archive, uint32_t newHashTableEntries) {
    // No reader takes a table past the entry limit: write-back's resize is
    // held to it like an insertion's growth.
    if (archive->newHashTable || newHashTableEntries == 0 || (newHashTableEntries & (newHashTableEntries - 1)) ||
        newHashTableEntries > Limits::k_MaxTableEntries)
        return false;
    if (!AcquireListfile(archive)) {
        ReleaseListfile(archive);
        return false;
    }
    struct Known {
        uint32_t a, b;
        const char* name;
    };
    std::vector<Known, Vestrane::Memory::AllocSTL<Known>> known;
    SettleKnownNames(archive);
    known.reserve(archive->knownNames.size());
    for (const KnownName& k : archive->knownNames)
        if (k.name)
            known.push_back({HashName(k.name, 1), HashName(k.name, 2), k.name});
    std::sort(known.begin(), known.end(),
              [](const Known& x, const Known& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
    std::vector<HashSlot, Vestrane::Memory::AllocSTL<HashSlot>> grown(
        newHashTableEntries, HashSlot{k_SlotEmpty, k_SlotEmpty, 0xFFFF, 0xFF, 0xFF, k_SlotEmpty});
    bool ok = true;
    for (const HashSlot& slot : archive->hashTable) {
        if (slot.blockIndex >= k_SlotDeleted)
            continue;
        auto it = std::lower_bound(known.begin(), known.end(), slot, [](const Known& k, const HashSlot& s) {
            return k.a != s.checkA ? k.a < s.checkA : k.b < s.checkB;
        });
        if (it == known.end() || it->a != slot.checkA || it->b != slot.checkB) {
            Complain("*** Archive hash table contains an unknown item; cannot grow hash table!\n");
            ok = false;
            break;
        }
        const uint32_t start = HashName(it->name, 0) & (newHashTableEntries - 1);
        uint32_t i = 0;
        for (; i < newHashTableEntries; ++i) {
            HashSlot& target = grown[(start + i) & (newHashTableEntries - 1)];
            if (target.blockIndex >= k_SlotDeleted) {
                target = slot;
                break;
            }
        }
        if (i == newHashTableEntries) {
            Complain("*** New archive hash table is too small!\n");
            ok = false;
            break;
        }
    }
    if (ok) {
        archive->hashTable.swap(grown);
        Store32(archive->header + k_HdrHashCount, newHashTableEntries);
    }
    ReleaseListfile(archive);
    return ok;
}

bool RemoveHashEntry(Archive* archive, const char* name, uint32_t hashIndex) {
    if (archive->newHashTable)
        return false;
    if (hashIndex == k_NotFound)
        hashIndex = LookupLiveSlot(archive, name, true);
    if (hashIndex == k_NotFound || hashIndex >= archive->hashTable.size())
        return false;
    const uint32_t count = static_cast<uint32_t>(archive->hashTable.size());
    HashSlot& slot = archive->hashTable[hashIndex];
    const uint32_t blockIndex = slot.blockIndex;
    // A name with a creation in flight has two pairs: only this slot's goes.
    const bool replacing = archive->replacing.erase(blockIndex) != 0;
    if (replacing || NameHasOtherSlot(archive, name, hashIndex))
        RemoveKnownName(archive, name, blockIndex);
    else
        RemoveKnownName(archive, name);
    slot.blockIndex = archive->hashTable[(hashIndex + 1) % count].blockIndex == k_SlotEmpty ? k_SlotEmpty
                                                                                          : k_SlotDeleted;
    BlockEntry entry;
    if (GetBlockEntry(archive, blockIndex, &entry)) {
        const bool existed = (entry.flags & k_FileExists) != 0;
        entry.flags &= ~k_FileExists;
        StoreBlockEntry(archive, blockIndex, entry);
        if (existed)
            ReleaseRun(archive, entry.offset, entry.storedSize, false);
    }
    return true;
}

namespace {

// Entry `old`, at slot `at` (k_NotFound: its slot is gone), gives way to
// `by`: its slot, its name's pair and its run go; an open that found it just
// before opens `by`.
void Retire(Archive* archive, uint32_t at, uint32_t old, uint32_t by, const char* name) {
    const uint32_t count = static_cast<uint32_t>(archive->hashTable.size());
    if (at != k_NotFound)
        archive->hashTable[at].blockIndex =
            archive->hashTable[(at + 1) & (count - 1)].blockIndex == k_SlotEmpty ? k_SlotEmpty : k_SlotDeleted;
    archive->replacedBy[old] = by;
    RemoveKnownName(archive, name, old);
    BlockEntry entry;
    if (GetBlockEntry(archive, old, &entry) && (entry.flags & k_FileExists)) {
        entry.flags &= ~k_FileExists;
        StoreBlockEntry(archive, old, entry);
        ReleaseRun(archive, entry.offset, entry.storedSize, false);
    }
}

} // namespace

void RetireReplacedEntry(Archive* archive, uint32_t blockIndex, const char* name) {
    uint32_t recorded = k_NotFound;
    auto pending = archive->replacing.find(blockIndex);
    if (pending != archive->replacing.end()) {
        recorded = pending->second;
        archive->replacing.erase(pending);
    }
    // The new file's own slot: its locale and platform.
    const HashSlot* own = nullptr;
    NameProbe ownProbe(archive, name);
    for (uint32_t at = ownProbe.Next(); at != k_NotFound && !own; at = ownProbe.Next())
        if (archive->hashTable[at].blockIndex == blockIndex)
            own = &archive->hashTable[at];
    // Every other file of the name (and locale and platform) gives way: the
    // one it was created to replace, and one another replacement published
    // while this one was written. The one published last is the file.
    bool recordedGone = recorded == k_NotFound;
    NameProbe probe(archive, name);
    for (uint32_t at = probe.Next(); at != k_NotFound; at = probe.Next()) {
        const HashSlot& slot = archive->hashTable[at];
        const uint32_t index = slot.blockIndex;
        if (index == blockIndex)
            continue;
        const bool sameName = own && slot.locale == own->locale && slot.platform == own->platform;
        if (index != recorded && !sameName)
            continue;
        if (index == recorded)
            recordedGone = true;
        if (index < archive->blockTable.size() && (archive->blockTable[index].flags & k_FileExists))
            Retire(archive, at, index, blockIndex, name);
    }
    if (!recordedGone)
        Retire(archive, k_NotFound, recorded, blockIndex, name);
}

uint32_t ReplacementOf(const Archive* archive, uint32_t blockIndex) {
    for (size_t hops = 0; hops <= archive->replacedBy.size(); ++hops) {
        auto next = archive->replacedBy.find(blockIndex);
        if (next == archive->replacedBy.end() || (blockIndex < archive->blockTable.size() &&
                                                  (archive->blockTable[blockIndex].flags & k_FileExists)))
            break;
        blockIndex = next->second;
    }
    return blockIndex;
}


// ---------------------------------------------------------------------------
// Creating and removing files

namespace {

// Undoes a create's new entry: its slot, its block entry (the last one) and
// its reservation.
void UndoCreate(Archive* archive, const char* name, uint32_t blockIndex, uint64_t size) {
    for (HashSlot& slot : archive->hashTable)
        if (slot.blockIndex == blockIndex && slot.checkA == HashName(name, 1) && slot.checkB == HashName(name, 2)) {
            const size_t at = &slot - archive->hashTable.data();
            slot.blockIndex = archive->hashTable[(at + 1) % archive->hashTable.size()].blockIndex == k_SlotEmpty
                                  ? k_SlotEmpty
                                  : k_SlotDeleted;
            break;
        }
    if (!archive->blockTable.empty() && archive->blockTable.size() - 1 == blockIndex)
        archive->blockTable.pop_back();
    archive->replacing.erase(blockIndex);
    ReturnReservedSpace(archive, size, false);
}

// Another slot than `at` carries `name` (a file being created under it).
bool NameHasOtherSlot(const Archive* archive, const char* name, uint32_t at) {
    NameProbe probe(archive, name);
    for (uint32_t slot = probe.Next(); slot != k_NotFound; slot = probe.Next())
        if (slot != at)
            return true;
    return false;
}

bool HasLineEnd(const char* name) { return std::strpbrk(name, "\r\n") != nullptr; }

} // namespace

} // namespace System_SFile

using namespace System_SFile;

bool SFileCreateFile(HSARCHIVE handle, const char* name, uint64_t size, uint32_t flags, HSFILE* out) {
    if (!out)
        return false;
    *out = nullptr;
    if (!name || !*name || HasLineEnd(name) || std::strlen(name) + 1 >= k_ListfileBufferSize) {
        SFileSetLastError(87);
        return false;
    }
    const uint32_t stackFlags = flags & Kapta::KPT_STACK_FLAGS;
    if (flags & Kapta::KPT_CREATE_LOOSE) {
        Vestrane::Kapta::Settings* settings = Vestrane::Kapta::GetSettings();
        CoreString path(name);
        for (char& c : path)
            if (c == '\\')
                c = '/';
        // A relative name stays under the base folder.
        if (path[0] != '/' && (!settings->baseDirectoryKnown || !JoinUnderFolder(settings->baseDirectory, name, &path))) {
            SFileSetLastError(87);
            return false;
        }
        *out = CreateLoose(path, name, stackFlags);
        if (!*out)
            SFileSetLastError(1006);
        return *out != nullptr;
    }
    Archive* archive = handle ? GetArchivePtr(handle, true) : nullptr;
    ReleaseArchive release(archive, true);
    return archive && System_SFile::CreateArchiveFile(archive, name, size, flags, out);
}

namespace System_SFile {

bool CreateArchiveFile(Archive* archive, const char* name, uint64_t size, uint32_t flags, HSFILE* out) {
    *out = nullptr;
    if (!name || !*name || HasLineEnd(name) || std::strlen(name) + 1 >= k_ListfileBufferSize) {
        SFileSetLastError(87);
        return false;
    }
    const uint32_t stackFlags = flags & Kapta::KPT_STACK_FLAGS;
    const CoreString qualified = QualifiedName(archive, name);
    Archive* tables = archive;
    if (archive->parent) {
        tables = archive->parent;
        if (tables->parent)
            return false;
    }
    ScopedLock tablesLock(&tables->lock, tables != archive);
    if (!tables->m_hsfile) {
        // A folder-backed archive: a loose file in its folder.
        CoreString path;
        if (!JoinUnderFolder(tables->name.c_str(), qualified.c_str(), &path)) {
            SFileSetLastError(87);
            return false;
        }
        *out = CreateLoose(path, qualified.c_str(), stackFlags);
        if (!*out)
            SFileSetLastError(1006);
        return *out != nullptr;
    }
    uint32_t entryFlags = flags & ~Kapta::KPT_STACK_FLAGS;
    if (entryFlags & ~k_AllowedEntryFlags) {
        SFileSetLastError(87);
        return false;
    }
    if (!PrepareArchiveForWrite(tables)) {
        SFileSetLastError(1006);
        return false;
    }
    // A stored file being replaced stays as it is, readable, until its
    // replacement is published (RetireReplacedEntry); of several
    // replacements open at once, the one published last is the file.
    uint32_t replaced = k_NotFound;
    if (entryFlags & Kapta::KPT_ADD_REPLACE) {
        const uint32_t slot = LookupLiveSlot(tables, qualified.c_str(), true);
        if (slot != k_NotFound)
            replaced = tables->hashTable[slot].blockIndex;
        entryFlags &= ~Kapta::KPT_ADD_REPLACE;
    } else if (LookupHashTable(tables, qualified.c_str(), false) != k_NotFound) {
        return false;
    }
    if (!ReserveSpace(tables, size))
        return false;
    BlockEntry entry{};
    entry.offset = -1;
    entry.logicalSize = size;
    entry.flags = entryFlags;
    if ((entryFlags & Kapta::KPT_COMPRESSED_SCOMP) && !(entryFlags & Kapta::KPT_FILE_SINGLESECTOR))
        entry.flags |= k_SectorChecksums;
    if (tables->blockTable.size() >= 0xFFFFFFFEull) {
        ReturnReservedSpace(tables, size, false);
        return false;
    }
    const uint32_t blockIndex = static_cast<uint32_t>(tables->blockTable.size());
    if (!InsertHashEntry(tables, qualified.c_str(), entry, blockIndex)) {
        ReturnReservedSpace(tables, size, false);
        return false;
    }
    if (replaced != k_NotFound)
        tables->replacing[blockIndex] = replaced;
    BlockEntry stackEntry = entry;
    if (size == 0 || !(entry.flags & k_CompressionBits))
        stackEntry.flags &= ~Kapta::KPT_FILE_SINGLESECTOR;
    *out = System_Kapta::BuildWriteStack(tables, qualified.c_str(), &stackEntry, blockIndex, stackFlags);
    if (!*out) {
        UndoCreate(tables, qualified.c_str(), blockIndex, size);
        PushApiError(1006, "SFileCreateFile - %s", "SFILE_ERROR_FILE_INVALID");
        return false;
    }
    if (!tables->listfile.cache)
        tables->listfile.cache = new Listfile;
    const char* kept = tables->listfile.cache->AddName(qualified.c_str());
    if (kept)
        AddKnownName(tables, kept, blockIndex);
    return true;
}

int RemoveFile(HSARCHIVE handle, const char* path, uint32_t flags) {
    if ((!handle && !(flags & SFILE_FIND_NO_ARCHIVES)) || (flags & SFILE_FIND_LOOSE_NAME) || !path || !*path) {
        SFileSetLastError(87);
        return k_RemoveFailed;
    }
    HSARCHIVE foundHandle = nullptr;
    Archive* found = nullptr;
    uint32_t index = k_NotFound;
    CoreString loose;
    const int result = FindFile(handle, path, nullptr, flags, &foundHandle, &found, &index, &loose);
    int outcome = k_RemoveFailed;
    switch (result) {
    case k_FindInArchive: {
        Archive* tables = found->parent ? found->parent : found;
        ScopedLock hold(&tables->lock, true);
        const CoreString qualified = QualifiedName(found, path);
        if (PrepareArchiveForWrite(tables) && RemoveHashEntry(tables, qualified.c_str(), k_NotFound))
            outcome = k_RemovedFromArchive;
        else
            SFileSetLastError(104);
        break;
    }
    case k_FindLooseInFolder:
    case k_FindLoose:
        if (Vestrane::File::Delete(loose.c_str()))
            outcome = k_RemovedLooseFile;
        else
            SFileSetLastError(104);
        break;
    default:
        SFileSetLastError(2);
        break;
    }
    if (found)
        CloseArchive(found);
    return outcome;
}

// ---------------------------------------------------------------------------
// Compaction

void CompactBlockTable(Archive* archive) {
    const uint32_t count = static_cast<uint32_t>(archive->blockTable.size());
    std::vector<uint32_t, Vestrane::Memory::AllocSTL<uint32_t>> moved(count, k_NotFound);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (archive->blockTable[i].flags & k_FileExists) {
            moved[i] = kept;
            archive->blockTable[kept++] = archive->blockTable[i];
        }
    archive->blockTable.resize(kept);
    // A slot whose entry was dropped (never finished) is cleared: left, it
    // would point at another file or past the table.
    for (HashSlot& slot : archive->hashTable)
        if (slot.blockIndex < k_SlotDeleted)
            slot.blockIndex = slot.blockIndex < count && moved[slot.blockIndex] != k_NotFound ? moved[slot.blockIndex]
                                                                                              : k_SlotDeleted;
    // The indices keep their order, and so do the names.
    SettleKnownNames(archive);
    auto& names = archive->knownNames;
    for (auto it = names.begin(); it != names.end();) {
        if (it->blockIndex == k_NotFound) {
            ++it;
        } else if (it->blockIndex >= count || moved[it->blockIndex] == k_NotFound) {
            it = names.erase(it);
        } else {
            it->blockIndex = moved[it->blockIndex];
            ++it;
        }
    }
    archive->replacing.clear();
    archive->replacedBy.clear();
    Store32(archive->header + k_HdrBlockCount, kept);
}

} // namespace System_SFile
