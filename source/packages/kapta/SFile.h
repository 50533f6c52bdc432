#pragma once
// The SFile API: archives opened, created and closed, files found across the
// archive set (loose files on disk taking part), opened and read.
//
// Archive handles (HSARCHIVE) are resolved through the archive set, the map
// of open archives by display name ("%s#%s" with a path prefix) in the
// module state; its order is the search order. An archive lives while it
// has internal references: the opener's, one per open file, one per child.
// The last CloseArchive runs the archive's write-back and destroys it.
//
// Positions: `m_hsfile` reads and writes the archive file at file positions;
// block entry offsets and the table stream are relative to the archive's
// start.
//
// Calls fail by returning false, 0 or null; they set the library's last
// error (SFileGetLastError) and push an error entry (category 4) whose text
// begins with the failing operation's name.

#include <cstdint>

#include "KaptaStacks.h"
#include "SFileArchive.h"
#include "system/memory/CoreString.h"

using System_Kapta::HSFILE;

// Flags of SFileOpenArchive and SFileCreateArchive.
enum : uint32_t {
    // Files may be created and removed: the archive file is opened for
    // writing.
    SFILE_OPEN_WRITE = 0x10,
    // Read the packed tables (read-only archives of version 2 and later).
    SFILE_OPEN_PACKED_TABLES = 0x400,
    // SFileCreateArchive: replace an existing file instead of failing.
    SFILE_CREATE_REPLACE = 0x1,
    // What the archive's entries keep of every file written: its MD5, its
    // CRC-32, its time, its delta mark. An existing archive keeps what its
    // "(attributes)" holds as well.
    SFILE_OPEN_KEEP_MD5 = 0x40,
    SFILE_OPEN_KEEP_CRC32 = 0x80,
    SFILE_OPEN_KEEP_FILE_TIME = 0x100,
    SFILE_OPEN_KEEP_DELTA = 0x1000,
    // Files whose MD5 "(attributes)" holds are checked against it on their
    // first whole read, while the module's MD5-on-read setting is on.
    SFILE_OPEN_CHECK_MD5 = 0x200,
};

// Open flags of SFileOpenFileEx for a file of an archive (bits of the
// per-file stack; not the archive flags above, whose 0x200 is
// SFILE_OPEN_CHECK_MD5).
enum : uint32_t {
    // The file is opened for rewriting: its new content goes to a new run and
    // replaces the old one when it is finished.
    SFILE_OPEN_FILE_WRITE = System_Kapta::k_OpenWrite,
    // With SFILE_OPEN_FILE_WRITE: the new content is written over the old
    // one, inside the space the file has.
    SFILE_OPEN_FILE_IN_PLACE = System_Kapta::k_OpenInPlace,
};

// Lookup flags of SFileOpenFileEx and System_SFile::FindFile; the other bits
// go to the per-file stack.
enum : uint32_t {
    SFILE_FIND_LOOSE_PATH = 0x1,
    SFILE_FIND_LOOSE_NAME = 0x2,
    SFILE_FIND_NO_ARCHIVES = 0x8,
    SFILE_FIND_INTERNAL = 0x10,
    SFILE_FIND_AFTER_ARCHIVE = 0x1000,
};

// The library's last-error values.
enum : uint32_t {
    SFILE_ERROR_FILE_NOT_FOUND = 2,
    SFILE_ERROR_INVALID_HANDLE = 6,
    SFILE_ERROR_HANDLE_EOF = 38,
    SFILE_ERROR_INVALID_PARAMETER = 87,
    SFILE_ERROR_NO_HANDLE = 104,
    SFILE_ERROR_FILE_INVALID = 1006,
};

// The process-wide last error of the library (shared by every thread).
uint32_t SFileGetLastError();
void SFileSetLastError(uint32_t code);

// Opens the archive whose header lies at `start` in the file at `path`
// (read; write too with SFILE_OPEN_WRITE), never creating or emptying the
// file. A path naming a folder opens a folder-backed archive: its files are
// the folder's. A header whose write-back never finished is restored from
// its ".writeCacheBackup" first. Opening an archive that is open already
// (same path) gives the same handle when the write flag matches.
bool SFileOpenArchive(const char* path, int64_t start, uint32_t flags, HSARCHIVE* archive);
// A new archive file: a header of format `version` (0, 1 or 3) and empty
// tables, written at once; sector size 512 << sectorShift. Writable.
bool SFileCreateArchive(const char* path, uint32_t version, uint32_t sectorShift, uint32_t flags,
                        HSARCHIVE* archive);
// A child archive: `prefix` joined to every name looked up in it, the
// parent's tables and file. The child holds a reference on its parent.
bool SFileOpenChildArchive(HSARCHIVE parent, const char* prefix, HSARCHIVE* archive);
// Lowers the opener's count; the last reference writes back and destroys.
bool SFileCloseArchive(HSARCHIVE archive);
// The archive's display name.
bool SFileGetArchiveName(HSARCHIVE archive, char* buffer, uint32_t size);

// 0 failure, 1 opened in an archive, 2 opened as a loose file. `md5` may be
// null or all zeros (any entry matches).
int SFileOpenFileEx(HSARCHIVE archive, const char* name, const uint8_t* md5, uint32_t flags, HSFILE* file);
int SFileOpenFile(HSARCHIVE archive, const char* name, uint32_t flags, HSFILE* file);
// Reads at the file's position and advances it; a short read is true with
// last error 38.
bool SFileReadFile(HSFILE file, void* buffer, uint32_t length, uint32_t* bytesRead);
bool SFileSetFilePointer(HSFILE file, int64_t position);
int64_t SFileGetFileSize(HSFILE file);
bool SFileCloseFile(HSFILE file);

// Flags of SFileCreateFile.
namespace Kapta {
enum : uint32_t {
    KPT_ADD_REPLACE = 0x1,
    KPT_CREATE_LOOSE = 0x2,
    KPT_COMPRESSED_SCOMP = 0x200,
    KPT_FILE_METADATA_MASK = 0xF00000,
    KPT_FILE_SINGLESECTOR = 0x1000000,
    // Bits handed to the write stack (write, lock, raw).
    KPT_STACK_FLAGS = 0x424,
};
} // namespace Kapta

// Creates `name` of `size` bytes for writing: inside the archive (replacing
// an existing one with KPT_ADD_REPLACE), or with KPT_CREATE_LOOSE as a loose
// file under the base folder. The file's data is written through `*file`;
// closing it finishes the entry. A name with a line end, or too long for the
// listfile, is refused.
bool SFileCreateFile(HSARCHIVE archive, const char* name, uint64_t size, uint32_t flags, HSFILE* file);

namespace System_SFile {

// While clear the archive set cannot change and lookups take no lock.
void SetArchiveListMutable(bool mutableList);
bool ArchiveListMutable();

// The archive of a handle, with an internal reference when asked; null (last
// error 6) when the handle does not resolve.
Archive* GetArchivePtr(HSARCHIVE handle, bool takeReference);
// Drops one internal reference.
bool CloseArchive(Archive* archive);

// Holds a reference taken by GetArchivePtr (and the archive lock when asked)
// for a scope.
class ReleaseArchive {
public:
    ReleaseArchive(Archive* archive, bool lock) : m_archive(archive), m_locked(archive && lock) {
        if (m_locked)
            m_archive->lock.Enter();
    }
    ~ReleaseArchive() {
        if (m_locked)
            m_archive->lock.Leave();
        if (m_archive)
            CloseArchive(m_archive);
    }
    ReleaseArchive(const ReleaseArchive&) = delete;
    ReleaseArchive& operator=(const ReleaseArchive&) = delete;

private:
    Archive* m_archive;
    bool m_locked;
};

// Loads the archive's tables once; a failure leaves it empty.
bool LoadTables(Archive* archive);
// Empty tables: every later lookup finds nothing.
void MakeTablesEmpty(Archive* archive);

// Lookup results.
enum : int {
    k_FindNone = 0,
    k_FindInArchive = 1,
    k_FindLooseInFolder = 2,
    k_FindLoose = 3,
    k_FindRemoved = 4,
};

// Finds `path` in `archive` (null: the whole set). For results 1, 2 and 4
// `*foundArchive` holds a reference the caller drops with CloseArchive.
int FindFile(HSARCHIVE archive, const char* path, const uint8_t* md5, uint32_t flags, HSARCHIVE* foundHandle,
             Archive** foundArchive, uint32_t* blockIndex, Vestrane::CoreString* loosePath);
bool FindLooseFile(Vestrane::CoreString* fullPath, const char* path, uint32_t flags);
// Joins a relative name to a folder ('\' to '/'); false for a name with a
// ".." component or an absolute one.
bool JoinUnderFolder(const char* folder, const char* name, Vestrane::CoreString* out);

// Reads a whole file into `buffer` of `capacity` bytes and zeroes
// `extraBytes` after it; fails when they do not fit.
bool LoadWholeFile(HSARCHIVE archive, const char* name, void* buffer, uint32_t capacity, uint32_t* size,
                   uint32_t extraBytes, uint32_t flags);
bool MakeArchiveFileName(HSARCHIVE archive, char* buffer, uint32_t size);
Vestrane::CoreString DisplayName(const Archive* archive);

// Opens an archive over an open file (owned from then on, also on failure):
// the header at `start`, the record entered in the set. Memory stacks
// (fuzzing) and files both come this way.
bool OpenArchiveOnFile(HSFILE file, const char* name, int64_t start, uint32_t flags, HSARCHIVE* archive);
// Opens the block entry `index` of an archive by index, as SFileOpenFileEx
// opens a found name (tools, fuzzing); 0 or 1.
int OpenFileByIndex(HSARCHIVE archive, uint32_t index, uint32_t flags, HSFILE* file);

// The backup of an archive being modified: the archive file's name with
// this suffix.
constexpr const char k_BackupSuffix[] = ".writeCacheBackup";
constexpr uint32_t k_BackupRecordSize = 32;

} // namespace System_SFile
