// Opening, creating and closing archives; an archive whose write-back never
// finished is restored from its backup first (SFileRestore.h).

#include <cstring>

#include "KaptaModule.h"
#include "SFile.h"
#include "SFileArchives.h"
#include "SFileInternal.h"
#include "SFileLimits.h"
#include "SFileModify.h"
#include "SFileRestore.h"
#include "system/file/File.h"
#include "system/memory/Memory.h"

namespace System_SFile {

using Vestrane::CoreString;

namespace {

void FailOpen(uint32_t code, const char* path, const char* what) {
    PushApiError(code, "SFileOpenArchive - %s - %s", path, what);
}

// The table stream of an archive with a file: archive positions made file
// positions.
bool ArchiveRead(void* context, void* buffer, uint64_t position, uint32_t length) {
    const Archive* archive = static_cast<const Archive*>(context);
    const uint64_t at = static_cast<uint64_t>(archive->start) + position;
    if (at > 0x7FFFFFFFFFFFFFFFull || length > 0x7FFFFFFFu)
        return false;
    int32_t got = 0;
    return System_Kapta::HSFileRead(archive->m_hsfile, buffer, static_cast<int64_t>(at), static_cast<int32_t>(length),
                                    &got) &&
           static_cast<uint32_t>(got) == length;
}

bool ArchiveWrite(void* context, const void* buffer, uint64_t position, uint32_t length) {
    const Archive* archive = static_cast<const Archive*>(context);
    const uint64_t at = static_cast<uint64_t>(archive->start) + position;
    if (at > 0x7FFFFFFFFFFFFFFFull || length > 0x7FFFFFFFu)
        return false;
    return System_Kapta::HSFileWrite(archive->m_hsfile, buffer, static_cast<int64_t>(at),
                                     static_cast<int32_t>(length));
}

void AttachFile(Archive* archive, HSFILE file) {
    archive->m_hsfile = file;
    archive->stream = {&ArchiveRead, &ArchiveWrite, archive};
}

Archive* NewRecord(const char* path) {
    Archive* archive = new Archive();
    archive->name = path ? path : "";
    archive->references = 1;
    archive->externalReferences = 1;
    return archive;
}

bool ShareOpenArchive(Archive* open, int64_t start, bool writable, HSARCHIVE* out, const char* path) {
    const bool openWritable = (open->flags & k_ArchiveWritePermission) != 0;
    if (openWritable != writable || open->start != start) {
        FailOpen(87, path, "the archive is open already with other flags or at another position");
        return false;
    }
    __atomic_add_fetch(&open->references, 1, __ATOMIC_SEQ_CST);
    __atomic_add_fetch(&open->externalReferences, 1, __ATOMIC_SEQ_CST);
    *out = open->handle;
    return true;
}

} // namespace

bool OpenArchiveOnFile(HSFILE file, const char* name, int64_t start, uint32_t flags, HSARCHIVE* out) {
    *out = nullptr;
    const char* path = name ? name : "";
    if (!file)
        return false;
    const int64_t size = System_Kapta::HSFileGetSize(file);
    if (size < 0 || start < 0 || start >= size) {
        System_Kapta::FreeHSFILE(file);
        FailOpen(1006, path, "no archive header at the given position");
        return false;
    }
    Archive* archive = NewRecord(path);
    archive->start = start;
    archive->flags =
        flags & (k_ArchiveWritePermission | k_ArchivePackedTables | k_ArchiveAttributeMask | k_ArchiveCheckMD5Values);
    AttachFile(archive, file);
    uint8_t header[k_HeaderImageSize];
    const int64_t available = size - start;
    const uint32_t length = static_cast<uint32_t>(available < k_HeaderImageSize ? available : k_HeaderImageSize);
    int32_t got = 0;
    if (!System_Kapta::HSFileRead(file, header, start, static_cast<int32_t>(length), &got) ||
        static_cast<uint32_t>(got) != length ||
        !ParseArchiveHeader(archive, header, length, static_cast<uint64_t>(available))) {
        FailOpen(1006, path, "not a usable archive (see the header error)");
        System_Kapta::FreeHSFILE(archive->m_hsfile);
        delete archive;
        return false;
    }
    Vestrane::Lock::ScopedLock lock(Vestrane::Kapta::GetArchiveListLock(), true);
    if (FindOpenArchive(DisplayName(archive))) {
        FailOpen(87, path, "the archive is open already");
        System_Kapta::FreeHSFILE(archive->m_hsfile);
        delete archive;
        return false;
    }
    *out = EnterArchiveSet(archive);
    return true;
}

} // namespace System_SFile

using namespace System_SFile;

bool SFileOpenArchive(const char* path, int64_t start, uint32_t flags, HSARCHIVE* out) {
    if (!out)
        return false;
    *out = nullptr;
    if (!path || !*path || start < 0) {
        PushApiError(87, "SFileOpenArchive - %s - %s", path, "no path, or a negative position");
        return false;
    }
    const bool writable = (flags & SFILE_OPEN_WRITE) != 0;
    Vestrane::Lock::ScopedLock lock(Vestrane::Kapta::GetArchiveListLock(), true);
    if (Archive* open = FindOpenArchive(Vestrane::CoreString(path)))
        return ShareOpenArchive(open, start, writable, out, path);
    if (Vestrane::File::IsDirectory(path)) {
        // A folder-backed archive: its files are the folder's own.
        Archive* archive = NewRecord(path);
        archive->flags = writable ? static_cast<uint32_t>(k_ArchiveWritePermission) : 0u;
        MakeTablesEmpty(archive);
        *out = EnterArchiveSet(archive);
        return true;
    }
    if (Vestrane::File::Exists(path) != Vestrane::File::Kind::file) {
        PushApiError(2, "SFileOpenArchive - %s - %s", path, "no such file");
        return false;
    }
    if (!RestoreFromBackup(path, start, writable))
        return false;
    HSFILE file = System_Kapta::OpenArchiveFileHandle(path, writable);
    if (!file) {
        PushApiError(104, "SFileOpenArchive - %s - %s", path, "the file cannot be opened");
        return false;
    }
    return OpenArchiveOnFile(file, path, start, flags, out);
}

bool SFileCreateArchive(const char* path, uint32_t version, uint32_t sectorShift, uint32_t flags, HSARCHIVE* out) {
    if (!out)
        return false;
    *out = nullptr;
    if (!path || !*path || (version != 0 && version != 1 && version != 3) || sectorShift > Limits::k_MaxSectorShift) {
        PushApiError(87, "SFileCreateArchive - %s - %s", path, "no path, or a format that cannot be written");
        return false;
    }
    Vestrane::Lock::ScopedLock lock(Vestrane::Kapta::GetArchiveListLock(), true);
    if (FindOpenArchive(Vestrane::CoreString(path))) {
        PushApiError(87, "SFileCreateArchive - %s - %s", path, "the archive is open");
        return false;
    }
    HSFILE file = System_Kapta::OpenPlainFileHandle(path, (flags & SFILE_CREATE_REPLACE) ? 1u : 0u);
    if (!file) {
        PushApiError(104, "SFileCreateArchive - %s - %s", path, "the file cannot be created");
        return false;
    }
    Archive* archive = NewRecord(path);
    archive->flags = k_ArchiveWritePermission | (flags & (k_ArchivePackedTables | k_ArchiveAttributeMask));
    AttachFile(archive, file);
    Store16(archive->header + k_HdrVersion, static_cast<uint16_t>(version));
    archive->sectorSize = 512u << sectorShift;
    archive->hashTable.assign(HashTableSizeForFiles(0u), HashSlot{k_SlotEmpty, k_SlotEmpty, 0xFFFF, 0xFF, 0xFF, k_SlotEmpty});
    archive->writeCursor = HeaderSizeForVersion(version);
    archive->end = archive->start + archive->writeCursor;
    Store64(archive->header + k_HdrArchiveSize64, archive->writeCursor);
    bool high = false;
    // Written at once: the file is an empty archive from the start.
    const bool ok = WriteHashTable(archive) && WriteBlockTable(archive, &high, true) && WriteArchiveHeader(archive) &&
                    System_Kapta::HSFileFlush(file);
    if (!ok) {
        System_Kapta::FreeHSFILE(archive->m_hsfile);
        delete archive;
        Vestrane::File::Delete(path);
        PushApiError(104, "SFileCreateArchive - %s - %s", path, "the empty archive cannot be written");
        return false;
    }
    archive->tablesLoaded = true;
    *out = EnterArchiveSet(archive);
    return true;
}

bool SFileOpenChildArchive(HSARCHIVE parentHandle, const char* prefix, HSARCHIVE* out) {
    if (!out)
        return false;
    *out = nullptr;
    // The child's reference on its parent.
    Archive* parent = GetArchivePtr(parentHandle, true);
    if (!parent)
        return false;
    if (parent->parent || !prefix || !*prefix) {
        CloseArchive(parent);
        PushApiError(87, "SFileOpenChildArchive - %s - %s", parent->name.c_str(), "a child needs a prefix and a parent of its own");
        return false;
    }
    Archive* child = NewRecord(parent->name.c_str());
    child->pathPrefix = prefix;
    child->parent = parent;
    std::memcpy(child->header, parent->header, sizeof child->header);
    child->start = parent->start;
    child->end = parent->end;
    child->flags = parent->flags;
    child->sectorSize = parent->sectorSize;
    if (parent->m_hsfile) {
        HSFILE shared = System_Kapta::WrapHandle(parent->m_hsfile->handle);
        System_Kapta::Acquire(parent->m_hsfile->handle);
        AttachFile(child, shared);
    }
    Vestrane::Lock::ScopedLock lock(Vestrane::Kapta::GetArchiveListLock(), true);
    if (FindOpenArchive(DisplayName(child))) {
        PushApiError(87, "SFileOpenChildArchive - %s - %s", parent->name.c_str(), "the child is open already");
        child->parent = nullptr;
        System_Kapta::FreeHSFILE(child->m_hsfile);
        delete child;
        CloseArchive(parent);
        return false;
    }
    *out = EnterArchiveSet(child);
    return true;
}

bool SFileCloseArchive(HSARCHIVE handle) {
    Archive* archive = GetArchivePtr(handle, false);
    if (!archive)
        return false;
    int32_t external = __atomic_load_n(&archive->externalReferences, __ATOMIC_SEQ_CST);
    do {
        if (external <= 0) {
            PushApiError(87, "SFileCloseArchive - %s - %s", archive->name.c_str(), "the archive is closed already");
            return false;
        }
    } while (!__atomic_compare_exchange_n(&archive->externalReferences, &external, external - 1, false,
                                          __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
    return CloseArchive(archive);
}

bool SFileGetArchiveName(HSARCHIVE archive, char* buffer, uint32_t size) {
    return MakeArchiveFileName(archive, buffer, size);
}
