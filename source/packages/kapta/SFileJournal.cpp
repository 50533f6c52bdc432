// The journal of in-place rewrites in the archive's backup.

#include "SFileJournal.h"

#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>

#include "SFile.h"
#include "SFileArchives.h"
#include "SFileInternal.h"
#include "system/lock/Mutex.h"
#include "system/memory/Memory.h"

namespace System_SFile {

namespace {

using Bytes = std::vector<uint8_t, Vestrane::Memory::AllocSTL<uint8_t>>;
constexpr uint32_t k_Chunk = 1u << 20;
// A damaged legacy journal is searched for a whole record after the damage;
// past this many candidates it is refused as one that cannot be checked.
constexpr uint32_t k_LegacyCandidates = 256;

bool WriteAt(Vestrane::File::StreamRecord* file, const void* data, int64_t position, uint32_t count) {
    uint32_t done = count;
    return Vestrane::File::WriteFromOffset(file, data, position, &done) && done == count;
}

bool ReadAt(Vestrane::File::StreamRecord* file, void* data, int64_t position, uint32_t count) {
    uint32_t got = count;
    return Vestrane::File::ReadFromOffset(file, data, position, &got) && got == count;
}

uint32_t Crc(uint32_t crc, const void* data, uint32_t count) {
    return static_cast<uint32_t>(crc32(crc, static_cast<const Bytef*>(data), count));
}

struct Head {
    uint32_t sequence;
    int64_t position;
    uint32_t length;
    uint32_t dataCrc;
    uint32_t tag;
};

void PutHead(uint8_t* bytes, const Head& head) {
    Store32(bytes, k_JournalMagic);
    Store32(bytes + 4, head.sequence);
    Store64(bytes + 8, static_cast<uint64_t>(head.position));
    Store32(bytes + 16, head.length);
    Store32(bytes + 20, head.dataCrc);
    Store32(bytes + 24, head.tag);
    Store32(bytes + 28, Crc(0, bytes, 28));
}

bool ParseHead(const uint8_t* bytes, Head* head) {
    if (Load32(bytes) != k_JournalMagic || Load32(bytes + 28) != Crc(0, bytes, 28))
        return false;
    head->sequence = Load32(bytes + 4);
    head->position = static_cast<int64_t>(Load64(bytes + 8));
    head->length = Load32(bytes + 16);
    head->dataCrc = Load32(bytes + 20);
    head->tag = Load32(bytes + 24);
    return true;
}

// The CRC-32 of `length` bytes of the backup at `at`; false when they cannot
// be read.
bool CrcOf(Vestrane::File::StreamRecord* backup, int64_t at, uint64_t length, Bytes* chunk, uint32_t* crc,
           uint32_t seed = 0) {
    uint32_t sum = seed;
    chunk->resize(length < k_Chunk ? static_cast<size_t>(length) : k_Chunk);
    for (uint64_t done = 0; done < length;) {
        const uint32_t now = static_cast<uint32_t>(length - done < k_Chunk ? length - done : k_Chunk);
        if (!ReadAt(backup, chunk->data(), at + static_cast<int64_t>(done), now))
            return false;
        sum = Crc(sum, chunk->data(), now);
        done += now;
    }
    *crc = sum;
    return true;
}

// Whether a record head of this journal (`tag`; null: of any journal)
// numbered after `sequence` lies at a multiple of 32 in [from, end).
bool LaterHead(Vestrane::File::StreamRecord* backup, int64_t from, int64_t end, const uint32_t* tag,
               uint32_t sequence) {
    Bytes chunk;
    for (int64_t at = JournalStart(from); end - at >= k_JournalHeadSize;) {
        const int64_t left = end - at;
        const uint32_t now = static_cast<uint32_t>(left < k_Chunk ? left : k_Chunk);
        chunk.resize(now);
        if (!ReadAt(backup, chunk.data(), at, now))
            return true;  // unreadable: nothing says it is the last
        for (uint32_t i = 0; i + k_JournalHeadSize <= now; i += 32) {
            Head head;
            if (ParseHead(chunk.data() + i, &head) && (!tag || head.tag == *tag) && head.sequence > sequence)
                return true;
        }
        at += now & ~uint32_t{31};
    }
    return false;
}

// A legacy record at `at`: whole (head, length and CRC-32 good) or not.
bool LegacyRecordAt(Vestrane::File::StreamRecord* backup, int64_t at, int64_t end, Bytes* chunk,
                    JournalRecord* record) {
    uint8_t head[k_LegacyJournalHeadSize];
    if (end - at < k_LegacyJournalHeadSize || !ReadAt(backup, head, at, sizeof head) ||
        Load32(head) != k_LegacyJournalMagic)
        return false;
    const uint32_t length = Load32(head + 4);
    const int64_t position = static_cast<int64_t>(Load64(head + 8));
    if (position < 0 || static_cast<uint64_t>(end - at - k_LegacyJournalHeadSize) < length)
        return false;
    uint32_t crc = 0;
    if (!CrcOf(backup, at + k_LegacyJournalHeadSize, length, chunk, &crc, Crc(0, head, 16)) ||
        crc != Load32(head + 16))
        return false;
    *record = {position, length, at + k_LegacyJournalHeadSize};
    return true;
}

// 1 when a whole legacy record starts anywhere in (from, end), 0 when none
// does, -1 when there are too many candidates to check.
int LaterLegacyRecord(Vestrane::File::StreamRecord* backup, int64_t from, int64_t end) {
    Bytes chunk, scratch;
    uint32_t candidates = 0;
    uint8_t magic[4];
    Store32(magic, k_LegacyJournalMagic);
    for (int64_t at = from + 1; end - at >= k_LegacyJournalHeadSize;) {
        const int64_t left = end - at;
        const uint32_t now = static_cast<uint32_t>(left < k_Chunk ? left : k_Chunk);
        chunk.resize(now);
        if (!ReadAt(backup, chunk.data(), at, now))
            return -1;
        for (uint32_t i = 0; i + 4 <= now; ++i) {
            if (chunk[i] != magic[0] || chunk[i + 1] != magic[1] || chunk[i + 2] != magic[2] || chunk[i + 3] != magic[3])
                continue;
            if (++candidates > k_LegacyCandidates)
                return -1;
            JournalRecord record;
            if (LegacyRecordAt(backup, at + i, end, &scratch, &record))
                return 1;
        }
        // The next chunk overlaps this one by 3 bytes, so no magic is missed.
        at += now > 3 ? now - 3 : now;
    }
    return 0;
}

bool ReadLegacyJournal(Vestrane::File::StreamRecord* backup, int64_t from, int64_t end, Journal* journal,
                       const char** why) {
    journal->legacy = true;
    Bytes chunk;
    int64_t at = from;
    while (at < end) {
        JournalRecord record;
        if (!LegacyRecordAt(backup, at, end, &chunk, &record))
            break;
        journal->records.push_back(record);
        at += k_LegacyJournalHeadSize + static_cast<int64_t>(record.length);
    }
    if (at >= end)
        return true;
    // Only the last record may be incomplete.
    const int later = LaterLegacyRecord(backup, at, end);
    if (later != 0) {
        *why = later > 0 ? "a record of the backup's journal is damaged and records follow it"
                         : "the backup's journal is damaged and cannot be checked";
        return false;
    }
    return true;
}

uint32_t NewTag(const Archive* archive) {
    static std::atomic<uint32_t> s_count{0};
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    uint8_t seed[32];
    Store64(seed, static_cast<uint64_t>(now.tv_sec));
    Store64(seed + 8, static_cast<uint64_t>(now.tv_nsec));
    Store64(seed + 16, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(archive)));
    Store32(seed + 24, static_cast<uint32_t>(getpid()));
    Store32(seed + 28, s_count.fetch_add(1));
    return Crc(0, seed, sizeof seed);
}

} // namespace

bool BackupBytesCrc(Vestrane::File::StreamRecord* backup, int64_t at, uint64_t length, uint32_t seed, uint32_t* crc) {
    Bytes chunk;
    return CrcOf(backup, at, length, &chunk, crc, seed);
}

bool OpenJournal(Archive* archive, Vestrane::File::StreamRecord* backup, int64_t covered, uint32_t coveredCrc,
                 int64_t archiveFileSize) {
    const int64_t at = JournalStart(covered);
    const uint32_t padding = static_cast<uint32_t>(at - covered);
    uint8_t bytes[31 + k_JournalHeadSize + k_JournalOpeningSize] = {};
    uint8_t* opening = bytes + padding + k_JournalHeadSize;
    Store32(opening, coveredCrc);
    Store32(opening + 4, 0);
    Store64(opening + 8, static_cast<uint64_t>(archiveFileSize));
    const uint32_t tag = NewTag(archive);
    PutHead(bytes + padding, {0, archive->start, k_JournalOpeningSize, Crc(0, opening, k_JournalOpeningSize), tag});
    if (!WriteAt(backup, bytes, covered, padding + k_JournalHeadSize + k_JournalOpeningSize))
        return false;
    archive->journalEnd = static_cast<uint64_t>(JournalStart(at + k_JournalHeadSize + k_JournalOpeningSize));
    archive->journalSequence = 1;
    archive->journalTag = tag;
    archive->journalLimit = archive->end;
    return true;
}

bool JournalOverwrite(Archive* archive, uint64_t position, uint64_t length) {
    if (!archive)
        return false;
    Vestrane::Lock::ScopedLock hold(&archive->lock, true);
    // An archive record never prepared for writing (one built in memory)
    // has no backup and nothing that could restore it.
    if (!archive->writeBack || !archive->m_hsfile)
        return true;
    if (!archive->keepBackup || archive->name.empty() || !archive->journalEnd)
        return false;
    if (position > 0x7FFFFFFFFFFFFFFFull - static_cast<uint64_t>(archive->start))
        return false;
    const int64_t at = archive->start + static_cast<int64_t>(position);
    if (at >= archive->journalLimit || length == 0)
        return true;  // nothing there that the old archive uses
    if (length > static_cast<uint64_t>(archive->journalLimit - at))
        length = static_cast<uint64_t>(archive->journalLimit - at);
    if (length > 0xFFFFFFFFull - k_JournalHeadSize)
        return false;
    const uint32_t count = static_cast<uint32_t>(length);
    const Vestrane::CoreString path = archive->name + k_BackupSuffix;
    namespace Mode = Vestrane::File::Mode;
    Vestrane::File::StreamRecord* backup = nullptr;
    if (!Vestrane::File::Open(path.c_str(), Mode::read | Mode::write | Mode::mustExist, &backup))
        return false;
    const int64_t recordAt = static_cast<int64_t>(archive->journalEnd);
    Bytes chunk(count < k_Chunk ? count : k_Chunk);
    uint32_t crc = 0;
    bool ok = true;
    for (uint32_t done = 0; ok && done < count;) {
        const uint32_t now = count - done < k_Chunk ? count - done : k_Chunk;
        int32_t got = 0;
        ok = System_Kapta::HSFileRead(archive->m_hsfile, chunk.data(), at + done, static_cast<int32_t>(now), &got) &&
             static_cast<uint32_t>(got) == now &&
             WriteAt(backup, chunk.data(), recordAt + k_JournalHeadSize + done, now);
        crc = Crc(crc, chunk.data(), now);
        done += now;
    }
    // The head goes after the bytes it vouches for, and the record is synced
    // before the rewrite may write.
    uint8_t head[k_JournalHeadSize];
    PutHead(head, {archive->journalSequence, at, count, crc, archive->journalTag});
    ok = ok && WriteAt(backup, head, recordAt, k_JournalHeadSize) && Vestrane::File::Flush(backup);
    if (ok) {
        archive->journalEnd = static_cast<uint64_t>(JournalStart(recordAt + k_JournalHeadSize + count));
        ++archive->journalSequence;
    } else {
        Vestrane::File::SetEOF(backup, recordAt, 0);  // a later record starts here again
    }
    ok = Vestrane::File::Close(backup) && ok;
    if (!ok)
        PushTableError("System_SFile::JournalOverwrite", "the bytes to be overwritten cannot be saved");
    return ok;
}

bool ReadJournal(Vestrane::File::StreamRecord* backup, int64_t tailEnd, int64_t end, Journal* journal,
                 const char** why) {
    *journal = Journal();
    uint8_t bytes[k_JournalHeadSize];
    if (end - tailEnd >= 4 && ReadAt(backup, bytes, tailEnd, 4) && Load32(bytes) == k_LegacyJournalMagic)
        return ReadLegacyJournal(backup, tailEnd, end, journal, why);
    int64_t at = JournalStart(tailEnd);
    Head head{};
    Bytes chunk;
    uint32_t crc = 0;
    const bool opened = end - at >= k_JournalHeadSize + k_JournalOpeningSize && ReadAt(backup, bytes, at, sizeof bytes) &&
                        ParseHead(bytes, &head) && head.sequence == 0;
    if (!opened) {
        // No opening record: a backup written before there was one, whose
        // first record (if any) never got its head; or a damaged one.
        if (LaterHead(backup, tailEnd, end, nullptr, 0)) {
            *why = "the backup's journal has lost its opening record";
            return false;
        }
        return ReadLegacyJournal(backup, tailEnd, end, journal, why);
    }
    uint8_t opening[k_JournalOpeningSize];
    if (head.length != k_JournalOpeningSize ||
        !ReadAt(backup, opening, at + k_JournalHeadSize, k_JournalOpeningSize) ||
        Crc(0, opening, k_JournalOpeningSize) != head.dataCrc) {
        *why = "the backup's journal has a damaged opening record";
        return false;
    }
    journal->archiveStart = head.position;
    journal->coveredCrc = Load32(opening);
    journal->archiveFileSize = static_cast<int64_t>(Load64(opening + 8));
    const uint32_t tag = head.tag;
    at = JournalStart(at + k_JournalHeadSize + k_JournalOpeningSize);
    for (uint32_t sequence = 1; at < end; ++sequence) {
        const bool whole = end - at >= k_JournalHeadSize && ReadAt(backup, bytes, at, sizeof bytes) &&
                           ParseHead(bytes, &head) && head.tag == tag && head.sequence == sequence &&
                           static_cast<uint64_t>(end - at - k_JournalHeadSize) >= head.length &&
                           CrcOf(backup, at + k_JournalHeadSize, head.length, &chunk, &crc) && crc == head.dataCrc;
        if (!whole) {
            // A tear ends the journal; damage has whole records after it.
            if (LaterHead(backup, at, end, &tag, sequence)) {
                *why = "a record of the backup's journal is damaged and records follow it";
                return false;
            }
            break;
        }
        journal->records.push_back({head.position, head.length, at + k_JournalHeadSize});
        at = JournalStart(at + k_JournalHeadSize + static_cast<int64_t>(head.length));
    }
    return true;
}

bool ReplayJournal(Vestrane::File::StreamRecord* backup, const std::vector<JournalRecord>& records,
                   Vestrane::File::StreamRecord* archive) {
    Bytes chunk;
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        chunk.resize(it->length < k_Chunk ? it->length : k_Chunk);
        for (uint32_t done = 0; done < it->length;) {
            const uint32_t now = it->length - done < k_Chunk ? it->length - done : k_Chunk;
            if (!ReadAt(backup, chunk.data(), it->bytesAt + done, now) ||
                !WriteAt(archive, chunk.data(), it->position + done, now))
                return false;
            done += now;
        }
    }
    return true;
}

} // namespace System_SFile
