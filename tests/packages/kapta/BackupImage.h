#pragma once
// Backups of archives being written, made and taken apart byte by byte as
// the library lays them out: the record, the header and the tail, then the
// journal of in-place rewrites (SFileJournal.h), in the format written now
// and in the legacy one of backups written before the journal's opening
// record existed.

#include <zlib.h>

#include <cstdint>
#include <vector>

#include "packages/kapta/SFileArchives.h"

namespace KaptaTest {

using Bytes = std::vector<uint8_t>;

inline uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size) {
    return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
}

// The backup record and its bytes, as preparation writes them (no journal).
inline Bytes BackupOf(const Bytes& file, int64_t start, uint32_t headerSize, int64_t tailPosition,
                            int64_t end) {
    Bytes backup;
    backup.reserve(32 + headerSize + static_cast<size_t>(end - tailPosition));
    backup.resize(32);
    System_SFile::Store64(backup.data(), static_cast<uint64_t>(start));
    System_SFile::Store32(backup.data() + 8, headerSize);
    System_SFile::Store64(backup.data() + 16, static_cast<uint64_t>(tailPosition));
    System_SFile::Store32(backup.data() + 24, static_cast<uint32_t>(end - tailPosition));
    backup.insert(backup.end(), file.begin() + start, file.begin() + start + headerSize);
    backup.insert(backup.end(), file.begin() + tailPosition, file.begin() + end);
    return backup;
}

// Where the journal starts: right after the tail.
inline size_t JournalFrom(const Bytes& backup) {
    return 32 + System_SFile::Load32(backup.data() + 8) + System_SFile::Load32(backup.data() + 24);
}

// A legacy record saving `saved` from file position `position`.
inline Bytes LegacyRecord(int64_t position, const Bytes& saved) {
    Bytes record(24, 0);
    System_SFile::Store32(record.data(), 0x4C4E524Au);
    System_SFile::Store32(record.data() + 4, static_cast<uint32_t>(saved.size()));
    System_SFile::Store64(record.data() + 8, static_cast<uint64_t>(position));
    System_SFile::Store32(record.data() + 16, Crc32(Crc32(0, record.data(), 16), saved.data(), saved.size()));
    record.insert(record.end(), saved.begin(), saved.end());
    return record;
}

// One record of the journal written now, and where it lies in the backup.
struct JournalEntry {
    size_t at = 0;
    uint32_t sequence = 0;
    int64_t position = 0;
    uint32_t tag = 0;
    Bytes bytes;
};

inline size_t Align32(size_t at) { return (at + 31) & ~size_t{31}; }

// The record's head and bytes, padded to the next multiple of 32.
inline Bytes EncodeEntry(const JournalEntry& entry) {
    Bytes record(32, 0);
    System_SFile::Store32(record.data(), 0x324E524Au);
    System_SFile::Store32(record.data() + 4, entry.sequence);
    System_SFile::Store64(record.data() + 8, static_cast<uint64_t>(entry.position));
    System_SFile::Store32(record.data() + 16, static_cast<uint32_t>(entry.bytes.size()));
    System_SFile::Store32(record.data() + 20, Crc32(0, entry.bytes.data(), entry.bytes.size()));
    System_SFile::Store32(record.data() + 24, entry.tag);
    System_SFile::Store32(record.data() + 28, Crc32(0, record.data(), 28));
    record.insert(record.end(), entry.bytes.begin(), entry.bytes.end());
    record.resize(Align32(record.size()), 0);
    return record;
}

// The records of a backup's journal (the opening one first), as far as they
// are whole.
inline std::vector<JournalEntry> JournalEntries(const Bytes& backup) {
    std::vector<JournalEntry> entries;
    for (size_t at = Align32(JournalFrom(backup)); at + 32 <= backup.size();) {
        const uint8_t* head = backup.data() + at;
        const uint32_t length = System_SFile::Load32(head + 16);
        if (System_SFile::Load32(head) != 0x324E524Au || System_SFile::Load32(head + 28) != Crc32(0, head, 28) ||
            at + 32 + length > backup.size())
            break;
        JournalEntry entry;
        entry.at = at;
        entry.sequence = System_SFile::Load32(head + 4);
        entry.position = static_cast<int64_t>(System_SFile::Load64(head + 8));
        entry.tag = System_SFile::Load32(head + 24);
        entry.bytes.assign(head + 32, head + 32 + length);
        entries.push_back(entry);
        at = Align32(at + 32 + length);
    }
    return entries;
}

// The backup with its journal made of `entries` (each encoded again).
inline Bytes WithJournal(const Bytes& backup, const std::vector<JournalEntry>& entries) {
    Bytes rebuilt(backup.begin(), backup.begin() + static_cast<long>(JournalFrom(backup)));
    rebuilt.resize(Align32(rebuilt.size()), 0);
    for (const JournalEntry& entry : entries) {
        const Bytes record = EncodeEntry(entry);
        rebuilt.insert(rebuilt.end(), record.begin(), record.end());
    }
    return rebuilt;
}

} // namespace KaptaTest
