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
// same inside an existing file's space.
//
// One shape for all of them (WriterRun):
// - A writer starts from the bytes as they will be. Its first write drops
//   whatever the handle's reading left behind (a sectored reader's tables,
//   checksums and decoded sector), and every write of an in-place writer is
//   the whole file anew, measured against the room the writer holds now,
//   not against the file it opened.
// - A file is published when its writer finishes (Flush, or the handle's
//   Close), in one step under the archive lock: its entry, with
//   k_FileExists and the sums the checksum layer put into the handle's entry
//   just before (Kptstack_Signing.cpp), after its data, its tables and its
//   per-block MD5s are on their way out. The same step ends the file's
//   in-place overwrite (SFileOverwrites.h) and retires the file it replaces
//   (SFileModify.h). Nothing before it shows the new file; nothing after it
//   shows the old one. A new or moved file is published once; an in-place
//   writer may write again after a Flush, and publishes each version so.
// - A rewrite whose file was removed (or replaced by name) while it wrote
//   publishes nothing and gives its bytes up.
//
// Placement (SFileSpace.h): a raw writer takes its whole run at its first
// write. A sectored writer does not know its stored size until its table is
// written: at its first data write it takes a run for its worst case (no
// sector shrinks) and cuts it to the table at the end; meanwhile it holds the
// archive's sectored-writer token, another thread's writer waits for it, a
// second sectored file on the same thread fails. Every end of the data,
// successful or not, gives the token back. A rewrite moved to a new run gives
// its old run up once the new one is published. An in-place writer holds its
// room (the old run, grown as a larger version needs it) until the handle
// closes; then what the published file does not use is given up.
//
// A file closed with nothing written becomes an empty entry (position 0, no
// bytes) and gives its reservation back; nothing is written for it. A
// rewrite that ends empty ends the same way.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "KaptaReadHandlers.h"
#include "SComp.h"
#include "system/memory/Memory.h"

namespace System_Kapta {

class InPlaceRoom;

// What the writers share: the file as opened, where its bytes go, and its
// publication.
class WriterRun {
protected:
    WriterRun(FileHandle* handle, bool moved);
    // The file has its run once the writer took one (`m_placed`), or, for a
    // file not moved to a new run, when its entry already has one (an
    // in-place rewrite's old run, or a new file's run a layer above took for
    // it: the delta layer places its record and patch together). A moved
    // rewrite's new run is always the writer's own.
    bool Placed() const { return m_placed || (!m_moved && m_file->blockEntry.offset >= 0); }
    // An existing file (a rewrite), not a file being created.
    bool Rewrite() const { return (m_old.flags & System_SFile::k_FileExists) != 0; }
    // Publishes the handle's entry (above). `overwrites`: the in-place
    // overwrites the same step ends. False when the file was removed while
    // it was written: nothing is published.
    bool Publish(const std::vector<uint64_t>* overwrites = nullptr);
    // The per-block MD5s of what was written, out through the writer's
    // verification view (`archiveFile`, when it is one) before the file is
    // published.
    bool FlushDigests(FileHandle* archiveFile);
    // The ends of a writer's finish, with errors pushed under `operation`:
    // - a file whose run and bytes are all written: its digests out first
    //   (failing them fails the writer), then published; a moved rewrite
    //   then gives its old run up. Unpublished, the run it took goes back.
    bool PublishPlaced(FileHandle* archiveFile, const char* operation);
    // - a file that wrote no byte: an empty entry (position 0, no bytes),
    //   published; a moved rewrite gives its old run up.
    bool PublishEmpty(const char* operation);
    // - the last version an in-place writer wrote: its digests out first
    //   (failing them rolls the session back and fails the writer), then,
    //   its entry made, published with the end of its overwrites.
    bool FlushVersionDigests(FileHandle* archiveFile);
    bool PublishVersion(InPlaceRoom* room, const char* operation);

    FileHandle* const m_file;
    // The entry as it was opened: what stays when nothing is written, and
    // the space an in-place rewrite has.
    const System_SFile::BlockEntry m_old;
    // An existing file written to a new run.
    const bool m_moved;
    // This writer took the file's run.
    bool m_placed = false;
    bool m_published = false;
    // A write failed: the file is never published (a shortened file would
    // be taken for the one written).
    bool m_failed = false;
};

// The room an in-place rewrite holds from its file's offset: the old run
// (with its MD5 blocks) at first, grown when a version needs more; the
// journal has saved the bytes of every pass before they are overwritten.
// When the writer goes, the part the published file does not use is given
// up. It also counts the versions the writer wrote, the last one pending
// until it is published.
class InPlaceRoom {
public:
    InPlaceRoom(FileHandle* handle, const System_SFile::BlockEntry& old);
    ~InPlaceRoom();
    InPlaceRoom(const InPlaceRoom&) = delete;
    InPlaceRoom& operator=(const InPlaceRoom&) = delete;

    // Room for a version of `storedSize` bytes: taken (growing into the free
    // runs behind, or past the cursor while the archive has room) and the
    // bytes it will overwrite saved in the backup's journal. False, with
    // nothing written or taken and an error pushed under `operation`, when
    // any step fails.
    bool Make(uint64_t storedSize, const char* operation);
    // A version of `storedSize` bytes is about to go out: readers of the
    // file learn it, and the digests of the writer's verification view
    // (`verifyView`, or null) start over when a version went before.
    void BeginVersion(FileHandle* verifyView, uint64_t storedSize);
    // That version is written: it is pending until published.
    void VersionWritten() {
        ++m_versions;
        m_pending = true;
    }
    bool Pending() const { return m_pending; }
    // The overwrites the pending version's publication ends.
    const std::vector<uint64_t>& Overwrites() const { return m_overwrites; }
    // The pending version was published, its overwrites ended with it; it
    // keeps `storedSize` bytes of the room (0 when the file was removed
    // meanwhile, or ended empty).
    void Published(uint64_t storedSize);

private:
    FileHandle* const m_handle;
    const int64_t m_offset;
    // Bytes from the offset (with their MD5 blocks): held, used by the file
    // as published, saved by the journal.
    uint64_t m_held;
    uint64_t m_kept;
    uint64_t m_journaled = 0;
    std::vector<uint64_t> m_overwrites;
    uint32_t m_versions = 0;
    bool m_pending = false;
};

class KaptaReadWriteHandler : public KaptaReadHandler, protected WriterRun {
public:
    // `inPlace`: an existing file's data is rewritten where it lies;
    // otherwise a file that already has data gets a new run at the cursor
    // and its old run stays as it is until the new one is published.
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

    uint32_t m_written = 0;
    int64_t m_finalSize = 0;
    // What the create reserved for this file (0 for an existing one).
    uint64_t m_reservation;
    // The bytes of the run this writer took.
    uint64_t m_taken = 0;
    // Every byte of the file was written: nothing more goes in.
    bool m_complete = false;
};

class KaptaInPlaceReadWriteHandler : public KaptaReadWriteHandler {
public:
    KaptaInPlaceReadWriteHandler(FileHandle* handle, FileHandle* archiveFile);
    // Each write, at 0, is the whole file anew (at most its size).
    bool WriteData(const void* buffer, int64_t position, int32_t amount) override;
    // Publishes the last version written; a close without a write keeps the
    // old file.
    bool FinishWrite() override;
    bool BeginWrite() override { return true; }

private:
    InPlaceRoom m_room;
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
    // The writer starts from the file it will write: nothing the handle
    // read before (sector checksums, a decoded sector) carries into it.
    void StartFromNewBytes();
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
    // The run taken for the worst case, cut at the table.
    uint64_t m_taken = 0;
    bool m_started = false;
    // The data and its tables are written: only the publication is left.
    bool m_complete = false;
};

class SectorInPlaceReadWriteHandler : public SectorReadWriteHandler {
public:
    SectorInPlaceReadWriteHandler(FileHandle* handle, FileHandle* archiveFile, void* tableRoom);
    // Each write, at 0, is the whole content anew: everything the file will
    // hold is made and measured against the room the writer holds (with its
    // per-block MD5s) and journaled before anything is written.
    bool WriteData(const void* buffer, int64_t position, int32_t amount) override;
    // Publishes the last version written; a close without a write keeps the
    // old file.
    bool FinishWrite() override;
    // Any size may be set before a version: it is measured when written.
    bool BeginWrite() override { return true; }

private:
    InPlaceRoom m_room;
    // The entry of the last version written (a size set since changes the
    // handle's entry, not what was written).
    System_SFile::BlockEntry m_version{};
};

// Room for the largest writer.
size_t WriteHandlerRoom();
// Constructs the writer for the open and installs the handle's functions.
// `archiveFile` is the archive's own file (null for a record without one);
// `sectorTable` the handle's room for the table, or null.
IOHandler* CreateWriteHandler(void* room, FileHandle* handle, FileHandle* archiveFile, void* sectorTable,
                              bool sectored, bool inPlace);

} // namespace System_Kapta
