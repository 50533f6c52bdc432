#pragma once
// Restoring an archive whose write-back never finished from its backup
// (SFileModify.h, SFileJournal.h).
//
// An archive whose signature is zero was prepared for writing and its
// write-back never finished: the runs in-place rewrites overwrote come back
// from the backup's journal, then its tail and its header. Nothing is
// written before the backup has been checked against the archive:
// - it is a backup of an archive at this position, its header one this
//   library opens, ending where its tail ends;
// - the archive's file holds the same header (but for the cleared
//   signature), is no shorter than when the backup was written and reaches
//   the tail;
// - the backup's record, header and tail are those its journal's opening
//   record vouches for;
// - its journal is whole up to its last record (a torn last record is
//   dropped: its rewrite never wrote);
// - every record saves bytes of the archive as it was prepared, below its
//   end and past its header, and no run of another file or of a table of
//   that archive starts inside a record below the tail (a rewrite saves its
//   own file's run and the free runs behind it).
// A backup that fails any of these is refused with a clear error (1006,
// "SFileOpenArchive - <path> - <why>"); both files stay as they are, so
// the archive does not open until someone looks at them.
//
// A restore cut short (a kill or a power loss) leaves the signature zero
// and the backup in place: the next open restores again from the start.

#include <cstdint>

namespace System_SFile {

// Restores the archive at `path` (header at `start`) when its write-back
// never finished; a stale backup beside a finished archive is deleted when
// `writable`. True when the archive may be opened now; false, with the
// error pushed, when it was not restored.
bool RestoreFromBackup(const char* path, int64_t start, bool writable);

} // namespace System_SFile
