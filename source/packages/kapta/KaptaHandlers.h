#pragma once
// The I/O handlers a file inside an archive is read and written through, and
// the error handlers they ask when a read fails.
//
// A handler turns positions in a file's logical content into reads and
// writes of its stored bytes in the archive file. It lives in its handle's
// room (or on the heap for a verification view) from the archive layer's Open
// to its Close. The read handlers are in KaptaReadHandlers.h; the writers
// derive from them and take the writable branches of CreateHandler.
//
// Ownership: a handler holds one reference on the FileHandle it reads stored
// bytes from (the archive's own file, or the MD5 verification view put in
// front of it) and releases it when destroyed.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "KaptaStacks.h"
#include "system/memory/Memory.h"

namespace System_Kapta {

// The base handler: stored bytes read and written as they lie, at the base
// offset in the archive file.
class IOHandler {
public:
    // `archiveFile` may be null: the handle's archive is then reached through
    // its table stream (records made without a file, tests and fuzzing).
    IOHandler(FileHandle* handle, FileHandle* archiveFile);
    virtual ~IOHandler();
    IOHandler(const IOHandler&) = delete;
    IOHandler& operator=(const IOHandler&) = delete;

    virtual bool ReadData(void* buffer, int64_t position, int32_t* amount);
    virtual bool InitializeAndRead(void* buffer, int64_t position, int32_t* amount) {
        return ReadData(buffer, position, amount);
    }
    virtual bool WriteData(const void* buffer, int64_t position, int32_t amount);
    virtual bool FinishWrite() { return true; }
    // min(amount, size - position), 0 when negative; the size is the logical
    // size here and in the sector handlers, the stored size in the raw ones.
    virtual int32_t ClampReadAmount(int32_t amount, FileHandle* handle, int64_t position);
    // The base offset from the entry: the archive's start plus the entry's
    // offset.
    virtual void RefreshBaseOffset();
    virtual bool BeginWrite() { return true; }
    virtual void SetFinalSize(int64_t size);

    FileHandle* Handle() const { return m_handle; }
    FileHandle* ArchiveFile() const { return m_archiveFile; }
    int64_t BaseOffset() const { return m_baseOffset; }
    void SetBaseOffset(int64_t offset) { m_baseOffset = offset; }
    // Reads and writes go to `file` from now on (acquired; the old one is
    // released).
    void SetArchiveFile(FileHandle* file);

    // True when the archive file is a streamed file (its read failures are
    // left to the archive API's recovery).
    bool ArchiveFileIsStreamed() const;

protected:
    // Exactly `amount` bytes at base offset + position of the archive file.
    bool RawRead(void* buffer, int64_t position, int32_t amount);
    bool RawWrite(const void* buffer, int64_t position, int32_t amount);
    static int32_t Clamp(int32_t amount, int64_t position, uint64_t size);

    FileHandle* m_handle;
    FileHandle* m_archiveFile;
    int64_t m_baseOffset;
};

// The base error handler: every hook gives up.
class KptErrorHandler {
public:
    virtual ~KptErrorHandler() = default;
    virtual bool HandleSectorTableError(FileHandle*, void* /*table*/, int64_t /*position*/, int32_t /*size*/) {
        return false;
    }
    virtual bool HandleChecksumTableError(FileHandle*) { return false; }
    virtual bool HandleSectorError(int32_t /*sector*/) { return false; }
    virtual bool HandleRawReadError(FileHandle*, void*, int64_t, int32_t* /*amount*/) { return false; }
    virtual bool HandleWriteError(FileHandle*, const void*, int64_t) { return false; }
    // Block `block` of a protected region of `regionLength` bytes failed its
    // MD5: true when the handler fetched `data` (`blockLength` bytes) and the
    // block's digest (`md5`, 16 bytes) again.
    virtual bool HandleMD5BlockError(FileHandle*, void* /*data*/, int64_t /*regionLength*/, int32_t /*block*/,
                                     int32_t /*blockSize*/, int32_t /*blockLength*/, uint8_t* /*md5*/) {
        return false;
    }
    virtual bool HandleFileReadError(FileHandle*, void*, int64_t, int32_t) { return false; }
    virtual bool GetBadSectors(std::vector<int32_t>* /*sectors*/) { return false; }
};

// Open flag 0x800: bad sectors are noted and skipped (their bytes read as
// zeros) so a tool can list them.
class KptStandaloneRepairErrorHandler : public KptErrorHandler {
public:
    bool HandleSectorError(int32_t sector) override;
    bool GetBadSectors(std::vector<int32_t>* sectors) override;

private:
    std::vector<int32_t, Vestrane::Memory::AllocSTL<int32_t>> m_badSectors;
};

// The sector count of an entry for a sector size: (size - 1) / sector + 1,
// 0 for an empty file.
uint64_t SectorCount(uint64_t logicalSize, uint64_t sectorSize);

// Checks a sectored entry before its handle is sized and gives the room of
// its sector table: (n + 2) x 4 with n = 1 for a single unit, 0 for an
// unsectored or empty entry, and with open flag 0x20000 0 for any table above
// 12 bytes (the handler then allocates it). False, with error 1006 pushed
// under `operation`, for an entry the readers cannot serve: 4 GiB or more, a
// table that cannot fit its stored bytes, a single unit larger than a sector
// or stored larger than its content.
bool SectorTableSize(const System_SFile::Archive* archive, const System_SFile::BlockEntry& entry, bool sectored,
                     uint32_t openFlags, uint64_t* bytes, const char* operation);

// Room for the handler and the error handler of an entry opened with
// `openFlags`.
size_t HandlerRoom(const System_SFile::BlockEntry& entry, uint32_t openFlags);
size_t ErrorHandlerRoom(uint32_t openFlags);

// Constructs the handler in `room` and installs the handle's read and write
// functions: in place (open flag 0x200), else writable, else read; each
// sectored or raw.
IOHandler* CreateHandler(void* room, FileHandle* handle, void* sectorTable, bool sectored, bool writable,
                         bool inPlace, bool sectorTableEmpty);
// Open flag 0x800 the standalone repair handler, else the repair-on-demand
// handler for an archive with MD5 blocks while repair is enabled, else the
// base handler.
KptErrorHandler* SelectErrorHandler(void* room, FileHandle* handle, uint32_t openFlags);

// Puts the MD5 verification view between the handle's I/O handler and the
// archive file. False when the view cannot be opened (no MD5 layer
// registered, or its Open failed); the handle is then unchanged but for an
// I/O handler it may have been given.
bool AttachHandlers(HSFILE file, uint32_t md5BlockSize, uint32_t openFlags);

} // namespace System_Kapta
