#pragma once
// The read handlers: raw files (stored whole) and sectored files (fixed-size
// units, each compressed on its own, optionally enciphered and checksummed,
// found through the sector offset table at the start of the stored data).
//
// Sector offset table, u32 little-endian words relative to the stored data,
// for n = (logical size - 1) / sector size + 1 sectors: entries 0..n-1 the
// sector starts, entry n the end of the last sector, entry n+1 the end of the
// sector checksum table (equal to entry n without one). A table of n + 1
// words is recognised by entry 0 - 4n - 4 being at most 3 and has no
// checksum table. A single unit stores no table: {0, stored size}.
//
// Sector checksum table: n u32 adler32 values of the sectors' stored bytes
// (0 counted as 0xFFFFFFFF; a stored 0 is not checked), compressed as one
// block with the sparse codec.

#include <cstdint>

#include "KaptaHandlers.h"

namespace System_Kapta {

// Stored bytes read as they are (files stored whole, files opened raw).
class KaptaReadHandler : public IOHandler {
public:
    KaptaReadHandler(FileHandle* handle, FileHandle* archiveFile) : IOHandler(handle, archiveFile) {}
    bool ReadData(void* buffer, int64_t position, int32_t* amount) override;
    bool WriteData(const void*, int64_t, int32_t) override { return false; }
    int32_t ClampReadAmount(int32_t amount, FileHandle* handle, int64_t position) override;
    void SetFinalSize(int64_t size) override { IOHandler::SetFinalSize(size); }
    virtual bool ReadRawData(void* buffer, int64_t position, int32_t amount) {
        return RawRead(buffer, position, amount);
    }
};

class SectorReadHandler : public KaptaReadHandler {
public:
    // `table` is the room for the sector table in the handle (null when it
    // has none: the table is then allocated on first read).
    SectorReadHandler(FileHandle* handle, FileHandle* archiveFile, void* table);
    ~SectorReadHandler() override;

    bool ReadData(void* buffer, int64_t position, int32_t* amount) override;
    bool InitializeAndRead(void* buffer, int64_t position, int32_t* amount) override;
    bool WriteData(const void*, int64_t, int32_t) override { return false; }
    int32_t ClampReadAmount(int32_t amount, FileHandle* handle, int64_t position) override;

    uint32_t SectorSize() const { return m_sectorSize; }
    uint32_t SectorCount() const { return m_sectorCount; }
    uint32_t FileKey() const { return m_fileKey; }
    const uint32_t* Table() const { return m_table; }
    const uint32_t* Checksums() const { return m_checksums; }

    enum TableState : uint8_t { k_TableOnHeap = 0, k_TableNoRoom = 1, k_TableInRoom = 2 };

protected:
    bool InitializeSectorTable();
    bool ValidateSectorTable();
    bool InitializeChecksumTable();
    bool ReadAndDecompressData(uint8_t* buffer, uint32_t first, uint32_t last);
    bool ProcessSectors(uint8_t* output, const uint8_t* stored, uint32_t first, uint32_t last);
    // Decodes sector `index` from `stored` (deciphered in place) into
    // `output`; true only for exactly the sector's length.
    bool ProcessSector(uint8_t* output, uint8_t* stored, uint32_t storedLength, uint32_t outputLength,
                       uint32_t index);
    bool Transform(uint8_t* output, uint32_t outputLength, const uint8_t* stored, uint32_t storedLength);
    // One sector into the one-sector buffer, unless it holds it already.
    bool LoadSectorBuffer(uint32_t index);
    uint32_t SectorLength(uint32_t index) const;
    void PushEntryError(int32_t code, const char* operation, const char* what);
    void ReleaseTables();

    uint32_t m_sectorSize = 0;
    uint32_t m_fileKey = 0;
    uint32_t* m_table = nullptr;
    uint32_t* m_checksums = nullptr;
    uint32_t m_firstSector = 0;
    uint32_t m_lastSector = 0;
    uint32_t m_sectorCount = 0;
    uint8_t* m_sectorBuffer = nullptr;
    int64_t m_bufferedSector = -1;
    bool m_enciphered = false;
    bool m_implode = false;
    TableState m_tableState = k_TableNoRoom;
};

// The handle's read functions: the plain one calls ReadData; a sector
// reader's first read calls InitializeAndRead and, when that succeeds,
// replaces itself by the plain one.
bool CallReadData(IOHandler* handler, void* buffer, int64_t position, int32_t* amount);
bool CallFirstRead(IOHandler* handler, void* buffer, int64_t position, int32_t* amount);
bool CallWriteData(IOHandler* handler, const void* buffer, int64_t position, int32_t amount);

// The file key of an entry: the name hash of type 3 over the name's last
// component, adjusted by the entry's offset and size with flag 0x20000.
uint32_t FileKeyOf(const System_SFile::Archive* archive, const char* name, const System_SFile::BlockEntry& entry);

} // namespace System_Kapta
