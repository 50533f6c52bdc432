#pragma once
// System_SFile::Archive: what the table code needs of one open archive, and
// System_SFile::BlockEntry, the in-memory form of one block entry shared by
// the classic and the packed tables.
//
// The archive record grows with the archive set and write-back; this header
// holds the members the header, the tables and the per-file stacks use. The
// record owns its tables; its stream is borrowed (the caller keeps it alive
// for the record's life).

#include <cstdint>
#include <vector>

#include "system/lock/Mutex.h"
#include "system/memory/CoreString.h"
#include "system/memory/Memory.h"

namespace System_SFile {

class HashEntryTable;
class BlockEntryTable;

// One block entry. Positions are relative to the archive's start; -1 marks a
// new file that has no stored bytes yet.
struct BlockEntry {
    int64_t offset;
    uint64_t storedSize;
    uint64_t logicalSize;
    uint32_t flags;
    uint64_t fileTime;
    uint32_t crc32;
    uint8_t md5[16];
    uint8_t md5Checked;
    uint8_t delta;
};

// Block entry flags read here.
enum : uint32_t {
    k_FileExists = 0x80000000u,
    k_FileRemoved = 0x02000000u,
    k_FileMetadataMask = 0x00F00000u,
    k_FileDelta = 0x00100000u,
    k_FileSectorMask = 0x0000FF00u,
};

// Archive flags read here.
enum : uint32_t {
    k_ArchiveWritePermission = 0x1u,
    k_ArchiveAttributeMD5 = 0x40u,
    k_ArchiveAttributeCRC32 = 0x80u,
    k_ArchiveAttributeFileTime = 0x100u,
    k_ArchiveCheckMD5Values = 0x200u,
    k_ArchiveAttributeDelta = 0x1000u,
};

// One classic hash slot, as read.
struct HashSlot {
    uint32_t checkA;
    uint32_t checkB;
    uint16_t locale;
    uint8_t platform;
    uint8_t reserved;
    uint32_t blockIndex;
};

constexpr uint32_t k_SlotEmpty = 0xFFFFFFFFu;
constexpr uint32_t k_SlotDeleted = 0xFFFFFFFEu;
constexpr uint32_t k_NotFound = 0xFFFFFFFFu;

// How an archive reaches its bytes: reads and writes at positions relative to
// the archive's start. The per-file stack of the archive's file fills this
// (KaptaStacks.h, ArchiveStreamOverHandle); tests may give a buffer.
struct ArchiveStream {
    bool (*read)(void* context, void* buffer, uint64_t position, uint32_t length);
    bool (*write)(void* context, const void* buffer, uint64_t position, uint32_t length);
    void* context;
};

constexpr uint32_t k_HeaderImageSize = 208;

struct Archive {
    Archive();
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // The header as the file holds it (bytes past the header size are 0).
    uint8_t header[k_HeaderImageSize];
    // File position of the header, and of the record's end (start plus the
    // archive size): tables lie inside [start + header size, end].
    int64_t start = 0;
    int64_t end = 0;
    uint32_t flags = 0;
    // Set when a table was found stored compressed; write-back compresses.
    bool compressTables = false;
    uint16_t locale = 0;
    uint8_t platform = 0;

    std::vector<HashSlot, Vestrane::Memory::AllocSTL<HashSlot>> hashTable;
    std::vector<BlockEntry, Vestrane::Memory::AllocSTL<BlockEntry>> blockTable;
    HashEntryTable* newHashTable = nullptr;    // owned
    BlockEntryTable* newBlockTable = nullptr;  // owned

    ArchiveStream stream = {nullptr, nullptr, nullptr};
    // Where the next table goes. TakeSpace and TrimSpace move it; the space
    // accounting of write-back replaces them.
    uint64_t writeCursor = 0;
    // Sector size for the header writer: 512 << shift.
    uint32_t sectorSize = 4096;

    // Internal references: the archive set's and one per open file.
    int32_t references = 0;
    Vestrane::Lock::Mutex lock;
};

} // namespace System_SFile
