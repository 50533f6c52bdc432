#pragma once
// System_SFile::Archive: what the table code needs of one open archive, and
// System_SFile::BlockEntry, the in-memory form of one block entry shared by
// the classic and the packed tables.
//
// The record owns its tables. An archive opened by SFileOpenArchive owns its
// file's stack (`m_hsfile`, positions in the file) and reaches its tables
// through `stream` (positions relative to the archive's start); a record made
// by hand (tests, fuzzing) may give `stream` alone and borrows it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <pthread.h>
#include <vector>

#include "system/lock/Mutex.h"
#include "system/memory/CoreString.h"
#include "system/memory/Memory.h"

namespace System_Kapta {
struct HSFILE_Word;
}

// An archive handle as callers hold it: an opaque serial number the archive
// set resolves (GetArchivePtr); a closed archive's handle never resolves
// again.
struct HSARCHIVE_Tag;
using HSARCHIVE = HSARCHIVE_Tag*;

namespace System_SFile {

class HashEntryTable;
class BlockEntryTable;
class Listfile;

// Frees a listfile cache (SFileListfile.h); null does nothing.
void DestroyListfile(Listfile* listfile);

// A name the listfile resolved to a block index (k_NotFound for the special
// files). The name belongs to the archive's listfile cache.
struct KnownName {
    const char* name;
    // Renumbered in place when the block table is compacted (the order of
    // the indices stays).
    mutable uint32_t blockIndex;
};

// The order of known names (SFileListfile.h): by their folded form (letter
// case and '/' against '\' ignored, as the name hash ignores them), a null
// name first, then by block index. A bare name compares by its folded form
// alone: every pair of that name is its equal range.
struct KnownNameOrder {
    using is_transparent = void;
    bool operator()(const KnownName& a, const KnownName& b) const;
    bool operator()(const KnownName& a, const char* name) const;
    bool operator()(const char* name, const KnownName& b) const;
};
// Kept in order as names come and go: an add or a removal costs the same
// whatever the order or the number of names.
using KnownNameSet = std::multiset<KnownName, KnownNameOrder, Vestrane::Memory::AllocSTL<KnownName>>;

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
    k_FileSectorChecksums = 0x04000000u,
    k_FileRemoved = 0x02000000u,
    k_FileSingleUnit = 0x01000000u,
    k_FileKeyAdjusted = 0x00020000u,
    k_FileCipherMask = 0x000F0000u,
    // Any compression or cipher bit: a stored size unlike the logical size
    // is expected.
    k_FileTransformMask = 0x001FFF00u,
    k_FileMetadataMask = 0x00F00000u,
    k_FileDelta = 0x00100000u,
    k_FileSectorMask = 0x0000FF00u,
};

// Archive flags read here.
enum : uint32_t {
    k_ArchiveWritePermission = 0x10u,
    k_ArchiveAttributeMD5 = 0x40u,
    k_ArchiveAttributeCRC32 = 0x80u,
    k_ArchiveAttributeFileTime = 0x100u,
    k_ArchiveCheckMD5Values = 0x200u,
    k_ArchivePackedTables = 0x400u,
    k_ArchiveAttributeDelta = 0x1000u,
    // What the block entries carry besides their place and size.
    k_ArchiveAttributeMask = k_ArchiveAttributeMD5 | k_ArchiveAttributeCRC32 | k_ArchiveAttributeFileTime |
                             k_ArchiveAttributeDelta,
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

struct Archive;
// Write-back: installed when an archive is prepared for modification, run by
// the last CloseArchive; its result is the close's result.
using WriteBackCallback = bool (*)(Archive* archive);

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
    // Space accounting (SFileSpace.h): where the next file's data or table
    // goes, relative to the archive's start like entry positions; all ones
    // until the archive is prepared for writing. Changed under `lock`.
    uint64_t writeCursor = ~0ull;
    // Bytes promised to files created but not yet placed.
    uint64_t reservedBytes = 0;
    // The cursor never goes below this: the end of the header once the
    // archive is prepared.
    uint64_t writeCursorFloor = 0;
    // The room below the cursor (SFileSpace.h), changed under `lock`.
    struct SpaceMap {
        using Runs = std::map<uint64_t, uint64_t, std::less<uint64_t>,
                              Vestrane::Memory::AllocSTL<std::pair<const uint64_t, uint64_t>>>;
        // Runs no entry uses: offset -> length; and the same by length for
        // the best fit.
        Runs free;
        std::set<std::pair<uint64_t, uint64_t>, std::less<std::pair<uint64_t, uint64_t>>,
                 Vestrane::Memory::AllocSTL<std::pair<uint64_t, uint64_t>>>
            bySize;
        // Runs the tables on disk use below the backup's tail: offset ->
        // length. Until write-back they stay as they are, whatever entry
        // leaves them (a restored backup points at them again).
        Runs kept;
        // Runs an open file reads: offset -> handles; and runs given up while
        // so read (by the offset read: {offset, length}), freed when the
        // last such handle closes.
        std::map<uint64_t, uint32_t, std::less<uint64_t>,
                 Vestrane::Memory::AllocSTL<std::pair<const uint64_t, uint32_t>>>
            pins;
        // While write-back writes the special files and the tables: every
        // run at the cursor, so that the next preparation's backup tail
        // (the lowest special file) stays at the archive's end.
        bool atCursorOnly = false;
        std::multimap<uint64_t, std::pair<uint64_t, uint64_t>, std::less<uint64_t>,
                      Vestrane::Memory::AllocSTL<std::pair<const uint64_t, std::pair<uint64_t, uint64_t>>>>
            waiting;
    } space;
    // The compression types sectored writers use (low byte the type, high
    // byte the level); empty means zlib alone.
    std::vector<uint16_t, Vestrane::Memory::AllocSTL<uint16_t>> compressionTypes;
    // The one sectored writer that owns the cursor between its first data
    // write and its table (SFileSpace.h). Its own mutex, never the archive
    // lock, so a waiting thread holds nothing another writer needs.
    struct SectoredWriterToken {
        std::mutex mutex;
        std::condition_variable released;
        bool held = false;
        pthread_t thread{};
    } sectoredWriter;

    // The listfile (SFileListfile.h): the cache of names, owned; the names
    // resolved against the hash table; whether every used slot got a name;
    // how many acquisitions are outstanding.
    struct ListfileHolder {
        Listfile* cache = nullptr;
        ~ListfileHolder() { DestroyListfile(cache); }
    } listfile;
    KnownNameSet knownNames;
    // Names added since the set was last put in order: appended, and merged
    // into the set (one sort) before anything reads the set in order
    // (SFileListfile.h, SettleKnownNames).
    std::vector<KnownName, Vestrane::Memory::AllocSTL<KnownName>> knownNamesAdded;
    // The hash table size at which a growth was last refused (0: none).
    uint64_t hashGrowthRefusedAt = 0;
    // Files created with KPT_ADD_REPLACE over a stored one: new block index
    // -> the replaced one, which stays readable until the new entry is
    // published (SFileModify.h, RetireReplacedEntry).
    std::map<uint32_t, uint32_t, std::less<uint32_t>, Vestrane::Memory::AllocSTL<std::pair<const uint32_t, uint32_t>>>
        replacing;
    // The other way, once the replacement is published: replaced -> new, so
    // that an open that found the replaced entry just before it went opens
    // its replacement. Both emptied when the block table is compacted.
    std::map<uint32_t, uint32_t, std::less<uint32_t>, Vestrane::Memory::AllocSTL<std::pair<const uint32_t, uint32_t>>>
        replacedBy;
    // Block entries a handle open to rewrite them writes (SFileFiles.cpp): a
    // second handle is not opened to write the same file. Changed under
    // `lock`.
    std::set<uint32_t, std::less<uint32_t>, Vestrane::Memory::AllocSTL<uint32_t>> rewriting;
    bool listfileComplete = false;
    int32_t listfileRefcount = 0;
    // Set from preparation until a write-back succeeds: the backup beside
    // the archive is its only way back and is not deleted.
    bool keepBackup = false;
    // The backup's journal (SFileJournal.h): where its next record goes (0
    // while there is no backup), that record's sequence number, the tag of
    // its records, and the end (a file position) of the archive as it was
    // prepared, past which nothing is saved.
    uint64_t journalEnd = 0;
    uint32_t journalSequence = 0;
    uint32_t journalTag = 0;
    int64_t journalLimit = 0;
    // A write failed half-way where the old file was gone already (an
    // in-place rewrite, or a published file whose MD5s could not be
    // written): write-back is refused, and the next open restores the
    // archive from its backup.
    bool rollBack = false;
    // Sector size for the header writer: 512 << shift.
    uint32_t sectorSize = 4096;

    // Internal references (interlocked): the opener's, one per open file,
    // one per child archive and one per GetArchivePtr that asked for it.
    // The last CloseArchive writes back and destroys an archive of the set.
    int32_t references = 0;
    Vestrane::Lock::Mutex lock;  // recursive

    // --- The archive set (SFile.h) ---
    // The archive file's stack, positions in the file; null for an archive
    // backed by a folder. Owned.
    System_Kapta::HSFILE_Word* m_hsfile = nullptr;
    // The path as opened (messages, the backup's name) and the prefix joined
    // to names looked up here; the display name is "%s#%s" with a prefix.
    Vestrane::CoreString name;
    Vestrane::CoreString pathPrefix;
    // The archive whose tables a child archive uses; the child holds one
    // internal reference on it.
    Archive* parent = nullptr;
    HSARCHIVE handle = nullptr;
    bool inArchiveSet = false;
    bool tablesLoaded = false;
    // Loading was tried and failed: the tables are empty stand-ins, which
    // write-back must never write over the archive's own.
    bool tablesFailed = false;
    // The opener's count: SFileOpenArchive raises it, SFileCloseArchive
    // lowers it. Searches without the internal flag skip an archive at 0.
    int32_t externalReferences = 0;
    // While above 0, searches without the internal flag skip the archive.
    int32_t hideCounter = 0;

    // Runs rewritten in place while files may be open on them
    // (SFileOverwrites.h): the rewrites under way, and those ended, in the
    // order they ended, each with the count its end took. Changed under
    // `lock`; the count and the number under way are also read without it.
    struct Overwrites {
        struct Range {
            uint64_t id;
            uint64_t ended;  // the count its end took
            uint64_t begin;
            uint64_t end;
        };
        std::atomic<uint64_t> count{0};
        std::atomic<uint32_t> underWay{0};
        uint64_t lastId = 0;
        std::vector<Range, Vestrane::Memory::AllocSTL<Range>> open;
        std::vector<Range, Vestrane::Memory::AllocSTL<Range>> ended;
    } overwrites;

    // --- Modification and write-back ---
    WriteBackCallback writeBack = nullptr;
    // Extra state of write-back, owned by it and freed by `freeWriteState`
    // when the archive is destroyed.
    void* writeState = nullptr;
    void (*freeWriteState)(Archive* archive) = nullptr;
};

} // namespace System_SFile
