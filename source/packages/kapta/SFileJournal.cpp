// The journal of in-place rewrites in the archive's backup.

#include "SFileJournal.h"

#include <zlib.h>

#include "SFile.h"
#include "SFileArchives.h"
#include "SFileInternal.h"
#include "system/lock/Mutex.h"
#include "system/memory/Memory.h"

namespace System_SFile {

namespace {

using Bytes = std::vector<uint8_t, Vestrane::Memory::AllocSTL<uint8_t>>;
constexpr uint32_t k_Chunk = 1u << 20;

bool WriteAt(Vestrane::File::StreamRecord* file, const void* data, int64_t position, uint32_t count) {
    uint32_t done = count;
    return Vestrane::File::WriteFromOffset(file, data, position, &done) && done == count;
}

bool ReadAt(Vestrane::File::StreamRecord* file, void* data, int64_t position, uint32_t count) {
    uint32_t got = count;
    return Vestrane::File::ReadFromOffset(file, data, position, &got) && got == count;
}

void PutHead(uint8_t* head, uint32_t length, int64_t position) {
    Store32(head, k_JournalMagic);
    Store32(head + 4, length);
    Store64(head + 8, static_cast<uint64_t>(position));
    Store32(head + 16, 0);
    Store32(head + 20, 0);
}

} // namespace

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
    const int64_t fileSize = System_Kapta::HSFileGetSize(archive->m_hsfile);
    const int64_t at = archive->start + static_cast<int64_t>(position);
    if (fileSize < 0 || position > 0x7FFFFFFFFFFFFFFFull)
        return false;
    if (at >= fileSize || length == 0)
        return true;  // nothing there yet that the old archive could use
    if (length > static_cast<uint64_t>(fileSize - at))
        length = static_cast<uint64_t>(fileSize - at);
    if (length > 0xFFFFFFFFull - k_JournalRecordSize)
        return false;
    const uint32_t count = static_cast<uint32_t>(length);
    const Vestrane::CoreString path = archive->name + k_BackupSuffix;
    namespace Mode = Vestrane::File::Mode;
    Vestrane::File::StreamRecord* backup = nullptr;
    if (!Vestrane::File::Open(path.c_str(), Mode::read | Mode::write | Mode::mustExist, &backup))
        return false;
    const int64_t recordAt = static_cast<int64_t>(archive->journalEnd);
    uint8_t head[k_JournalRecordSize];
    PutHead(head, count, at);
    uLong crc = crc32(0, head, 16);
    Bytes chunk(count < k_Chunk ? count : k_Chunk);
    bool ok = true;
    for (uint32_t done = 0; ok && done < count;) {
        const uint32_t now = count - done < k_Chunk ? count - done : k_Chunk;
        int32_t got = 0;
        ok = System_Kapta::HSFileRead(archive->m_hsfile, chunk.data(), at + done, static_cast<int32_t>(now), &got) &&
             static_cast<uint32_t>(got) == now &&
             WriteAt(backup, chunk.data(), recordAt + k_JournalRecordSize + done, now);
        crc = crc32(crc, chunk.data(), now);
        done += now;
    }
    Store32(head + 16, static_cast<uint32_t>(crc));
    ok = ok && WriteAt(backup, head, recordAt, k_JournalRecordSize) && Vestrane::File::Flush(backup);
    if (ok)
        archive->journalEnd += k_JournalRecordSize + static_cast<uint64_t>(count);
    else
        Vestrane::File::SetEOF(backup, recordAt, 0);  // a later record starts here again
    ok = Vestrane::File::Close(backup) && ok;
    if (!ok)
        PushTableError("System_SFile::JournalOverwrite", "the bytes to be overwritten cannot be saved");
    return ok;
}

std::vector<JournalRecord> ReadJournal(Vestrane::File::StreamRecord* backup, int64_t from, int64_t end) {
    std::vector<JournalRecord> records;
    Bytes chunk;
    for (int64_t at = from; end - at >= k_JournalRecordSize;) {
        uint8_t head[k_JournalRecordSize];
        if (!ReadAt(backup, head, at, k_JournalRecordSize) || Load32(head) != k_JournalMagic)
            break;
        const uint32_t length = Load32(head + 4);
        const int64_t position = static_cast<int64_t>(Load64(head + 8));
        if (position < 0 || static_cast<uint64_t>(end - at - k_JournalRecordSize) < length)
            break;
        uLong crc = crc32(0, head, 16);
        chunk.resize(length < k_Chunk ? length : k_Chunk);
        bool read = true;
        for (uint32_t done = 0; read && done < length;) {
            const uint32_t now = length - done < k_Chunk ? length - done : k_Chunk;
            read = ReadAt(backup, chunk.data(), at + k_JournalRecordSize + done, now);
            crc = crc32(crc, chunk.data(), now);
            done += now;
        }
        if (!read || static_cast<uint32_t>(crc) != Load32(head + 16))
            break;
        records.push_back({position, length, at + k_JournalRecordSize});
        at += k_JournalRecordSize + static_cast<int64_t>(length);
    }
    return records;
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
