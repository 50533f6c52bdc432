#pragma once
// The journal of in-place rewrites: before an in-place rewrite overwrites a
// run of a prepared archive, the bytes it will overwrite are appended to the
// archive's backup and synced. The open that restores an unfinished archive
// from its backup puts them back, newest record first, so that every run
// holds what it held before preparation again.
//
// The journal follows the backup's tail (at T = 32 + header size + tail
// length). Each record starts at a multiple of 32 bytes of the backup, the
// first at the first one at or after T (zeros between):
//
//   0   u32  magic 0x324E524A ("JRN2")
//   4   u32  sequence number: 0 for the opening record, then 1, 2, ...
//   8   u64  position of the saved bytes in the archive's file (the opening
//            record: the archive's start)
//   16  u32  length of the bytes after this head
//   20  u32  CRC-32 of those bytes
//   24  u32  the journal's tag, drawn when the backup is written and the
//            same in every record of it
//   28  u32  CRC-32 of bytes 0 to 27
//   32  the bytes
//
// The opening record is written with the backup, before the archive's
// signature is cleared. Its bytes name what the backup belongs to:
//
//   0   u32  CRC-32 of the backup's bytes [0, T): its record, the header and
//            the tail
//   4   u32  reserved, 0
//   8   u64  the size of the archive's file when the backup was written
//
// Every record saves bytes of the archive as it was prepared: inside
// [start + header size, end), never past the archive's end then.
//
// A record is synced before the run it saves is written, so only the last
// record can be incomplete (a kill or a power loss while it was appended):
// its rewrite never wrote a byte, and it is dropped. A record that fails its
// checks while a whole record of the journal follows it is damage, not a
// tear, and the journal is refused: replaying the records before it and not
// those after would put some runs back and leave others overwritten.
//
// Backups written before the opening record existed carry their records
// right at T, unaligned, without tag or sequence:
//
//   0   u32  magic 0x4C4E524A ("JRNL")
//   4   u32  length of the saved bytes
//   8   u64  their position in the archive's file
//   16  u32  CRC-32 of bytes 0 to 15 and the saved bytes
//   20  u32  reserved, 0
//   24  the saved bytes
//
// They are still read, as safely as they can be: a failing record with a
// whole one after it refuses the journal, and what a record saves past the
// archive's end is left out (that writer saved bytes up to the file's end,
// which files added in the session may have moved past the archive's).
//
// Locks: JournalOverwrite takes the archive's lock for the append.

#include <cstdint>
#include <vector>

#include "SFileArchive.h"
#include "system/file/File.h"

namespace System_SFile {

constexpr uint32_t k_JournalMagic = 0x324E524Au;
constexpr uint32_t k_JournalHeadSize = 32;
constexpr uint32_t k_JournalOpeningSize = 16;
constexpr uint32_t k_LegacyJournalMagic = 0x4C4E524Au;
constexpr uint32_t k_LegacyJournalHeadSize = 24;

// Where the journal's records start in a backup whose tail ends at `tailEnd`.
inline int64_t JournalStart(int64_t tailEnd) { return (tailEnd + 31) & ~int64_t{31}; }

// The CRC-32, started from `seed`, of `length` bytes of `backup` at `at`;
// false when they cannot be read.
bool BackupBytesCrc(Vestrane::File::StreamRecord* backup, int64_t at, uint64_t length, uint32_t seed, uint32_t* crc);

// Opens the journal of a backup just written (header and tail copied, the
// backup's first `covered` bytes having the CRC-32 `coveredCrc`): writes its
// opening record and readies the archive for JournalOverwrite. The caller
// syncs the backup. False when it cannot be written.
bool OpenJournal(Archive* archive, Vestrane::File::StreamRecord* backup, int64_t covered, uint32_t coveredCrc,
                 int64_t archiveFileSize);

// Saves the archive's bytes [position, position + length) (relative to its
// start; what lies past the archive's end when it was prepared is not
// saved: the archive did not use it) in the backup and syncs it. False, with
// nothing to undo, when the prepared archive has no backup or the record
// cannot be written and synced: the rewrite must not start. An archive
// record never prepared (built in memory) has nothing to save.
bool JournalOverwrite(Archive* archive, uint64_t position, uint64_t length);

struct JournalRecord {
    int64_t position;  // in the archive's file
    uint32_t length;
    int64_t bytesAt;   // in the backup
};

struct Journal {
    // Records written before the opening record existed.
    bool legacy = false;
    // The opening record's fields (not legacy).
    int64_t archiveStart = 0;
    uint32_t coveredCrc = 0;
    int64_t archiveFileSize = 0;
    // The whole records in the order they were written.
    std::vector<JournalRecord> records;
};

// Reads the journal of a backup of `end` bytes whose tail ends at `tailEnd`.
// False, with `*why` set, when it is damaged before its last record.
bool ReadJournal(Vestrane::File::StreamRecord* backup, int64_t tailEnd, int64_t end, Journal* journal,
                 const char** why);
// Puts the saved bytes back into `archive`, newest record first.
bool ReplayJournal(Vestrane::File::StreamRecord* backup, const std::vector<JournalRecord>& records,
                   Vestrane::File::StreamRecord* archive);

} // namespace System_SFile
