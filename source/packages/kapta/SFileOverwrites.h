#pragma once
// Bytes of an archive written over while files may be open on them.
//
// A file handle reads its run (its entry's offset and stored size, as the
// entry was when the handle opened) for as long as it lives. Moved and new
// files never go into a run an open handle holds (SFileSpace.h pins it); an
// in-place rewrite does, by design. It notes its old run here before its
// first byte goes out, and again once its new entry is stored. A handle
// that finds a range noted since it opened across its run has bytes that are
// no longer (all) its file's: its read fails instead of giving a mix of two
// generations, and no repair takes the new file for a damaged copy of the
// old one. A handle opened between the two notes sees the second.
//
// Locks: noting takes the archive lock, and a handle's count is taken under
// it together with its entry; a read checks the count without the lock and
// takes it only when something was noted since.

#include <cstdint>

#include "SFileArchive.h"

namespace System_Kapta {
struct FileHandle;
}

namespace System_SFile {

// The archive's overwrite count; a handle takes it under the archive lock
// with its entry.
uint64_t OverwriteCount(const Archive* archive);

// Notes that [position, position + length) (relative to the archive's start)
// is about to be written.
void NoteWrite(Archive* archive, uint64_t position, uint64_t length);

// Notes an in-place rewrite of `entry`'s run (with its MD5 blocks) when it
// starts and again when it ends.
class OverwriteNotice {
public:
    OverwriteNotice(Archive* archive, const BlockEntry& entry);
    ~OverwriteNotice();
    OverwriteNotice(const OverwriteNotice&) = delete;
    OverwriteNotice& operator=(const OverwriteNotice&) = delete;

private:
    Archive* m_archive;
    uint64_t m_begin;
    uint64_t m_length;
};

// True when a range noted after `count` crosses [begin, end).
bool OverwrittenSince(Archive* archive, uint64_t count, uint64_t begin, uint64_t end);

// True when `handle` watches its run (a file opened for reading) and a range
// noted since it opened crosses it: its bytes are no longer (all) its own.
bool RunWrittenOver(const System_Kapta::FileHandle* handle);

} // namespace System_SFile
