// Restoring an archive whose write-back never finished from its backup.

#include "SFileRestore.h"

#include <algorithm>
#include <vector>

#include "SFile.h"
#include "SFileArchives.h"
#include "SFileInternal.h"
#include "SFileJournal.h"
#include "SFileModify.h"
#include "SFileSpace.h"
#include "system/file/File.h"
#include "system/memory/Memory.h"

namespace System_SFile {

using Vestrane::CoreString;

namespace {

using Bytes = std::vector<uint8_t, Vestrane::Memory::AllocSTL<uint8_t>>;
constexpr uint32_t k_Chunk = 1u << 20;

void Refuse(const char* path, const char* why) { PushApiError(1006, "SFileOpenArchive - %s - %s", path, why); }

struct Stream {
    Vestrane::File::StreamRecord* record = nullptr;
    ~Stream() {
        if (record)
            Vestrane::File::Close(record);
    }
    bool Open(const char* path, uint32_t mode) { return Vestrane::File::Open(path, mode, &record); }
    int64_t Size() const {
        Vestrane::File::FileInfo info;
        return record && Vestrane::File::GetStreamInfo(record, &info) ? static_cast<int64_t>(info.size) : -1;
    }
    bool ReadAt(void* buffer, int64_t position, uint32_t count) const {
        uint32_t got = count;
        return Vestrane::File::ReadFromOffset(record, buffer, position, &got) && got == count;
    }
    bool WriteAt(const void* buffer, int64_t position, uint32_t count) const {
        uint32_t done = count;
        return Vestrane::File::WriteFromOffset(record, buffer, position, &done) && done == count;
    }
    void Close() {
        if (record)
            Vestrane::File::Close(record);
        record = nullptr;
    }
};

struct BackupRecord {
    int64_t start;
    uint32_t headerSize;
    int64_t tailPosition;
    uint32_t tailLength;
    int64_t size;  // of the backup
    int64_t TailEnd() const { return tailPosition + tailLength; }
    // Where the tail ends in the backup, and its journal begins.
    int64_t Covered() const { return static_cast<int64_t>(k_BackupRecordSize + headerSize) + tailLength; }
};

// Checks the backup of an archive at `start` against the archive file of
// `fileSize` bytes; fills `record` and the old archive `probe` (its header).
bool CheckBackup(const Stream& backup, int64_t start, int64_t fileSize, BackupRecord* record, Archive* probe,
                 const char** why) {
    const int64_t size = backup.Size();
    uint8_t raw[k_BackupRecordSize];
    if (size < static_cast<int64_t>(k_BackupRecordSize) || !backup.ReadAt(raw, 0, sizeof raw)) {
        *why = "the backup is truncated";
        return false;
    }
    record->start = static_cast<int64_t>(Load64(raw));
    record->headerSize = Load32(raw + 8);
    record->tailPosition = static_cast<int64_t>(Load64(raw + 16));
    record->tailLength = Load32(raw + 24);
    record->size = size;
    if (record->start != start) {
        *why = "the backup is of an archive at another position";
        return false;
    }
    if (record->headerSize != 32 && record->headerSize != 44 && record->headerSize != 208) {
        *why = "the backup's header size is not one of a format";
        return false;
    }
    if (record->tailPosition < 0 || record->tailPosition < start + static_cast<int64_t>(record->headerSize) ||
        record->tailPosition > 0x7FFFFFFFFFFFFFFFll - record->tailLength) {
        *why = "the backup's tail lies before the end of the header";
        return false;
    }
    // In-place rewrites' journal records may follow the tail.
    if (size < record->Covered()) {
        *why = "the backup's length does not match its record";
        return false;
    }
    uint8_t header[k_HeaderImageSize] = {};
    if (!backup.ReadAt(header, k_BackupRecordSize, record->headerSize)) {
        *why = "the backup cannot be read";
        return false;
    }
    // The header it holds must be one this library opens, ending where the
    // tail ends.
    const int64_t tailEnd = record->TailEnd();
    const int64_t reach = (fileSize > tailEnd ? fileSize : tailEnd) - start;
    probe->start = start;
    if (!ParseArchiveHeader(probe, header, record->headerSize, static_cast<uint64_t>(reach)) ||
        probe->end != tailEnd) {
        *why = "the header in the backup does not match its tail";
        return false;
    }
    return true;
}

// Whether the archive file is the one the backup was written for: the same
// header but for the cleared signature (compared within the signature's
// 512-byte sector, which a torn header write cannot leave half new), and the
// bytes below the tail still there.
bool BelongsToArchive(const Stream& archive, int64_t fileSize, const BackupRecord& record, const Archive& probe,
                      const char** why) {
    if (fileSize < record.tailPosition) {
        *why = "the archive's file is shorter than the archive its backup was written for";
        return false;
    }
    const int64_t sectorEnd = (record.start & ~int64_t{511}) + 512;
    const int64_t compared = std::min<int64_t>(record.start + record.headerSize, sectorEnd) - record.start;
    uint8_t onDisk[k_HeaderImageSize];
    if (compared > 4 &&
        (!archive.ReadAt(onDisk, record.start, static_cast<uint32_t>(compared)) ||
         !std::equal(onDisk + 4, onDisk + compared, probe.header + 4))) {
        *why = "the backup belongs to another archive (its header is not this archive's)";
        return false;
    }
    return true;
}

// The archive as the restore will leave it, for reading its old tables: the
// header and the tail from the backup, the rest from the archive's file.
struct OldArchiveBytes {
    const Stream* archive;
    const Stream* backup;
    const BackupRecord* record;
};

bool ReadOldArchive(void* context, void* buffer, uint64_t position, uint32_t length) {
    const OldArchiveBytes* old = static_cast<const OldArchiveBytes*>(context);
    const BackupRecord& r = *old->record;
    if (position > static_cast<uint64_t>(r.TailEnd() - r.start) ||
        length > static_cast<uint64_t>(r.TailEnd() - r.start) - position)
        return false;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    int64_t at = r.start + static_cast<int64_t>(position);
    const int64_t end = at + length;
    while (at < end) {
        const int64_t headerEnd = r.start + r.headerSize;
        int64_t pieceEnd;
        bool ok;
        if (at < headerEnd) {
            pieceEnd = std::min(end, headerEnd);
            ok = old->backup->ReadAt(out, k_BackupRecordSize + (at - r.start), static_cast<uint32_t>(pieceEnd - at));
        } else if (at < r.tailPosition) {
            pieceEnd = std::min(end, r.tailPosition);
            ok = old->archive->ReadAt(out, at, static_cast<uint32_t>(pieceEnd - at));
        } else {
            pieceEnd = end;
            ok = old->backup->ReadAt(out, k_BackupRecordSize + r.headerSize + (at - r.tailPosition),
                                     static_cast<uint32_t>(pieceEnd - at));
        }
        if (!ok)
            return false;
        out += pieceEnd - at;
        at = pieceEnd;
    }
    return true;
}

// Where the runs the old archive's files and tables use below its tail
// start (relative to its start), in order.
struct OldRuns {
    std::vector<uint64_t> starts;
    uint64_t tail = 0;
};

bool LoadOldRuns(Archive* probe, const BackupRecord& record, OldRuns* old) {
    if (!ReadBlockTable(probe) || !ReadHighOffsetTable(probe))
        return false;
    old->tail = static_cast<uint64_t>(record.tailPosition - record.start);
    PrepareSpace(probe, record.headerSize, old->tail);
    for (const auto& run : probe->space.kept)
        old->starts.push_back(run.first);
    return true;
}

// Whether a record saving [from, to) (relative) keeps to the file it was
// saved for: an in-place rewrite saves bytes of its own file's run (from
// where its earlier writes stopped saving) and of the free runs behind it,
// so no run of another file or table starts inside a record below the tail.
bool KeepsToItsRun(const OldRuns& old, uint64_t from, uint64_t to) {
    to = std::min(to, old.tail);
    const auto next = std::upper_bound(old.starts.begin(), old.starts.end(), from);
    return next == old.starts.end() || *next >= to;
}

// The records the restore may replay: each inside the archive as it was
// prepared (a legacy record cut at its end) and kept to its run.
bool CheckRecords(const Journal& journal, const BackupRecord& record, Archive* probe,
                  std::vector<JournalRecord>* records, const char** why) {
    const int64_t first = record.start + record.headerSize;
    const int64_t end = record.TailEnd();
    for (JournalRecord saved : journal.records) {
        if (saved.position < first) {
            *why = "the backup's journal reaches into the header";
            return false;
        }
        if (saved.position >= end || static_cast<int64_t>(saved.length) > end - saved.position) {
            if (!journal.legacy) {
                *why = "a record of the backup's journal lies past the archive as it was prepared";
                return false;
            }
            // Saved by the legacy writer up to the file's end: what lies
            // past the archive's end was never the old archive's.
            if (saved.position >= end)
                continue;
            saved.length = static_cast<uint32_t>(end - saved.position);
        }
        records->push_back(saved);
    }
    if (records->empty())
        return true;
    OldRuns old;
    if (!LoadOldRuns(probe, record, &old)) {
        *why = "the tables of the archive in the backup cannot be read";
        return false;
    }
    for (const JournalRecord& saved : *records) {
        const uint64_t from = static_cast<uint64_t>(saved.position - record.start);
        if (!KeepsToItsRun(old, from, from + saved.length)) {
            *why = "a record of the backup's journal lies over another file's run";
            return false;
        }
    }
    return true;
}

} // namespace

bool RestoreFromBackup(const char* path, int64_t start, bool writable) {
    const CoreString backupPath = CoreString(path) + k_BackupSuffix;
    const bool haveBackup = Vestrane::File::Exists(backupPath.c_str()) == Vestrane::File::Kind::file;
    namespace Mode = Vestrane::File::Mode;
    uint8_t signature[4];
    {
        Stream archive;
        if (!archive.Open(path, Mode::read | Mode::shareRead | Mode::mustExist))
            return true;  // the open reports it
        if (!archive.ReadAt(signature, start, 4))
            return true;  // the header parser reports it
    }
    if (Load32(signature) != 0) {
        if (haveBackup && writable)
            Vestrane::File::Delete(backupPath.c_str());
        return true;
    }
    if (!haveBackup) {
        Refuse(path, "the archive's write-back never finished and it has no backup");
        return false;
    }
    Stream backup;
    if (!backup.Open(backupPath.c_str(), Mode::read | Mode::shareRead | Mode::mustExist)) {
        Refuse(path, "the archive's backup cannot be opened");
        return false;
    }
    Stream archive;
    if (!archive.Open(path, Mode::read | Mode::write | Mode::shareRead | Mode::mustExist)) {
        Refuse(path, "the archive cannot be opened to restore it from its backup");
        return false;
    }
    const int64_t fileSize = archive.Size();
    BackupRecord record{};
    Archive probe;
    const char* why = "";
    Journal journal;
    std::vector<JournalRecord> records;
    uint32_t crc = 0;
    if (!CheckBackup(backup, start, fileSize, &record, &probe, &why) ||
        !BelongsToArchive(archive, fileSize, record, probe, &why) ||
        !ReadJournal(backup.record, record.Covered(), record.size, &journal, &why)) {
        Refuse(path, why);
        return false;
    }
    if (!journal.legacy) {
        if (!BackupBytesCrc(backup.record, 0, static_cast<uint64_t>(record.Covered()), 0, &crc) ||
            crc != journal.coveredCrc) {
            Refuse(path, "the backup's header or tail is damaged");
            return false;
        }
        if (journal.archiveStart != start || fileSize < journal.archiveFileSize) {
            Refuse(path, "the backup belongs to another archive (this archive's file is shorter)");
            return false;
        }
    }
    const OldArchiveBytes oldBytes{&archive, &backup, &record};
    probe.stream = {&ReadOldArchive, nullptr, const_cast<OldArchiveBytes*>(&oldBytes)};
    if (!CheckRecords(journal, record, &probe, &records, &why)) {
        Refuse(path, why);
        return false;
    }
    // The runs in-place rewrites overwrote, the tail, all on disk, then the
    // header: a restore cut short leaves the signature zero and the backup
    // in place, so the next open restores again.
    bool ok = ReplayJournal(backup.record, records, archive.record);
    Bytes chunk(record.tailLength < k_Chunk ? record.tailLength : k_Chunk);
    for (uint64_t done = 0; ok && done < record.tailLength;) {
        const uint32_t count = static_cast<uint32_t>(
            record.tailLength - done < chunk.size() ? record.tailLength - done : chunk.size());
        ok = backup.ReadAt(chunk.data(), static_cast<int64_t>(k_BackupRecordSize + record.headerSize + done), count) &&
             archive.WriteAt(chunk.data(), record.tailPosition + static_cast<int64_t>(done), count);
        done += count;
    }
    uint8_t header[k_HeaderImageSize];
    ok = ok && backup.ReadAt(header, k_BackupRecordSize, record.headerSize) && Vestrane::File::Flush(archive.record) &&
         archive.WriteAt(header, start, record.headerSize) && Vestrane::File::Flush(archive.record);
    if (!ok) {
        Refuse(path, "the archive could not be restored from its backup (the backup is kept)");
        return false;
    }
    archive.Close();
    backup.Close();
    if (Vestrane::File::Delete(backupPath.c_str()))
        SyncFolderOf(backupPath.c_str());
    return true;
}

} // namespace System_SFile
