// Finding files across the archive set and on disk, opening and reading
// them.

#include <cstdio>
#include <cstring>
#include <set>

#include "KaptaHandlers.h"
#include "KaptaModule.h"
#include "SFile.h"
#include "SFileArchives.h"
#include "SFileInternal.h"
#include "SFileListfile.h"
#include "SFileModify.h"
#include "SFileOverwrites.h"
#include "SFilePackedTables.h"
#include "SFileRepair.h"
#include "SFileSpace.h"
#include "system/debug/Assert.h"
#include "system/debug/ErrorStack.h"
#include "system/file/File.h"
#include "system/thread/ThreadLocalStorage.h"

namespace System_SFile {

using Vestrane::CoreString;

namespace {

// SFileReadFile moves at most this much per layer call.
constexpr uint32_t k_MaxReadChunk = 1u << 30;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

const char* LastComponent(const char* path) {
    const char* last = path;
    for (const char* p = path; *p; ++p)
        if (IsSeparator(*p))
            last = p + 1;
    return last;
}

bool IsFile(const CoreString& path) { return Vestrane::File::Exists(path.c_str()) == Vestrane::File::Kind::file; }

// The name looked up in an archive: its prefix, a separator, the name.
CoreString Qualify(const Archive* archive, const char* path) {
    if (archive->pathPrefix.empty())
        return CoreString(path);
    CoreString qualified = archive->pathPrefix;
    if (!IsSeparator(qualified.back()))
        qualified += '\\';
    qualified += path;
    return qualified;
}

bool IsZeroMD5(const uint8_t* md5) {
    if (!md5)
        return true;
    for (int i = 0; i < 16; ++i)
        if (md5[i])
            return false;
    return true;
}

// --- The thread's read-retry byte --------------------------------------------

Vestrane::TLSSlot s_readRetrySlot;

void* MakeRetryByte(void*) {
    uint8_t* value = static_cast<uint8_t*>(Vestrane::Memory::Allocate(1, Vestrane::Memory::k_ZeroFill));
    return value;
}

void FreeRetryByte(void* value) { Vestrane::Memory::Free(value); }

uint8_t* ReadRetryByte() {
    return static_cast<uint8_t*>(
        Vestrane::ThreadLocalStorage::GetOrCreate(s_readRetrySlot, &MakeRetryByte, nullptr, &FreeRetryByte));
}

// Which block entry of an archive a name answers, or k_NotFound.
uint32_t LookUp(const Archive* tables, const CoreString& qualified, uint64_t unprefixedHash, bool prefixed) {
    if (tables->newHashTable && tables->newBlockTable)
        return tables->newHashTable->Find(prefixed ? HashNameNew(qualified.c_str()) : unprefixedHash,
                                          *tables->newBlockTable);
    if (tables->hashTable.empty())
        return k_NotFound;
    // While a file of the name is being created (a replacement not yet
    // published), the live one answers.
    const uint32_t slot = LookupLiveSlot(tables, qualified.c_str(), true);
    if (slot == k_NotFound)
        return k_NotFound;
    const uint32_t index = tables->hashTable[slot].blockIndex;
    return index >= k_SlotDeleted ? k_NotFound : index;
}

int SearchArchive(Archive* archive, const char* path, uint64_t hash, const uint8_t* md5, uint32_t flags,
                  uint32_t* blockIndex, CoreString* loosePath) {
    if (!(flags & SFILE_FIND_INTERNAL) &&
        (__atomic_load_n(&archive->externalReferences, __ATOMIC_SEQ_CST) <= 0 || archive->hideCounter > 0))
        return k_FindNone;
    const CoreString qualified = Qualify(archive, path);
    const bool prefixed = !archive->pathPrefix.empty();
    if (!archive->m_hsfile) {
        // A folder-backed archive answers with its folder's files.
        CoreString full;
        if (JoinUnderFolder(archive->name.c_str(), qualified.c_str(), &full) && IsFile(full)) {
            if (loosePath)
                *loosePath = full;
            return k_FindLooseInFolder;
        }
        return k_FindNone;
    }
    if (prefixed && (flags & SFILE_FIND_LOOSE_PATH) && FindLooseFile(loosePath, qualified.c_str(), SFILE_FIND_LOOSE_PATH))
        return k_FindLoose;
    Archive* tables = archive->parent ? archive->parent : archive;
    if (!LoadTables(archive))
        return k_FindNone;
    Vestrane::Lock::ScopedLock lock(&tables->lock, true);
    const uint32_t index = LookUp(tables, qualified, hash, prefixed);
    BlockEntry entry{};
    if (index == k_NotFound || !GetBlockEntry(tables, index, &entry))
        return k_FindNone;
    if (!IsZeroMD5(md5) && std::memcmp(md5, entry.md5, 16) != 0)
        return k_FindNone;
    if (!(entry.flags & k_FileExists))
        return k_FindNone;
    *blockIndex = index;
    return (entry.flags & k_FileRemoved) ? k_FindRemoved : k_FindInArchive;
}

// Opens block entry `index` of `tables` for a name found in `found`; 0 and
// `*code` on failure.
// `md5`: the content the lookup asked for (null or all zeros: any). Without
// one, an entry replaced since the lookup opens its replacement; with one,
// the entry must still hold that content when it is read for the open (a
// rewrite may have published another in the meantime).
int OpenEntry(Archive* tables, Archive* found, const char* name, uint32_t index, uint32_t flags, HSFILE* out,
              uint32_t* code, const uint8_t* md5 = nullptr) {
    BlockEntry entry{};
    bool have;
    uint64_t overwrites = 0;
    const bool rewrite = (flags & System_Kapta::k_OpenWrite) && (tables->flags & k_ArchiveWritePermission);
    bool listed = false;
    {
        // The run is held from the moment its entry is read: a rewrite
        // finishing meanwhile cannot give it to another file.
        Vestrane::Lock::ScopedLock lock(&tables->lock, true);
        if (IsZeroMD5(md5))
            index = ReplacementOf(tables, index);
        have = GetBlockEntry(tables, index, &entry);
        if (have && !IsZeroMD5(md5) && std::memcmp(md5, entry.md5, 16) != 0) {
            *code = 2;
            return 0;
        }
        // One handle at a time rewrites a file: two would write over each
        // other's bytes (in place) or publish over each other's runs.
        if (have && rewrite) {
            if (!tables->rewriting.insert(index).second) {
                PushApiError(1006, "SFileOpenFileEx - %s - %s", name, "the file is being written by another handle");
                *code = 1006;
                return 0;
            }
            listed = true;
        }
        if (have)
            PinRun(tables, entry.offset);
        // With the entry: an in-place overwrite under way now, or begun
        // after, is one this handle learns of.
        overwrites = OverwriteCount(tables);
    }
    struct Unpin {
        Archive* tables;
        int64_t offset;
        bool armed;
        uint32_t listedIndex;
        ~Unpin() {
            if (armed)
                UnpinRun(tables, offset);
            if (listedIndex != k_NotFound) {
                Vestrane::Lock::ScopedLock lock(&tables->lock, true);
                tables->rewriting.erase(listedIndex);
            }
        }
    } unpin{tables, entry.offset, have, listed ? index : k_NotFound};
    const uint64_t archiveSize = ArchiveExtent(tables);
    const bool transformed = (entry.flags & k_FileTransformMask) != 0;
    // An entry needs the file bit and either a transform or equal sizes; a
    // cipher without a sector format would be served as cipher text; and
    // its bytes must lie inside the archive.
    if (!have || !(entry.flags & k_FileExists) || (!transformed && entry.storedSize != entry.logicalSize) ||
        ((entry.flags & k_FileCipherMask) && !(entry.flags & k_FileSectorMask)) || entry.offset < 0 ||
        entry.storedSize > archiveSize || static_cast<uint64_t>(entry.offset) > archiveSize - entry.storedSize) {
        *code = 1006;
        return 0;
    }
    const bool sectored = (entry.flags & k_FileSectorMask) && !(flags & System_Kapta::k_OpenRaw);
    uint64_t tableBytes = 0;
    if (!System_Kapta::SectorTableSize(tables, entry, sectored, flags, &tableBytes, "SFileOpenFileEx")) {
        *code = 1006;
        return 0;
    }
    *out = System_Kapta::BuildReadStack(tables, found, name, &entry, index, flags);
    if (!*out) {
        *code = 104;
        return 0;
    }
    // The handle gives the run back when it closes.
    System_Kapta::FileHandle* handle = (*out)->handle;
    if (handle->archivePtr == tables && !handle->runPinned) {
        handle->runPinned = true;
        handle->pinnedRun = entry.offset;
        unpin.armed = false;
    }
    if (listed && handle->archivePtr == tables) {
        handle->rewriteListed = true;
        unpin.listedIndex = k_NotFound;
    }
    if (!(flags & System_Kapta::k_OpenWrite)) {
        handle->watchesOverwrites = true;
        handle->overwriteCount = overwrites;
    }
    return 1;
}

} // namespace

bool JoinUnderFolder(const char* folder, const char* name, CoreString* out) {
    if (!folder || !name || !*name)
        return false;
    CoreString relative(name);
    for (char& c : relative)
        if (c == '\\')
            c = '/';
    if (relative[0] == '/')
        return false;
    // No component may climb out of the folder.
    size_t begin = 0;
    while (begin <= relative.size()) {
        size_t end = relative.find('/', begin);
        if (end == CoreString::npos)
            end = relative.size();
        if (relative.compare(begin, end - begin, "..") == 0)
            return false;
        begin = end + 1;
    }
    CoreString joined(folder);
    for (char& c : joined)
        if (c == '\\')
            c = '/';
    if (!joined.empty() && joined.back() != '/')
        joined += '/';
    joined += relative;
    *out = joined;
    return true;
}

bool FindLooseFile(CoreString* fullPath, const char* path, uint32_t flags) {
    if (!path || !*path || !(flags & (SFILE_FIND_LOOSE_PATH | SFILE_FIND_LOOSE_NAME)))
        return false;
    Vestrane::Kapta::Settings* settings = Vestrane::Kapta::GetSettings();
    Vestrane::Lock::ScopedLock lock(Vestrane::Kapta::GetLooseFileLock(), true);
    CoreString candidate;
    if ((flags & SFILE_FIND_LOOSE_NAME) && settings->baseDirectoryKnown &&
        JoinUnderFolder(settings->baseDirectory, LastComponent(path), &candidate) && IsFile(candidate)) {
        if (fullPath)
            *fullPath = candidate;
        return true;
    }
    if (flags & SFILE_FIND_LOOSE_PATH) {
        CoreString own(path);
        for (char& c : own)
            if (c == '\\')
                c = '/';
        // An absolute path is the caller's own choice; a relative one stays
        // under the base folder.
        bool found;
        if (own[0] == '/') {
            candidate = own;
            found = IsFile(candidate);
        } else {
            found = settings->baseDirectoryKnown &&
                    JoinUnderFolder(settings->baseDirectory, own.c_str(), &candidate) && IsFile(candidate);
        }
        if (found) {
            if (fullPath)
                *fullPath = candidate;
            return true;
        }
    }
    return false;
}

int FindFile(HSARCHIVE handle, const char* path, const uint8_t* md5, uint32_t flags, HSARCHIVE* foundHandle,
             Archive** foundArchive, uint32_t* blockIndex, CoreString* loosePath) {
    if (foundHandle)
        *foundHandle = nullptr;
    if (foundArchive)
        *foundArchive = nullptr;
    if (blockIndex)
        *blockIndex = k_NotFound;
    if (!path || !*path)
        return k_FindNone;
    Archive* given = nullptr;
    if (handle) {
        given = GetArchivePtr(handle, true);
        if (!given)
            return k_FindNone;
    }
    ReleaseArchive release(given, false);
    if ((flags & (SFILE_FIND_LOOSE_PATH | SFILE_FIND_LOOSE_NAME)) && FindLooseFile(loosePath, path, flags))
        return k_FindLoose;
    if (flags & SFILE_FIND_NO_ARCHIVES)
        return k_FindNone;
    const uint64_t hash = HashNameNew(path);
    uint32_t index = k_NotFound;
    auto answer = [&](Archive* archive, int result) {
        if (result == k_FindInArchive || result == k_FindLooseInFolder || result == k_FindRemoved) {
            __atomic_add_fetch(&archive->references, 1, __ATOMIC_SEQ_CST);
            if (foundArchive)
                *foundArchive = archive;
            else
                CloseArchive(archive);
            if (foundHandle)
                *foundHandle = archive->handle;
            if (blockIndex && result != k_FindLooseInFolder)
                *blockIndex = index;
        }
        return result;
    };
    if (given && !(flags & SFILE_FIND_AFTER_ARCHIVE))
        return answer(given, SearchArchive(given, path, hash, md5, flags, &index, loosePath));
    Vestrane::Lock::ScopedLock lock(Vestrane::Kapta::GetArchiveListLock(), ArchiveListMutable());
    const Vestrane::Kapta::ArchiveMap* map = Vestrane::Kapta::GetArchiveMap();
    auto it = map->begin();
    if (given) {
        while (it != map->end() && it->second != given)
            ++it;
        if (it != map->end())
            ++it;
    }
    for (; it != map->end(); ++it) {
        const int result = SearchArchive(it->second, path, hash, md5, flags, &index, loosePath);
        if (result != k_FindNone)
            return answer(it->second, result);
    }
    return k_FindNone;
}

bool ReadListfileNames(Archive* archive, std::vector<CoreString>* names) {
    names->clear();
    const uint32_t slot = LookupHashTable(archive, "(listfile)", true);
    if (slot == k_NotFound)
        return true;
    const uint32_t index = archive->hashTable[slot].blockIndex;
    BlockEntry entry{};
    if (!GetBlockEntry(archive, index, &entry) || entry.logicalSize > ListfileBound(archive))
        return false;
    HSFILE file = nullptr;
    uint32_t code = 0;
    if (!OpenEntry(archive, archive, "(listfile)", index, 0, &file, &code))
        return false;
    // Read while the tables load, under the archive's lock: no purge.
    Vestrane::Kapta::PurgeBlockedScope noPurge;
    CoreString text(static_cast<size_t>(entry.logicalSize), '\0');
    int32_t got = 0;
    const bool ok = System_Kapta::HSFileRead(file, &text[0], 0, static_cast<int32_t>(entry.logicalSize), &got) &&
                    static_cast<uint64_t>(got) == entry.logicalSize;
    System_Kapta::FreeHSFILE(file);
    if (!ok)
        return false;
    ForEachListedName(text.data(), text.size(), [&](size_t start, size_t length) {
        if (length > 0)
            names->emplace_back(text, start, length);
    });
    return true;
}

bool ListfileCoversHashTable(const Archive* archive, const std::vector<CoreString>& names) {
    std::set<uint32_t> covered;
    auto cover = [&](const char* name) {
        const uint32_t slot = LookupHashTable(archive, name, true);
        if (slot != k_NotFound)
            covered.insert(slot);
    };
    for (const CoreString& name : names)
        cover(name.c_str());
    cover("(listfile)");
    cover("(attributes)");
    cover("(signature)");
    size_t used = 0;
    for (const HashSlot& slot : archive->hashTable)
        if (slot.blockIndex < k_SlotDeleted)
            ++used;
    return covered.size() == used;
}

int OpenFileByIndex(HSARCHIVE handle, uint32_t index, uint32_t flags, HSFILE* out) {
    *out = nullptr;
    Archive* archive = GetArchivePtr(handle, true);
    if (!archive)
        return 0;
    ReleaseArchive release(archive, false);
    Archive* tables = archive->parent ? archive->parent : archive;
    if (!LoadTables(archive))
        return 0;
    char name[32];
    std::snprintf(name, sizeof name, "File%08u.xxx", index);
    uint32_t code = 0;
    if (!OpenEntry(tables, archive, name, index, flags, out, &code)) {
        SFileSetLastError(code);
        return 0;
    }
    return 1;
}

bool LoadWholeFile(HSARCHIVE archive, const char* name, void* buffer, uint32_t capacity, uint32_t* size,
                   uint32_t extraBytes, uint32_t flags) {
    if (size)
        *size = 0;
    HSFILE file = nullptr;
    if (!SFileOpenFileEx(archive, name, nullptr, flags, &file))
        return false;
    const int64_t fileSize = SFileGetFileSize(file);
    bool ok = fileSize >= 0 && fileSize <= 0xEFFFFFFFll;
    if (!ok)
        PushApiError(87, "System_SFile::LoadWholeFile - %s - %s", name, "fileSize <= 0xEFFFFFFF");
    else if (static_cast<uint64_t>(fileSize) + extraBytes > capacity || (!buffer && fileSize + extraBytes > 0)) {
        PushApiError(87, "System_SFile::LoadWholeFile - %s - %s", name, "the file does not fit the buffer");
        ok = false;
    }
    uint32_t got = 0;
    if (ok)
        ok = SFileReadFile(file, buffer, static_cast<uint32_t>(fileSize), &got) && got == fileSize;
    if (ok) {
        std::memset(static_cast<uint8_t*>(buffer) + fileSize, 0, extraBytes);
        if (size)
            *size = static_cast<uint32_t>(fileSize);
    }
    SFileCloseFile(file);
    return ok;
}

} // namespace System_SFile

using namespace System_SFile;

int SFileOpenFileEx(HSARCHIVE handle, const char* name, const uint8_t* md5, uint32_t flags, HSFILE* out) {
    VESTRANE_ASSERT_AT(out != nullptr, "filehandle", "", __FILE__, __LINE__);
    *out = nullptr;
    // Names may come from outside (a listfile): an empty one is a plain
    // failure.
    if (!name || !*name) {
        PushApiError(87, "SFileOpenFileEx - %s", "");
        return 0;
    }
    HSARCHIVE foundHandle = nullptr;
    Archive* found = nullptr;
    uint32_t index = k_NotFound;
    CoreString loosePath;
    const int result = FindFile(handle, name, md5, flags, &foundHandle, &found, &index, &loosePath);
    uint32_t code = 0;
    int opened = 0;
    switch (result) {
    case k_FindInArchive: {
        Archive* tables = found->parent ? found->parent : found;
        opened = OpenEntry(tables, found, name, index, flags, out, &code, md5);
        break;
    }
    case k_FindLooseInFolder:
    case k_FindLoose:
        *out = System_Kapta::OpenLooseFileHandle(name, loosePath.c_str(), flags);
        opened = *out ? 2 : 0;
        code = *out ? 0 : 104;
        break;
    default:
        code = 2;
        break;
    }
    if (found && !CloseArchive(found) && opened) {
        System_Kapta::FreeHSFILE(*out);
        *out = nullptr;
        opened = 0;
        code = 104;
    }
    if (!opened) {
        PushApiError(code, "SFileOpenFileEx - %s", name);
        return 0;
    }
    return opened;
}

int SFileOpenFile(HSARCHIVE archive, const char* name, uint32_t flags, HSFILE* file) {
    return SFileOpenFileEx(archive, name, nullptr, flags, file);
}

bool SFileReadFile(HSFILE file, void* buffer, uint32_t length, uint32_t* bytesRead) {
    if (bytesRead)
        *bytesRead = 0;
    if (!file || !file->handle || (!buffer && length)) {
        SFileSetLastError(87);
        return false;
    }
    System_Kapta::FileHandle* handle = file->handle;
    const int64_t start = handle->position;
    uint64_t done = 0;
    bool ok = true;
    // A file rewritten under its handle (in place, or its space given to
    // another file) fails cleanly: before the read, and after it when the
    // bytes were written over while it ran. Nothing is repaired: the bytes
    // there are another file's, not a damaged copy of this one.
    bool rewritten = RunWrittenOver(handle);
    handle = nullptr;  // repair may give the holder another handle
    while (ok && !rewritten && done < length) {
        const uint32_t chunk = static_cast<uint32_t>(length - done < k_MaxReadChunk ? length - done : k_MaxReadChunk);
        int32_t got = 0;
        void* at = static_cast<uint8_t*>(buffer) + done;
        ok = System_Kapta::HSFileRead(file, at, start + static_cast<int64_t>(done), static_cast<int32_t>(chunk), &got);
        // Repair may change what the holder holds: the handle is looked up
        // again after it.
        rewritten = !ok && RunWrittenOver(file->handle);
        if (rewritten)
            break;
        const bool recovered = !ok && Vestrane::Kapta::RecoverReadFailure(file);
        if (recovered)
            ok = System_Kapta::HSFileRead(file, at, start + static_cast<int64_t>(done), static_cast<int32_t>(chunk),
                                          &got);
        else if (!ok && !Vestrane::Kapta::GetSettings()->noSecondRead) {
            // One more try, marked for the layers that repair.
            uint8_t* retry = ReadRetryByte();
            *retry = 1;
            ok = System_Kapta::HSFileRead(file, at, start + static_cast<int64_t>(done), static_cast<int32_t>(chunk),
                                          &got);
            *retry = 0;
        }
        if (ok)
            done += static_cast<uint32_t>(got);
        if (ok && static_cast<uint32_t>(got) < chunk)
            break;
    }
    handle = file->handle;
    rewritten = rewritten || RunWrittenOver(handle);
    if (rewritten) {
        PushApiError(1006, "SFileReadFile - %s - %s", handle->name ? handle->name : "",
                     "the file was rewritten since it was opened");
        return false;
    }
    if (!ok) {
        char text[768];
        const char* fileName = handle->name ? handle->name : "";
        if (handle->archivePtr) {
            const CoreString archiveName = DisplayName(handle->foundIn ? handle->foundIn : handle->archivePtr);
            std::snprintf(text, sizeof text, "SFileReadFile - %s - %s", fileName, archiveName.c_str());
        } else {
            std::snprintf(text, sizeof text, "SFileReadFile - %.259s", fileName);
        }
        Vestrane::Debug::PushError(0, text, 4);
        return false;
    }
    handle->position = start + static_cast<int64_t>(done);
    if (bytesRead)
        *bytesRead = static_cast<uint32_t>(done);
    if (done < length)
        SFileSetLastError(38);
    return true;
}

bool SFileSetFilePointer(HSFILE file, int64_t position) {
    if (!file || !file->handle || position < 0)
        return false;
    file->handle->position = position;
    return true;
}

int64_t SFileGetFileSize(HSFILE file) { return System_Kapta::HSFileGetSize(file); }

// The last reference's Close finishes a written file and, when the file held
// its archive's last reference, writes the archive back: a failure of either
// is the caller's to learn.
bool SFileCloseFile(HSFILE file) { return System_Kapta::CloseHSFILE(file); }
