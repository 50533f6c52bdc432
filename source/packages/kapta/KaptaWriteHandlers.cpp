// The raw and sectored writers.

#include "KaptaWriteHandlers.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <zlib.h>

#include "KaptaLayers.h"
#include "SFileArchives.h"
#include "SFileJournal.h"
#include "SFileModify.h"
#include "SFileOverwrites.h"
#include "SFilePackedTables.h"
#include "SFileSpace.h"
#include "system/debug/ErrorStack.h"
#include "system/lock/Mutex.h"
#include "system/memory/Memory.h"

namespace System_Kapta {

namespace {

using System_SFile::Archive;
using System_SFile::BlockEntry;

constexpr uint32_t k_SingleUnit = 0x01000000u;
constexpr uint32_t k_SectorChecksums = 0x04000000u;
constexpr uint64_t k_Below4G = 0x100000000ull;
// A batch of sectors compressed before one raw write.
constexpr uint32_t k_BatchBytes = 1u << 20;

const char k_TooLarge[] = "Individual Files over 2GB are not supported within a Kapta, please split the file.";

void PushWriteError(int32_t code, const char* operation, const char* what) {
    char text[256];
    std::snprintf(text, sizeof text, "%s - %s", operation, what);
    Vestrane::Debug::PushError(code, text, Vestrane::Debug::k_CategoryArchive);
}

void ReleaseOldRun(FileHandle* handle, const BlockEntry& old) {
    Archive* archive = handle->archivePtr;
    if (archive && old.offset >= 0 && old.offset != handle->blockEntry.offset)
        System_SFile::ReleaseRun(archive, old.offset, old.storedSize, false);
}

// A new file's entry with the run it took, not yet published (no
// k_FileExists): what write-back drops when its writer never finishes.
void StoreUnpublished(FileHandle* handle) {
    Archive* archive = handle->archivePtr;
    if (!archive || handle->blockIndex == k_NoBlockIndex)
        return;
    Vestrane::Lock::ScopedLock hold(&archive->lock, true);
    System_SFile::StoreBlockEntry(archive, handle->blockIndex, handle->blockEntry);
}

// A file just placed: when its bytes go through an MD5 verification view,
// the view's region starts where the file now starts, so its digests cover
// the file's stored bytes and land behind them.
void PointVerifyViewAt(FileHandle* archiveFile, int64_t baseOffset) {
    if (archiveFile && archiveFile->md5VerifyData)
        SetMD5RegionPosition(archiveFile, baseOffset);
}

// A verification view the writer's bytes go through, or null.
FileHandle* VerifyViewOf(FileHandle* archiveFile) {
    return archiveFile && archiveFile->md5VerifyData ? archiveFile : nullptr;
}

// An in-place rewrite failed after its first byte went out: the archive's
// write-back is refused, so that the next open restores it from the backup
// (whose journal holds the overwritten bytes).
void RollBackArchive(Archive* archive) {
    if (!archive)
        return;
    Vestrane::Lock::ScopedLock hold(&archive->lock, true);
    archive->rollBack = true;
}

// A file is placed with `size` bytes: its promise (what its create reserved,
// 0 for a rewrite) is raised to them first, so that it never takes what
// other files were promised, nor room the archive's header cannot point at.
bool PromiseRun(Archive* archive, uint64_t size, uint64_t* reservation, const char* operation) {
    if (size <= *reservation)
        return true;
    if (!System_SFile::RaisePromise(archive, *reservation, size)) {
        PushWriteError(1006, operation, "the archive has no room for the file");
        return false;
    }
    *reservation = size;
    return true;
}

// A rewrite that wrote nothing (`unwritten`) and kept the file's size leaves
// the file as it was: true when `entry` went back to `old`.
bool KeepUnwrittenRewrite(bool unwritten, const BlockEntry& old, BlockEntry* entry) {
    if (!unwritten || entry->logicalSize != old.logicalSize)
        return false;
    *entry = old;
    return true;
}

void PushRemoved(const char* operation) {
    PushWriteError(1006, operation, "the file was removed while it was written; nothing of it is kept");
}

void PutWords(uint8_t* bytes, const uint32_t* words, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        System_SFile::Store32(bytes + i * 4, words[i]);
}

} // namespace

// ---------------------------------------------------------------------------
// What the writers share

WriterRun::WriterRun(FileHandle* handle, bool moved)
    : m_file(handle),
      m_old(handle->blockEntry),
      m_moved(moved) {}

bool WriterRun::Publish(const std::vector<uint64_t>* overwrites) {
    FileHandle* handle = m_file;
    Archive* archive = handle->archivePtr;
    BlockEntry& entry = handle->blockEntry;
    m_published = true;
    entry.flags |= System_SFile::k_FileExists;
    if (!archive || handle->blockIndex == k_NoBlockIndex)
        return true;
    Vestrane::Lock::ScopedLock hold(&archive->lock, true);
    // A rewrite's entry stays live while its file is named; one removed or
    // replaced by name meanwhile is not brought back.
    bool live = true;
    if (Rewrite()) {
        BlockEntry current{};
        live = System_SFile::GetBlockEntry(archive, handle->blockIndex, &current) &&
               (current.flags & System_SFile::k_FileExists);
    }
    if (live) {
        System_SFile::StoreBlockEntry(archive, handle->blockIndex, entry);
        if (!Rewrite())
            System_SFile::RetireReplacedEntry(archive, handle->blockIndex, handle->name);
    } else {
        entry.flags &= ~System_SFile::k_FileExists;
    }
    if (overwrites)
        for (uint64_t id : *overwrites)
            System_SFile::EndOverwrite(archive, id);
    return live;
}

bool WriterRun::FlushDigests(FileHandle* archiveFile) {
    FileHandle* view = VerifyViewOf(archiveFile);
    if (!view || !view->stack)
        return true;
    LayerRequest request{};
    request.operation = k_OpFlush;
    request.handle = view;
    return CallTop(view->stack, &request);
}

bool WriterRun::PublishPlaced(FileHandle* archiveFile, const char* operation) {
    BlockEntry& entry = m_file->blockEntry;
    Archive* archive = m_file->archivePtr;
    // Without its digests the file cannot be read: it is not published.
    bool published = FlushDigests(archiveFile);
    if (!published)
        m_failed = true;
    else
        published = Publish();
    if (!published) {
        if (m_published)
            PushRemoved(operation);
        if (archive && m_placed)
            System_SFile::ReleaseRun(archive, entry.offset, entry.storedSize, false);
        return false;
    }
    // A rewrite moved elsewhere gives its old run up once the new one is
    // the file's.
    if (m_moved && m_placed)
        ReleaseOldRun(m_file, m_old);
    return true;
}

bool WriterRun::PublishEmpty(const char* operation) {
    BlockEntry& entry = m_file->blockEntry;
    entry.offset = 0;
    entry.logicalSize = 0;
    entry.storedSize = 0;
    if (!Publish()) {
        PushRemoved(operation);
        return false;
    }
    if (m_moved)
        ReleaseOldRun(m_file, m_old);
    return true;
}

bool WriterRun::FlushVersionDigests(FileHandle* archiveFile) {
    if (FlushDigests(archiveFile))
        return true;
    RollBackArchive(m_file->archivePtr);
    m_failed = true;
    return false;
}

bool WriterRun::PublishVersion(InPlaceRoom* room, const char* operation) {
    const bool published = Publish(&room->Overwrites());
    room->Published(published ? m_file->blockEntry.storedSize : 0);
    if (!published)
        PushRemoved(operation);
    return published;
}

InPlaceRoom::InPlaceRoom(FileHandle* handle, const BlockEntry& old)
    : m_handle(handle),
      m_offset(old.offset),
      m_held(handle->archivePtr && old.offset >= 0 ? System_SFile::SizeWithOverhead(handle->archivePtr, old.storedSize)
                                                   : 0),
      m_kept(m_held) {}

InPlaceRoom::~InPlaceRoom() {
    Archive* archive = m_handle->archivePtr;
    if (!archive)
        return;
    // A write that failed half-way left its overwrite open.
    for (uint64_t id : m_overwrites)
        System_SFile::EndOverwrite(archive, id);
    if (m_offset >= 0 && m_held > m_kept)
        System_SFile::ResizeInPlace(archive, m_offset, m_held, m_kept, true);
}

bool InPlaceRoom::Make(uint64_t storedSize, const char* operation) {
    Archive* archive = m_handle->archivePtr;
    if (!archive || m_offset < 0) {
        PushWriteError(87, operation, "the file has no space yet");
        return false;
    }
    const uint64_t needed = System_SFile::SizeWithOverhead(archive, storedSize);
    if (needed > m_held && needed > System_SFile::RoomForRewrite(archive, m_offset, m_held, true)) {
        PushWriteError(87, operation, "the data does not fit the file's space");
        return false;
    }
    // Saved unless an earlier version of this writer saved all of it: a
    // record starts at the file's run (the restoring open checks that it
    // keeps to it), and the older records put back what lay there before the
    // session over what a newer one saved of an earlier version.
    if (needed > m_journaled) {
        if (!System_SFile::JournalOverwrite(archive, static_cast<uint64_t>(m_offset), needed))
            return false;
        m_journaled = needed;
    }
    // Another writer may have taken the room behind the file meanwhile.
    if (needed > m_held) {
        if (!System_SFile::ResizeInPlace(archive, m_offset, m_held, needed, true)) {
            PushWriteError(87, operation, "the data does not fit the file's space");
            return false;
        }
        m_held = needed;
    }
    return true;
}

void InPlaceRoom::BeginVersion(FileHandle* verifyView, uint64_t storedSize) {
    if (m_versions > 0)
        RestartMD5Writes(verifyView);
    Archive* archive = m_handle->archivePtr;
    if (!archive || m_offset < 0)
        return;
    const uint64_t id = System_SFile::BeginOverwrite(archive, static_cast<uint64_t>(m_offset),
                                                     System_SFile::SizeWithOverhead(archive, storedSize));
    if (id)
        m_overwrites.push_back(id);
}

void InPlaceRoom::Published(uint64_t storedSize) {
    m_pending = false;
    m_overwrites.clear();
    Archive* archive = m_handle->archivePtr;
    m_kept = archive ? System_SFile::SizeWithOverhead(archive, storedSize) : storedSize;
}

// ---------------------------------------------------------------------------
// Raw writers

KaptaReadWriteHandler::KaptaReadWriteHandler(FileHandle* handle, FileHandle* archiveFile, bool inPlace)
    : KaptaReadHandler(handle, archiveFile),
      WriterRun(handle, !inPlace && handle->blockEntry.offset >= 0),
      m_reservation(handle->blockEntry.offset < 0 ? handle->blockEntry.logicalSize : 0) {}

bool KaptaReadWriteHandler::Place() {
    if (Placed())
        return true;
    static const char k_Name[] = "System_Kapta::KaptaReadWriteHandler::WriteData";
    Archive* archive = m_handle->archivePtr;
    if (!archive)
        return false;
    BlockEntry& entry = m_handle->blockEntry;
    // A rewritten file's run is as long as its new content; its old stored
    // size says nothing about it.
    const uint64_t size = m_moved || !entry.storedSize ? entry.logicalSize : entry.storedSize;
    // No room in the archive fails the file: a rewrite keeps its old
    // content, a new file is never made.
    if (!PromiseRun(archive, size, &m_reservation, k_Name)) {
        m_failed = true;
        return false;
    }
    // A run is not taken on the thread of an unfinished sectored file.
    if (!System_SFile::AcquireSectoredWriter(archive)) {
        PushWriteError(1006, k_Name, "a sectored file of this archive is being written on this thread");
        return false;
    }
    const uint64_t position = System_SFile::TakeSpace(archive, size, false, m_reservation);
    m_reservation = 0;
    System_SFile::ReleaseSectoredWriter(archive);
    m_placed = true;
    m_taken = size;
    entry.offset = static_cast<int64_t>(position);
    RefreshBaseOffset();
    PointVerifyViewAt(ArchiveFile(), BaseOffset());
    // A rewritten file's table entry keeps its old run until the new one is
    // published: until then readers and write-back see the old file.
    if (!m_moved)
        StoreUnpublished(m_handle);
    return true;
}

bool KaptaReadWriteHandler::WriteRaw(const void* buffer, uint64_t position, uint32_t amount) {
    return amount == 0 || RawWrite(buffer, static_cast<int64_t>(position), static_cast<int32_t>(amount));
}

bool KaptaReadWriteHandler::WriteData(const void* buffer, int64_t position, int32_t amount) {
    BlockEntry& entry = m_handle->blockEntry;
    if (amount < 0) {
        PushWriteError(87, "System_Kapta::KaptaReadWriteHandler::WriteData", k_TooLarge);
        return false;
    }
    uint64_t limit = entry.storedSize > entry.logicalSize ? entry.storedSize : entry.logicalSize;
    if (m_moved)
        limit = entry.logicalSize;
    if (m_placed && m_taken < limit)
        limit = m_taken;
    if (m_complete || m_failed || m_published || position != static_cast<int64_t>(m_written) ||
        static_cast<uint64_t>(position) >= k_Below4G || static_cast<uint64_t>(position) + static_cast<uint64_t>(amount) > limit)
        return false;
    if (amount == 0)
        return true;
    if (!Place())
        return false;
    if (!WriteRaw(buffer, static_cast<uint64_t>(position), static_cast<uint32_t>(amount))) {
        m_failed = true;
        return false;
    }
    m_written += static_cast<uint32_t>(amount);
    if (m_written >= entry.logicalSize)
        m_complete = true;
    return true;
}

bool KaptaReadWriteHandler::FinishWrite() {
    static const char k_Name[] = "System_Kapta::KaptaReadWriteHandler::FinishWrite";
    if (m_published)
        return true;
    BlockEntry& entry = m_handle->blockEntry;
    Archive* archive = m_handle->archivePtr;
    if (m_failed) {
        // Never published (write-back drops it; a rewritten file keeps its
        // old run); the new run given back, and a promise not placed.
        if (archive && Placed() && m_taken)
            System_SFile::TrimSpace(archive, entry.offset, m_taken, 0, false);
        m_taken = 0;
        if (archive && m_reservation)
            System_SFile::ReturnReservedSpace(archive, m_reservation, false);
        m_reservation = 0;
        return false;
    }
    if (KeepUnwrittenRewrite(m_moved && !Placed(), m_old, &entry)) {
        m_published = true;
        return true;
    }
    if (!Placed()) {
        // Nothing went out: an empty entry, and the promise given back.
        if (archive && m_reservation)
            System_SFile::ReturnReservedSpace(archive, m_reservation, false);
        m_reservation = 0;
        return PublishEmpty(k_Name);
    }
    if (archive && m_taken)
        System_SFile::TrimSpace(archive, entry.offset, m_taken, m_written, false);
    m_taken = m_written;
    entry.logicalSize = m_written;
    entry.storedSize = m_written;
    return PublishPlaced(ArchiveFile(), k_Name);
}

KaptaInPlaceReadWriteHandler::KaptaInPlaceReadWriteHandler(FileHandle* handle, FileHandle* archiveFile)
    : KaptaReadWriteHandler(handle, archiveFile, true), m_room(handle, handle->blockEntry) {}

bool KaptaInPlaceReadWriteHandler::WriteData(const void* buffer, int64_t position, int32_t amount) {
    static const char k_Name[] = "System_Kapta::KaptaInPlaceReadWriteHandler::WriteData";
    BlockEntry& entry = m_handle->blockEntry;
    if (amount < 0) {
        PushWriteError(87, k_Name, k_TooLarge);
        return false;
    }
    if (m_failed)
        return false;
    if (position != 0 || static_cast<uint64_t>(amount) > entry.logicalSize) {
        PushWriteError(87, k_Name, "the data does not fit the file's space");
        return false;
    }
    // Room for the whole new version, the bytes it overwrites saved first.
    if (!m_room.Make(static_cast<uint64_t>(amount), k_Name))
        return false;
    Archive* archive = m_handle->archivePtr;
    // Handles open on the file learn that its bytes change, before the first
    // of them goes out; a version after another starts its digests over.
    m_room.BeginVersion(VerifyViewOf(ArchiveFile()), static_cast<uint64_t>(amount));
    const BlockEntry before = entry;
    entry.offset = m_old.offset;
    entry.storedSize = static_cast<uint64_t>(amount);
    entry.logicalSize = static_cast<uint64_t>(amount);
    if (!WriteRaw(buffer, 0, static_cast<uint32_t>(amount))) {
        // Half of it may be out: the session is rolled back from the backup.
        RollBackArchive(archive);
        entry = before;
        m_failed = true;
        return false;
    }
    m_written = static_cast<uint32_t>(amount);
    m_room.VersionWritten();
    return true;
}

bool KaptaInPlaceReadWriteHandler::FinishWrite() {
    if (m_failed)
        return false;
    if (!m_room.Pending())
        return true;
    BlockEntry& entry = m_handle->blockEntry;
    // The version as written, whatever size was set since.
    entry.offset = m_old.offset;
    entry.storedSize = m_written;
    entry.logicalSize = m_written;
    // An empty file has no run: like a new empty file it lies at 0, and the
    // room goes when the writer does.
    if (entry.logicalSize == 0)
        entry.offset = 0;
    return FlushVersionDigests(ArchiveFile()) &&
           PublishVersion(&m_room, "System_Kapta::KaptaInPlaceReadWriteHandler::FinishWrite");
}

// ---------------------------------------------------------------------------
// Sector writers

SectorReadWriteHandler::SectorReadWriteHandler(FileHandle* handle, FileHandle* archiveFile, void* tableRoom,
                                               bool inPlace)
    : SectorReadHandler(handle, archiveFile, tableRoom),
      WriterRun(handle, !inPlace && handle->blockEntry.offset >= 0),
      m_tableCapacity(tableRoom ? handle->sectorTableSize / 4 : 0),
      m_reservation(handle->blockEntry.offset < 0 ? handle->blockEntry.logicalSize : 0) {
    Archive* archive = handle->archivePtr;
    // Written files are cut in the archive's sectors, whatever the reader
    // took from the entry.
    m_sectorSize = archive && archive->sectorSize ? archive->sectorSize : 4096;
    if (!m_table)
        m_tableCapacity = 0;
    else if (m_tableState != k_TableInRoom)
        m_tableCapacity = 3;
    if (archive)
        for (uint16_t type : archive->compressionTypes) {
            if (m_typeCount == sizeof m_types / sizeof m_types[0])
                break;
            m_types[m_typeCount++] = {static_cast<uint8_t>(type & 0xFF), static_cast<uint8_t>(type >> 8)};
        }
    if (m_typeCount == 0)
        m_types[m_typeCount++] = {System_SComp::k_TypeZlib, 0};
}

SectorReadWriteHandler::~SectorReadWriteHandler() {
    // A writer dropped without its finish still gives the cursor back.
    if (m_lockHeld)
        ReleasePlacement(false, 0);
}

void SectorReadWriteHandler::StartFromNewBytes() {
    ReleaseTables();
    m_checksumCapacity = 0;
    m_bufferedSector = -1;
    m_started = true;
}

uint32_t SectorReadWriteHandler::WrittenSectorLength(uint32_t index) const {
    const uint64_t start = static_cast<uint64_t>(index) * m_sectorSize;
    const uint64_t logical = m_handle->blockEntry.logicalSize;
    if (start >= logical)
        return 0;
    return logical - start < m_sectorSize ? static_cast<uint32_t>(logical - start) : m_sectorSize;
}

uint32_t SectorReadWriteHandler::SectorsPerBatch() const {
    const uint32_t batch = k_BatchBytes / m_sectorSize;
    return batch ? batch : 1;
}

bool SectorReadWriteHandler::EnsureTable(uint32_t sectors) {
    const uint64_t words = static_cast<uint64_t>(sectors) + 2;
    if (words <= m_tableCapacity)
        return true;
    if (words * 4 >= k_Below4G)
        return false;
    uint32_t* table = static_cast<uint32_t*>(
        Vestrane::Memory::Allocate(static_cast<size_t>(words * 4), Vestrane::Memory::k_ZeroFill));
    if (m_table && m_tableCapacity)
        std::memcpy(table, m_table, m_tableCapacity * 4);
    if (m_tableState == k_TableOnHeap && m_table)
        Vestrane::Memory::Free(m_table);
    m_table = table;
    m_tableCapacity = static_cast<uint32_t>(words);
    m_tableState = k_TableOnHeap;
    return true;
}

bool SectorReadWriteHandler::SetUpTable() {
    BlockEntry& entry = m_handle->blockEntry;
    const uint64_t logical = entry.logicalSize;
    if (logical == 0 || logical >= k_Below4G)
        return false;
    const uint64_t sectors = (logical - 1) / m_sectorSize + 1;
    if (!EnsureTable(static_cast<uint32_t>(sectors)))
        return false;
    m_count = static_cast<uint32_t>(sectors);
    std::memset(m_table, 0, (static_cast<size_t>(m_count) + 2) * 4);
    if (m_count > 1) {
        m_table[0] = (m_count + 2) * 4;
        entry.flags &= ~k_SingleUnit;
    } else {
        m_table[0] = 0;
        entry.flags |= k_SingleUnit;
        entry.flags &= ~k_SectorChecksums;
    }
    return true;
}

bool SectorReadWriteHandler::BeginWrite() {
    if (m_written > 0)
        return false;
    const uint64_t logical = m_handle->blockEntry.logicalSize;
    if (logical >= k_Below4G)
        return false;
    const uint64_t sectors = logical ? (logical - 1) / m_sectorSize + 1 : 0;
    return EnsureTable(static_cast<uint32_t>(sectors));
}

bool SectorReadWriteHandler::CompressSectors(const uint8_t* data, uint32_t first, uint32_t count, uint8_t* scratch,
                                             uint32_t* length) {
    uint32_t used = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t index = first + k;
        const uint32_t input = WrittenSectorLength(index);
        uint32_t produced = input;
        int needsChecksum = 0;
        if (!System_SComp::Compress(scratch + used, &produced, &needsChecksum,
                                    data + static_cast<size_t>(k) * m_sectorSize, input, m_typeCount, m_types))
            return false;
        // Sums only for a file whose entry says its sectors have them.
        if (needsChecksum && m_count > 1 && (m_handle->blockEntry.flags & k_SectorChecksums)) {
            if (!m_checksums || m_checksumCapacity < m_count) {
                uint32_t* sums = static_cast<uint32_t*>(
                    Vestrane::Memory::Allocate(static_cast<size_t>(m_count) * 4, Vestrane::Memory::k_ZeroFill));
                if (m_checksums) {
                    std::memcpy(sums, m_checksums, static_cast<size_t>(m_checksumCapacity) * 4);
                    Vestrane::Memory::Free(m_checksums);
                }
                m_checksums = sums;
                m_checksumCapacity = m_count;
            }
            const uint32_t sum = static_cast<uint32_t>(adler32(1, scratch + used, produced));
            m_checksums[index] = sum ? sum : 0xFFFFFFFFu;
        }
        const uint64_t next = static_cast<uint64_t>(m_table[index]) + produced;
        if (next >= k_Below4G)
            return false;
        m_table[index + 1] = static_cast<uint32_t>(next);
        used += produced;
    }
    *length = used;
    return true;
}

bool SectorReadWriteHandler::WriteSectors(const uint8_t* data, uint32_t first, uint32_t count) {
    const uint32_t batch = SectorsPerBatch();
    std::vector<uint8_t, Vestrane::Memory::AllocSTL<uint8_t>> scratch(
        static_cast<size_t>(count < batch ? count : batch) * m_sectorSize);
    for (uint32_t done = 0; done < count;) {
        const uint32_t now = count - done < batch ? count - done : batch;
        uint32_t length = 0;
        if (!CompressSectors(data + static_cast<size_t>(done) * m_sectorSize, first + done, now, scratch.data(),
                             &length) ||
            !WriteRawData(scratch.data(), m_table[first + done], static_cast<int32_t>(length)))
            return false;
        done += now;
    }
    return true;
}

bool SectorReadWriteHandler::WriteRawData(const void* buffer, int64_t position, int32_t amount) {
    Archive* archive = m_handle->archivePtr;
    if (amount < 0) {
        PushWriteError(87, "System_Kapta::SectorReadWriteHandler::WriteRawData", k_TooLarge);
        return false;
    }
    if (!archive)
        return false;
    if (!Placed()) {
        // The run is taken for the worst case (no sector shrinks) and cut to
        // what the table says once it is written.
        const uint64_t logical = m_handle->blockEntry.logicalSize;
        const uint64_t sectors = logical ? (logical - 1) / m_sectorSize + 1 : 0;
        const uint64_t worst = sectors > 1 ? logical + (sectors + 2) * 4 + sectors * 4 : logical;
        if (!PromiseRun(archive, worst, &m_reservation, "System_Kapta::SectorReadWriteHandler::WriteRawData"))
            return false;
        if (!System_SFile::AcquireSectoredWriter(archive)) {
            PushWriteError(1006, "System_Kapta::SectorReadWriteHandler::WriteRawData",
                           "another sectored file of this archive is being written on this thread");
            return false;
        }
        m_lockHeld = true;
        m_placed = true;
        m_taken = worst;
        m_handle->blockEntry.offset = static_cast<int64_t>(System_SFile::TakeSpace(archive, worst, false, m_reservation));
        m_reservation = 0;
        RefreshBaseOffset();
        PointVerifyViewAt(ArchiveFile(), BaseOffset());
    }
    // Never past the run this writer took: the bytes after it are another
    // file's or free.
    if (m_lockHeld && (position < 0 || static_cast<uint64_t>(position) + static_cast<uint64_t>(amount) > m_taken)) {
        PushWriteError(1006, "System_Kapta::SectorReadWriteHandler::WriteRawData", "the write leaves the file's run");
        return false;
    }
    return amount == 0 || RawWrite(buffer, position, amount);
}

bool SectorReadWriteHandler::PackChecksumTable(ByteBuffer* stored) {
    stored->clear();
    if (!m_checksums || m_count <= 1) {
        m_table[m_count + 1] = m_table[m_count];
        return true;
    }
    const uint32_t bytes = m_count * 4;
    stored->resize(bytes);
    PutWords(stored->data(), m_checksums, m_count);
    const System_SComp::Algorithm sparse = {System_SComp::k_TypeSparse, 0};
    uint32_t length = bytes;
    int needsChecksum = 0;
    if (!System_SComp::Compress(stored->data(), &length, &needsChecksum, stored->data(), bytes, 1, &sparse))
        return false;
    stored->resize(length);
    const uint64_t end = static_cast<uint64_t>(m_table[m_count]) + length;
    if (end >= k_Below4G)
        return false;
    m_table[m_count + 1] = static_cast<uint32_t>(end);
    return true;
}

bool SectorReadWriteHandler::WriteChecksumTable() {
    ByteBuffer stored;
    return PackChecksumTable(&stored) &&
           (stored.empty() || WriteRawData(stored.data(), m_table[m_count], static_cast<int32_t>(stored.size())));
}

void SectorReadWriteHandler::ReleasePlacement(bool committed, uint64_t storedSize) {
    Archive* archive = m_handle->archivePtr;
    if (m_lockHeld) {
        m_lockHeld = false;
        System_SFile::CommitSpace(archive, m_handle->blockEntry.offset, m_taken, committed ? storedSize : 0);
    }
    if (m_reservation && archive) {
        System_SFile::ReturnReservedSpace(archive, m_reservation, false);
        m_reservation = 0;
    }
}

bool SectorReadWriteHandler::WriteSectorTable() {
    bool ok = WriteChecksumTable();
    if (ok && !(m_handle->blockEntry.flags & k_SingleUnit)) {
        const uint32_t words = m_count + 2;
        std::vector<uint8_t, Vestrane::Memory::AllocSTL<uint8_t>> bytes(static_cast<size_t>(words) * 4);
        PutWords(bytes.data(), m_table, words);
        ok = WriteRawData(bytes.data(), 0, static_cast<int32_t>(bytes.size()));
    }
    BlockEntry& entry = m_handle->blockEntry;
    if (!ok) {
        m_failed = true;
        ReleasePlacement(false, 0);
        return false;
    }
    // The run is cut to the file before the entry is published: a reader
    // that finds the entry finds its bytes inside the archive.
    entry.storedSize = m_table[m_count + 1];
    ReleasePlacement(true, entry.storedSize);
    m_complete = true;
    return true;
}

bool SectorReadWriteHandler::WriteData(const void* buffer, int64_t position, int32_t amount) {
    const uint64_t logical = m_handle->blockEntry.logicalSize;
    if (amount < 0) {
        PushWriteError(87, "System_Kapta::SectorReadWriteHandler::WriteData", k_TooLarge);
        return false;
    }
    if (m_complete || m_failed || m_published || position != static_cast<int64_t>(m_written) ||
        static_cast<uint64_t>(position) >= k_Below4G ||
        static_cast<uint64_t>(position) + static_cast<uint64_t>(amount) > logical)
        return false;
    if (amount == 0)
        return true;
    if (!m_started)
        StartFromNewBytes();
    if (m_written == 0 && !SetUpTable())
        return false;
    const uint8_t* data = static_cast<const uint8_t*>(buffer);
    uint64_t at = static_cast<uint64_t>(position);
    uint64_t left = static_cast<uint64_t>(amount);
    bool ok = true;
    // The rest of a sector begun by an earlier write.
    if (m_buffered > 0) {
        const uint64_t take = left < m_sectorSize - m_buffered ? left : m_sectorSize - m_buffered;
        std::memcpy(m_sectorBuffer + m_buffered, data, static_cast<size_t>(take));
        m_buffered += static_cast<uint32_t>(take);
        data += take;
        at += take;
        left -= take;
        if (m_buffered == m_sectorSize || at == logical) {
            ok = WriteSectors(m_sectorBuffer, static_cast<uint32_t>((at - 1) / m_sectorSize), 1);
            m_buffered = 0;
        }
    }
    // Whole sectors straight from the caller, with the file's last one.
    if (ok && left > 0) {
        uint64_t whole = left / m_sectorSize;
        if (at + left == logical && left % m_sectorSize)
            ++whole;
        if (whole) {
            ok = WriteSectors(data, static_cast<uint32_t>(at / m_sectorSize), static_cast<uint32_t>(whole));
            const uint64_t used = whole * m_sectorSize < left ? whole * m_sectorSize : left;
            data += used;
            at += used;
            left -= used;
        }
    }
    // A sector begun here waits for the next write.
    if (ok && left > 0) {
        if (!m_sectorBuffer)
            m_sectorBuffer = static_cast<uint8_t*>(Vestrane::Memory::Allocate(m_sectorSize, Vestrane::Memory::k_ZeroFill));
        std::memcpy(m_sectorBuffer, data, static_cast<size_t>(left));
        m_buffered = static_cast<uint32_t>(left);
    }
    if (!ok) {
        m_failed = true;
        return false;
    }
    m_written += static_cast<uint32_t>(amount);
    if (m_written == logical)
        return WriteSectorTable();
    return true;
}

bool SectorReadWriteHandler::FinishWrite() {
    static const char k_Name[] = "System_Kapta::SectorReadWriteHandler::FinishWrite";
    if (m_published)
        return true;
    BlockEntry& entry = m_handle->blockEntry;
    if (m_failed) {
        ReleasePlacement(false, 0);
        return false;
    }
    if (m_complete)
        return PublishPlaced(ArchiveFile(), k_Name);
    if (KeepUnwrittenRewrite(m_moved && m_written == 0, m_old, &entry)) {
        m_published = true;
        return true;
    }
    if (m_written == 0) {
        // Nothing went out: an empty entry, nothing written for it.
        entry.flags &= ~k_SectorChecksums;
        ReleasePlacement(false, 0);
        return PublishEmpty(k_Name);
    }
    // Fewer bytes than announced: the file ends where the writes ended.
    entry.logicalSize = m_written;
    const uint32_t sectors = (m_written - 1) / m_sectorSize + 1;
    if (sectors == 1 && !Placed()) {
        // Nothing placed yet: the one pending sector becomes a single unit.
        m_count = 1;
        m_table[0] = 0;
        entry.flags |= k_SingleUnit;
        entry.flags &= ~k_SectorChecksums;
    } else {
        m_count = sectors;
    }
    if (m_buffered > 0) {
        const bool ok = WriteSectors(m_sectorBuffer, m_count - 1, 1);
        m_buffered = 0;
        if (!ok) {
            m_failed = true;
            ReleasePlacement(false, 0);
            return false;
        }
    }
    return WriteSectorTable() && PublishPlaced(ArchiveFile(), k_Name);
}

// In place: each write is the whole content, into the room the writer
// holds. Everything the file will hold (sectors, checksum table, offset
// table and the per-block MD5s behind them) is made and measured before the
// first byte goes out, and the bytes it overwrites are saved in the backup's
// journal first.

SectorInPlaceReadWriteHandler::SectorInPlaceReadWriteHandler(FileHandle* handle, FileHandle* archiveFile,
                                                             void* tableRoom)
    : SectorReadWriteHandler(handle, archiveFile, tableRoom, true), m_room(handle, handle->blockEntry) {}

bool SectorInPlaceReadWriteHandler::WriteData(const void* buffer, int64_t position, int32_t amount) {
    static const char k_Name[] = "System_Kapta::SectorInPlaceReadWriteHandler::WriteData";
    BlockEntry& entry = m_handle->blockEntry;
    if (amount < 0) {
        PushWriteError(87, k_Name, k_TooLarge);
        return false;
    }
    if (m_failed || position != 0 || static_cast<uint64_t>(amount) > entry.logicalSize || amount == 0)
        return false;
    if (m_old.offset < 0) {
        PushWriteError(87, k_Name, "the file has no space yet");
        return false;
    }
    const BlockEntry before = entry;
    StartFromNewBytes();
    entry.logicalSize = static_cast<uint64_t>(amount);
    ByteBuffer sectors(static_cast<size_t>(amount) + m_sectorSize);
    ByteBuffer checksums;
    uint32_t sectorBytes = 0;
    bool ok = SetUpTable();
    if (ok) {
        // Batch by batch into one buffer: no codec output is larger than
        // its sector.
        const uint8_t* data = static_cast<const uint8_t*>(buffer);
        const uint32_t batch = SectorsPerBatch();
        for (uint32_t done = 0; ok && done < m_count;) {
            const uint32_t now = m_count - done < batch ? m_count - done : batch;
            uint32_t length = 0;
            ok = CompressSectors(data + static_cast<size_t>(done) * m_sectorSize, done, now,
                                 sectors.data() + sectorBytes, &length);
            sectorBytes += length;
            done += now;
        }
    }
    ok = ok && PackChecksumTable(&checksums) && m_room.Make(m_table[m_count + 1], k_Name);
    Archive* archive = m_handle->archivePtr;
    if (!ok) {
        // The tables were made for the new bytes: the handle reads the file
        // as it is on, with its tables loaded again.
        entry = before;
        ReleaseTables();
        m_checksumCapacity = 0;
        if (!(entry.flags & k_SingleUnit))
            m_handle->read = &CallFirstRead;
        return false;
    }
    // Handles open on the file learn that its bytes change, before the first
    // of them goes out; a version after another starts its digests over.
    m_room.BeginVersion(VerifyViewOf(ArchiveFile()), m_table[m_count + 1]);
    ok = WriteRawData(sectors.data(), m_table[0], static_cast<int32_t>(sectorBytes)) &&
         (checksums.empty() ||
          WriteRawData(checksums.data(), m_table[m_count], static_cast<int32_t>(checksums.size())));
    if (ok && !(entry.flags & k_SingleUnit)) {
        ByteBuffer table(static_cast<size_t>(m_count + 2) * 4);
        PutWords(table.data(), m_table, m_count + 2);
        ok = WriteRawData(table.data(), 0, static_cast<int32_t>(table.size()));
    }
    if (!ok) {
        // Half of it may be out: the old run is gone and the new one is not
        // whole, so the session is rolled back from the backup.
        RollBackArchive(archive);
        entry = before;
        m_failed = true;
        return false;
    }
    m_written = static_cast<uint32_t>(amount);
    entry.storedSize = m_table[m_count + 1];
    m_version = entry;
    // Reads through this handle read the version it wrote.
    m_sectorCount = m_count;
    m_room.VersionWritten();
    return true;
}

bool SectorInPlaceReadWriteHandler::FinishWrite() {
    if (m_failed)
        return false;
    if (!m_room.Pending())
        return true;
    if (!FlushVersionDigests(ArchiveFile()))
        return false;
    // The version as written, whatever size was set since, with the sums the
    // checksum layer gave the handle's entry.
    BlockEntry& entry = m_handle->blockEntry;
    const uint32_t crc = entry.crc32;
    uint8_t md5[16];
    std::memcpy(md5, entry.md5, sizeof md5);
    entry = m_version;
    entry.crc32 = crc;
    std::memcpy(entry.md5, md5, sizeof md5);
    return PublishVersion(&m_room, "System_Kapta::SectorInPlaceReadWriteHandler::FinishWrite");
}

// ---------------------------------------------------------------------------

size_t WriteHandlerRoom() {
    size_t room = sizeof(KaptaReadWriteHandler);
    if (sizeof(KaptaInPlaceReadWriteHandler) > room)
        room = sizeof(KaptaInPlaceReadWriteHandler);
    if (sizeof(SectorReadWriteHandler) > room)
        room = sizeof(SectorReadWriteHandler);
    if (sizeof(SectorInPlaceReadWriteHandler) > room)
        room = sizeof(SectorInPlaceReadWriteHandler);
    return room;
}

IOHandler* CreateWriteHandler(void* room, FileHandle* handle, FileHandle* archiveFile, void* sectorTable,
                              bool sectored, bool inPlace) {
    IOHandler* handler;
    if (inPlace)
        handler = sectored ? static_cast<IOHandler*>(
                                 new (room) SectorInPlaceReadWriteHandler(handle, archiveFile, sectorTable))
                           : new (room) KaptaInPlaceReadWriteHandler(handle, archiveFile);
    else
        handler = sectored ? static_cast<IOHandler*>(new (room) SectorReadWriteHandler(handle, archiveFile, sectorTable))
                           : new (room) KaptaReadWriteHandler(handle, archiveFile);
    // Reading a sectored file loads its tables from the archive first.
    const bool singleUnit = (handle->blockEntry.flags & System_SFile::k_FileSingleUnit) != 0;
    handle->read = sectored && !singleUnit ? &CallFirstRead : &CallReadData;
    handle->write = &CallWriteData;
    return handler;
}

} // namespace System_Kapta
