#pragma once
// Changing an archive: preparing it for writing (its tables loaded, a backup
// of its header and tail written beside it, its signature zeroed), creating
// and removing files, keeping the classic hash table, and writing every
// change back when the last reference goes.
//
// Crash safety. Preparation writes and flushes the backup before the
// signature is zeroed, and flushes the zeroed signature before any file data
// goes in. While prepared, no byte that the tables on disk use below the
// backup's tail is overwritten by new runs or tables (SFileSpace.h: such runs
// stay kept until write-back; free runs and the tail may take new data); an
// in-place rewrite, the one writer of such bytes, first appends the bytes it
// will overwrite to the backup's journal and syncs it (SFileJournal.h).
// Write-back writes the special files and the tables, flushes the archive,
// and only then writes the header, flushes again and deletes the backup. An archive whose write-back failed
// or never ran keeps its zero signature and its backup: the next open puts
// the journal's bytes back, then the tail and the header, and so restores the
// archive as it was before preparation.
//
// Locks: every call here runs under the archive's lock (SFileCreateFile and
// RemoveFile take it; write-back runs inside the last CloseArchive, which
// holds it).

#include <cstdint>

#include "KaptaStacks.h"
#include "SFile.h"
#include "SFileArchive.h"

namespace System_SFile {

// Results of RemoveFile.
enum : int {
    k_RemoveFailed = 0,
    k_RemovedFromArchive = 1,
    k_RemovedLooseFile = 2,
};
int RemoveFile(HSARCHIVE archive, const char* path, uint32_t flags);

// SFileCreateFile on an archive already resolved (and locked by the caller),
// as write-back creates the special files: no archive-set lock is taken.
bool CreateArchiveFile(Archive* archive, const char* name, uint64_t size, uint32_t flags, HSFILE* file);

bool PrepareArchiveForWrite(Archive* archive);
// Writes ".writeCacheBackup" for an archive about to be prepared: the header
// and the bytes from `tailPosition` (relative to the start) to the end.
bool WriteCacheBackup(Archive* archive, uint64_t tailPosition);
// The lowest position (relative) among the special files, or the archive's
// end without any.
uint64_t BackupTailPosition(Archive* archive);
// Syncs the folder that holds `path`, so that a file just created or deleted
// there stays so after a power loss; false when the folder cannot be synced.
bool SyncFolderOf(const char* path);

// The name a file has in `archive`'s tables: its path prefix, a separator,
// the name.
Vestrane::CoreString QualifiedName(const Archive* archive, const char* name);

bool InsertHashEntry(Archive* archive, const char* name, const BlockEntry& entry, uint32_t blockIndex);
bool GrowHashTable(Archive* archive, uint32_t newHashTableEntries);
// `hashIndex` k_NotFound: found by name.
bool RemoveHashEntry(Archive* archive, const char* name, uint32_t hashIndex);
// Entry `blockIndex` (of file `name`) is finished: when it was created to
// replace a stored file, that file's slot, name and run go now. The archive
// lock is held.
void RetireReplacedEntry(Archive* archive, uint32_t blockIndex, const char* name);
// The entry a lookup answers for a slot: a replacement not yet finished
// answers with the file it replaces.
uint32_t ReadableEntry(const Archive* archive, uint32_t blockIndex);
// An entry a lookup answered may have been replaced since: its replacement
// (followed as far as it goes). The archive lock is held.
uint32_t ReplacementOf(const Archive* archive, uint32_t blockIndex);
// Keeps only finished entries; slots and known names follow them, slots of
// dropped entries are cleared.
void CompactBlockTable(Archive* archive);

// The write-back callback.
bool WriteArchiveChanges(Archive* archive);

// The listfile's acquisitions (SFileListfile.cpp): the first loads the
// tables, reads the cache and resolves the names. Returns the complete flag.
bool AcquireListfile(Archive* archive);
void ReleaseListfile(Archive* archive);
// Fills the cache from "(listfile)"; false when there is none or it cannot
// be read.
bool ReadListfile(Archive* archive);
// Reads "(attributes)" into the entries; true when the archive has none.
bool ReadAttributes(Archive* archive);

} // namespace System_SFile
