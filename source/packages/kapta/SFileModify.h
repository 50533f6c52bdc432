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
// or never ran keeps its zero signature and its backup: the next open checks
// the backup against the archive (SFileRestore.h), puts the journal's bytes
// back, then the tail and the header, and so restores the archive as it was
// before preparation.
//
// What a reader sees. A file changes in one step: its writer publishes it
// when it finishes (Flush, or the handle's Close), under the archive lock,
// with its data, tables, per-block MD5s and sums all written
// (KaptaWriteHandlers.h). An open (or a lookup by name or by MD5) takes the
// entry under the same lock, and a handle reads the run of the entry it
// opened, which is not given to another file while it is open (SFileSpace.h).
// So, for each kind of write:
// - A new file (SFileCreateFile): not there until its writer finishes; then
//   whole. Readers of other files see nothing of it.
// - A replacement (KPT_ADD_REPLACE): the old file, whole, until the
//   replacement finishes; then the new one, and the old one's handles read
//   the old bytes on. Of two replacements open at once, the one finished
//   last is the file; nothing else of the name stays.
// - A rewrite moved to a new run (open flag 0x4): the same, with the same
//   entry.
// - An in-place rewrite (open flags 0x204): the old file until the first
//   byte of a new version goes out. From then on every read by a handle
//   opened before that version is published fails cleanly with error 1006
//   (SFileOverwrites.h), also once it is published: such a handle's bytes
//   are gone. A handle opened after the publication reads the new one. A
//   version written again through the same handle is the same again.
// - A delta file (created with the delta flag): published by its Close,
//   with its record, as the patch's target. An explicit Flush before
//   publishes the patch alone: the name opens, at the patch's size, and
//   its reads fail until the Close.
// - A lookup by MD5 opens bytes with that MD5 or nothing: the entry's MD5 is
//   checked again when the open reads the entry.
// - A remove: the file is gone for new opens at once; open handles read it
//   on. A file removed while a handle rewrites it stays removed.
// - Write-back: runs when the last reference goes, so no handle is open.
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
// Entry `blockIndex`, created as file `name`, is published: the file it was
// created to replace, and any other live file of that name (locale and
// platform) another replacement published meanwhile, go now: slot, name and
// run. The archive lock is held.
void RetireReplacedEntry(Archive* archive, uint32_t blockIndex, const char* name);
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
