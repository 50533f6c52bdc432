#pragma once
// The journal of in-place rewrites: before an in-place rewrite overwrites a
// run of a prepared archive, the bytes it will overwrite are appended to the
// archive's backup and synced. The open that restores an unfinished archive
// from its backup puts them back, newest record first, so that every run
// holds what it held before preparation again.
//
// Records follow the backup's tail, one after another:
//
//   0   u32  magic 0x4C4E524A ("JRNL")
//   4   u32  length of the saved bytes
//   8   u64  their position in the archive's file
//   16  u32  CRC-32 of bytes 0 to 15 and the saved bytes
//   20  u32  reserved, 0
//   24  the saved bytes
//
// A record is synced before the run it saves is written, so only the last
// record can be incomplete (a kill or a power loss while it was appended);
// reading stops at the first record that is short or whose CRC-32 does not
// match, and the rewrite that record was for never wrote a byte.
//
// Locks: JournalOverwrite takes the archive's lock for the append.

#include <cstdint>
#include <vector>

#include "SFileArchive.h"
#include "system/file/File.h"

namespace System_SFile {

constexpr uint32_t k_JournalMagic = 0x4C4E524Au;
constexpr uint32_t k_JournalRecordSize = 24;

// Saves the archive's bytes [position, position + length) (relative to its
// start; what lies past the file's end is not saved) in the backup and syncs
// it. False, with nothing to undo, when the prepared archive has no backup or
// the record cannot be written and synced: the rewrite must not start. An
// archive record never prepared (built in memory) has nothing to save.
bool JournalOverwrite(Archive* archive, uint64_t position, uint64_t length);

struct JournalRecord {
    int64_t position;  // in the archive's file
    uint32_t length;
    int64_t bytesAt;   // in the backup
};
// The whole records of a backup from `from` to its end `end`, in the order
// they were written.
std::vector<JournalRecord> ReadJournal(Vestrane::File::StreamRecord* backup, int64_t from, int64_t end);
// Puts the saved bytes back into `archive`, newest record first.
bool ReplayJournal(Vestrane::File::StreamRecord* backup, const std::vector<JournalRecord>& records,
                   Vestrane::File::StreamRecord* archive);

} // namespace System_SFile
