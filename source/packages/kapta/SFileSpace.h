#pragma once
// Space accounting of an archive being written: where the next file's data
// goes (the write cursor, past every used byte), the free runs below it,
// what files created but not yet placed were promised (the reserved bytes),
// and the hold one sectored writer keeps between its first data write and
// its table.
//
// Free space. Preparation finds, from the block table, the runs no stored
// entry uses; a run an entry gives up later (a file removed, replaced or
// rewritten elsewhere, the unused end of a run) joins them. New runs and
// tables take the smallest free run they fit (best fit), else the cursor.
// Two kinds of given-up run wait instead: one the tables on disk still use
// below the backup's tail (a restored backup would point at it again: it is
// free only after write-back), and one an open file still reads (free when
// the last such file closes).
//
// Every size counts the per-block MD5s the archive keeps (one 16-byte digest
// per started MD5 block) unless a call says its size already includes them.
// Positions are relative to the archive's start, like entry positions.
//
// Locks: the accounting calls take the archive lock for their own short
// work. The sectored-writer hold is a token, not a held mutex: it may be
// taken on one thread and given back on another, a thread that already holds
// it is refused a second one, and other threads wait for it without holding
// anything.

#include <cstdint>

#include "SFileArchive.h"

namespace System_SFile {

// `size` plus its MD5 overhead for this archive (none when MD5 blocks are off
// or the size is 0).
uint64_t SizeWithOverhead(const Archive* archive, uint64_t size);

// Room left for new files: unlimited (all ones) with a packed block table;
// otherwise the format's reach (SFileArchives.h, FormatReach) less what the
// tables will take, the reserved bytes and the cursor, never below 0. Every
// promise and every run past the cursor is held to it, so that write-back
// can always point at what the session wrote.
uint64_t FreeSpace(const Archive* archive, uint64_t knownNames);
uint64_t FreeSpace(const Archive* archive);

// Promises `size` bytes (plus overhead) to a new file; false when that does
// not fit the free space.
bool ReserveSpace(Archive* archive, uint64_t size);
// Raises a promise of `promised` bytes to `size` (both without overhead): a
// file placed larger than it was created (its size set larger, a sectored
// file's worst case, a rewrite moved to a new run, promised 0). False, the
// promise as it was, when the difference does not fit the free space.
bool RaisePromise(Archive* archive, uint64_t promised, uint64_t size);
// Gives back a promise that will never be placed (a file closed with nothing
// written, a failed create). Saturates at 0.
void ReturnReservedSpace(Archive* archive, uint64_t size, bool includesOverhead);

// Places `size` bytes: in the smallest free run that holds them, else at the
// cursor (which then advances); returns the position and takes the same off
// the reserved bytes (saturating: tables reserve nothing).
uint64_t TakeSpace(Archive* archive, uint64_t size, bool includesOverhead);
// As TakeSpace, settling `reserved` bytes of promise instead of the size
// (a sectored file takes room for its worst case but was promised less).
uint64_t TakeSpace(Archive* archive, uint64_t size, bool includesOverhead, uint64_t reserved);
// As TakeSpace, always at the cursor (tables that must follow each other).
uint64_t TakeSpaceAtCursor(Archive* archive, uint64_t size, bool includesOverhead);
// A run placed since preparation shrinks from `oldSize` to `newSize`: the
// bytes past the new end are free again (the cursor moves back when they
// reach it; never below the floor).
void TrimSpace(Archive* archive, int64_t offset, uint64_t oldSize, uint64_t newSize, bool includesOverhead);
// An entry gave up its run [offset, offset + size) (removed, replaced, moved
// elsewhere): free now, or once write-back or the last reader is done (see
// above).
void ReleaseRun(Archive* archive, int64_t offset, uint64_t size, bool includesOverhead);

// Preparation: the cursor past the header and every entry that lies inside
// the archive, the runs between them free except those the tables on disk
// use below `backupTail`. Entries outside the archive move nothing.
void PrepareSpace(Archive* archive, uint64_t headerSize, uint64_t backupTail);

// An open file reads the run at `offset`: it is not given out again until
// the file is closed (Unpin).
void PinRun(Archive* archive, int64_t offset);
void UnpinRun(Archive* archive, int64_t offset);

// An in-place rewrite of the entry at `offset` that holds `size` bytes now:
// how many bytes from `offset` it may use, up to the next run in use (the
// entry's own run as preparation found it, then the free runs that follow
// it). ~0 when that reaches the cursor: the rewrite may grow without bound.
uint64_t RoomForRewrite(Archive* archive, int64_t offset, uint64_t size, bool includesOverhead);
// The in-place rewrite now holds `newSize` bytes where it held `oldSize`:
// the bytes it grew into are taken (false, nothing taken, when they are not
// all free any more, or when past the cursor they exceed the free space),
// the bytes it left are given up as ReleaseRun does.
bool ResizeInPlace(Archive* archive, int64_t offset, uint64_t oldSize, uint64_t newSize, bool includesOverhead);

// While on, every run is taken at the cursor (write-back's special files
// and tables).
void SetPlacementAtCursor(Archive* archive, bool on);

// The free runs below the cursor, in bytes (tests, the growth bound).
uint64_t FreeBytes(Archive* archive);

// How far the archive's bytes reach from its start: its size, or while it is
// being written the write cursor when that lies beyond (files written since
// the last write-back lie below it).
uint64_t ArchiveExtent(Archive* archive);

// The sectored writer's token. Acquire waits while another thread holds it
// and fails at once when the calling thread holds it already.
bool AcquireSectoredWriter(Archive* archive);
void ReleaseSectoredWriter(Archive* archive);
// The cursor, read under the lock: where the archive's used bytes end.
uint64_t CurrentWriteCursor(Archive* archive);
// The token holder's file is done: its run [offset, offset + taken) keeps
// `storedSize` bytes, the rest is free again; gives the token back. A failed
// file keeps 0 bytes.
void CommitSpace(Archive* archive, int64_t offset, uint64_t takenSize, uint64_t storedSize);

} // namespace System_SFile
