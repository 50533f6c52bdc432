#pragma once
// Bytes of an archive written over while files may be open on them.
//
// A file handle reads its run (its entry's offset and stored size, as the
// entry was when the handle opened) for as long as it lives. Moved and new
// files never go into a run an open handle holds (SFileSpace.h pins it); an
// in-place rewrite does, by design. It begins an overwrite of the bytes it
// is about to change before the first of them goes out, and ends it in the
// same step under the archive lock that stores its new entry. A handle
// whose run an overwrite crosses that was under way when it opened, or began
// since, has bytes that are no longer (all) its file's: its reads fail
// instead of giving a mix of two versions, and no repair takes the new file
// for a damaged copy of the old one. A handle opened once the new entry is
// stored reads the new file.
//
// Locks: beginning and ending take the archive lock, and a handle's count is
// taken under it together with its entry; a read checks the count and the
// number of overwrites under way without the lock, and takes it only when
// an overwrite was under way or one ended since.

#include <cstdint>

#include "SFileArchive.h"

namespace System_Kapta {
struct FileHandle;
}

namespace System_SFile {

// The archive's overwrite count; a handle takes it under the archive lock
// with its entry.
uint64_t OverwriteCount(const Archive* archive);

// Begins an overwrite of [position, position + length) (relative to the
// archive's start): what a handle open on those bytes reads from now on is
// not its file's. Returns its id for EndOverwrite; 0 (nothing begun) for an
// empty range or no archive.
uint64_t BeginOverwrite(Archive* archive, uint64_t position, uint64_t length);
// Ends overwrite `id` (0 does nothing). Takes the archive lock, or runs
// under it: a caller storing the new entry ends it in the same step.
void EndOverwrite(Archive* archive, uint64_t id);

// True when an overwrite crossing [begin, end) was under way at `count`
// (when the handle opened) or began since.
bool OverwrittenSince(Archive* archive, uint64_t count, uint64_t begin, uint64_t end);

// True when `handle` watches its run (a file opened for reading) and an
// overwrite under way when it opened, or begun since, crosses it: its bytes
// are no longer (all) its own.
bool RunWrittenOver(const System_Kapta::FileHandle* handle);

} // namespace System_SFile
