#pragma once
// The writers of the I/O handler family: how a file's bytes go into an
// archive.
//
// KaptaReadWriteHandler stores a new file as one raw run at the archive's
// write cursor; KaptaInPlaceReadWriteHandler rewrites an existing raw file
// inside the space it has. SectorReadWriteHandler compresses a new file
// sector by sector with the archive's compression types, keeps adler32s of
// the sectors the codec does not check itself, and ends with the checksum
// table and the sector offset table; SectorInPlaceReadWriteHandler does the
// same inside an existing file's space. A finished file's entry gets
// k_FileExists and is stored back into the archive's block table.
//
// Placement (SFileSpace.h): a raw writer takes its whole run at its first
// write. A sectored writer does not know its stored size until its table is
// written: at its first data write it takes a run for its worst case (no
// sector shrinks) and cuts it to the table at the end; meanwhile it holds the
// archive's sectored-writer token, another thread's writer waits for it, a
// second sectored file on the same thread fails. Every finish, successful or
// not, gives the token back. A finished entry is published only once its run
// is cut to its size; a rewrite moved to a new run then gives its old run up.
//
// A file closed with nothing written becomes an empty entry (position 0, no
// bytes) and gives its reservation back; nothing is written for it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "KaptaReadHandlers.h"
#include "SComp.h"
#include "system/memory/Memory.h"

namespace System_Kapta {

// Where a writer's bytes go, for the raw and the sectored writers alike: the
// file has its run once the writer took one (`m_placed`), or, for a file not
// moved to a new run, when its entry already has one (an in-place rewrite's
// old run, or a new file's run a layer above took for it: the delta layer
// places its record and patch together). A moved rewrite's new run is
// always the writer's own.
class WriterRun {
protected:
    WriterRun(const FileHandle* handle, bool moved) : m_runOf(handle), m_moved(moved) {}
    bool Placed() const { return m_placed || (!m_moved && m_runOf->blockEntry.offset >= 0); }

    const FileHandle* const m_runOf;
    // An existing file written to a new run.
    const bool m_moved;
    // This writer took the file's run.
    bool m_placed = false;
};

class KaptaReadWriteHandler : public KaptaReadHandler, protected WriterRun {
public:
    // `inPlace`: an existing file's data is rewritten where it lies;
    // otherwise a file that already has data gets a new run at the cursor
    // and its old run stays as it is until the new one is finished.
    KaptaReadWriteHandler(FileHandle* handle, FileHandle* archiveFile, bool inPlace = false);
    bool WriteData(const void* buffer, int64_t position, int32_t amount) override;
    bool FinishWrite() override;
    // The size may grow only while the run is not taken.
    bool BeginWrite() override { return !m_placed; }
    void SetFinalSize(int64_t size) override { m_finalSize = size; }

protected:
    // Takes the file's run (once).
    bool Place();
    bool WriteRaw(const void* buffer, uint64_t position, uint32_t amount);
    // stored = logical, k_FileExists, stored back.
    void FinishEntry();
    void StoreEntry();

    uint32_t m_written = 0;
    int64_t m_finalSize = 0;
    // What the create reserved for this file (0 for an existing one).
    uint64_t m_reservation;
    // The entry as it was opened: what stays when nothing is written, and
    // the space an in-place rewrite has.
    const System_SFile::BlockEntry m_old;
    const bool m_inPlace;
    // The bytes of the run this writer took.
    uint64_t m_taken = 0;
    bool m_finished = false;
    // A write failed: the file is never finished (a shortened file would be
    // taken for the one written).
    bool m_failed = false;
};

class KaptaInPlaceReadWriteHandler : public KaptaReadWriteHandler {
public:
    KaptaInPlaceReadWriteHandler(FileHandle* handle, FileHandle* archiveFile)
        : KaptaReadWriteHandler(handle, archiveFile, true) {}
    bool WriteData(const void* buffer, int64_t position, int32_t amount) override;
    bool FinishWrite() override { return true; }
};

// The sector writers keep their table, checksums and pending sector in the
// reader's members (m_table in the handle's room until it must grow).
class SectorReadWriteHandler : public SectorReadHandler, protected WriterRun {
public:
    // `inPlace` as for the raw writers.
    SectorReadWriteHandler(FileHandle* handle, FileHandle* archiveFile, void* tableRoom, bool inPlace = false);
    ~SectorReadWriteHandler() override;
    bool WriteData(const void* buffer, int64_t position, int32_t amount) override;
    bool FinishWrite() override;
    bool BeginWrite() override;
    void SetFinalSize(int64_t size) override { m_finalSize = size; }

    using ByteBuffer = std::vector<uint8_t, Vestrane::Memory::AllocSTL<uint8_t>>;

    virtual bool WriteChecksumTable();
    virtual bool WriteSectorTable();
    virtual bool WriteRawData(const void* buffer, int64_t position, int32_t amount);
    virtual bool WriteSectors(const uint8_t* data, uint32_t first, uint32_t count);

protected:
    uint32_t WrittenSectorLength(uint32_t index) const;
    // The checksum table as stored (empty without one) and the table's last
    // entry set behind it; false on a codec failure or past 4 GiB.
    bool PackChecksumTable(ByteBuffer* stored);
    // Sizes the offset table for the logical size; false when it cannot be.
    bool SetUpTable();
    bool EnsureTable(uint32_t sectors);
    // Compresses `count` sectors from `first` into `scratch`, filling the
    // table's entries and the checksums; false on a codec failure or a run
    // past 4 GiB.
    bool CompressSectors(const uint8_t* data, uint32_t first, uint32_t count, uint8_t* scratch, uint32_t* length);
    // The token back and the reservation settled, once.
    void ReleasePlacement(bool committed, uint64_t storedSize);
    void StoreEntry();
    uint32_t SectorsPerBatch() const;

    uint32_t m_written = 0;
    int64_t m_finalSize = 0;
    System_SComp::Algorithm m_types[8];
    uint32_t m_typeCount = 0;
    bool m_lockHeld = false;
    // Sectors of the file as written (the reader's count is the content's
    // at open).
    uint32_t m_count = 0;
    uint32_t m_tableCapacity;  // words
    uint32_t m_checksumCapacity = 0;
    uint32_t m_buffered = 0;
    uint64_t m_reservation;
    // As for the raw writers.
    const System_SFile::BlockEntry m_old;
    // The run taken for the worst case, cut at the table.
    uint64_t m_taken = 0;
    bool m_finished = false;
    bool m_failed = false;
};

class SectorInPlaceReadWriteHandler : public SectorReadWriteHandler {
public:
    SectorInPlaceReadWriteHandler(FileHandle* handle, FileHandle* archiveFile, void* tableRoom)
        : SectorReadWriteHandler(handle, archiveFile, tableRoom, true) {}
    // The one write, of the whole content: measured against the old space
    // (with its per-block MD5s) and journaled before anything is written.
    bool WriteData(const void* buffer, int64_t position, int32_t amount) override;
    // The one write finishes the file; a close without it keeps the old one.
    bool FinishWrite() override { return true; }
};

// Room for the largest writer.
size_t WriteHandlerRoom();
// Constructs the writer for the open and installs the handle's functions.
// `archiveFile` is the archive's own file (null for a record without one);
// `sectorTable` the handle's room for the table, or null.
IOHandler* CreateWriteHandler(void* room, FileHandle* handle, FileHandle* archiveFile, void* sectorTable,
                              bool sectored, bool inPlace);

} // namespace System_Kapta
