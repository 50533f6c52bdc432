#pragma once
// Space accounting of an archive being written: where the next file's data
// goes (the write cursor), what files created but not yet placed were
// promised (the reserved bytes), and the hold one sectored writer keeps on
// the cursor between its first data write and its table.
//
// Every size counts the per-block MD5s the archive keeps (one 16-byte digest
// per started MD5 block) unless a call says its size already includes them.
// Positions are relative to the archive's start, like entry positions.
//
// Locks: the accounting calls take the archive lock for their own short
// work. The sectored-writer hold is a token, not a held mutex: it may be
// taken on one thread and given back on another, a thread that already holds
// it is refused a second one (its two files would share one cursor), and
// other threads wait for it without holding anything.

#include <cstdint>

#include "SFileArchive.h"

namespace System_SFile {

// `size` plus its MD5 overhead for this archive (none when MD5 blocks are off
// or the size is 0).
uint64_t SizeWithOverhead(const Archive* archive, uint64_t size);

// Room left for new files: unlimited (all ones) with a packed block table;
// otherwise the format's limit less what the tables will take, the reserved
// bytes and the cursor, never below 0.
uint64_t FreeSpace(const Archive* archive, uint64_t knownNames);
uint64_t FreeSpace(const Archive* archive);

// Promises `size` bytes (plus overhead) to a new file; false when that does
// not fit the free space.
bool ReserveSpace(Archive* archive, uint64_t size);
// Gives back a promise that will never be placed (a file closed with nothing
// written, a failed create). Saturates at 0.
void ReturnReservedSpace(Archive* archive, uint64_t size, bool includesOverhead);

// Places `size` bytes at the cursor: returns the cursor, advances it and
// takes the same off the reserved bytes (saturating: tables reserve nothing).
uint64_t TakeSpace(Archive* archive, uint64_t size, bool includesOverhead);
// When [offset, offset + oldSize) was the last run placed, moves the cursor
// to offset + newSize (never below the floor set by preparation).
void TrimSpace(Archive* archive, int64_t offset, uint64_t oldSize, uint64_t newSize, bool includesOverhead);

// How far the archive's bytes reach from its start: its size, or while it is
// being written the write cursor when that lies beyond (files written since
// the last write-back lie below it).
uint64_t ArchiveExtent(Archive* archive);

// The sectored writer's token. Acquire waits while another thread holds it
// and fails at once when the calling thread holds it already.
bool AcquireSectoredWriter(Archive* archive);
void ReleaseSectoredWriter(Archive* archive);
// The cursor, read under the lock (the token holder's placement).
uint64_t CurrentWriteCursor(Archive* archive);
// The token holder's file is done: advances the cursor by its stored size,
// takes its reservation off the reserved bytes (both with overhead) and
// gives the token back. A failed file commits 0 stored bytes.
void CommitSpace(Archive* archive, uint64_t storedSize, uint64_t reservedSize);

} // namespace System_SFile
