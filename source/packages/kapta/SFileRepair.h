#pragma once
// Repair of archive data that failed to read or to verify.
//
// Archives kept in streamed storage are repaired on demand: the bad byte
// range of the archive file is marked remote, so that the storage downloads
// it again, and read once more. Files of a cache archive (one open with write
// permission) that cannot be repaired that way are deleted from it and loaded
// again from the other archives of the set. Every step is written to the log
// "Logs/repair-on-demand.log" (log class 0) and reported to the notification
// hooks a user of the library may set.
//
// Repair runs on the thread whose read failed, inside that handle's
// serialisation; marking ranges remote takes the storage unit's own locks and
// purging a cache file takes the archive's lock.

#include <cstdint>

#include "KaptaHandlers.h"
#include "KaptaStacks.h"

namespace Vestrane {
namespace Kapta {

// Process-wide notification hooks; a null hook is skipped. `tag` is
// "Section_corrupted", "Section_repaired", "MD5block_corrupted" or
// "MD5block_repaired" (a cache file's name for a reloaded file); `kind` is
// "Section" or "MD5block" (or a cache file's name) and `errorTag` one of
// "make_remote_error", "read_error", "read_data_error", "read_md5_error",
// "delete_file_error", "open_file_error". `offset` is a byte offset or an MD5
// block number.
struct RepairCallbacks {
    void (*corrupted)(const char* tag, int64_t offset, int32_t length);
    void (*repaired)(const char* tag, int64_t offset, int32_t length);
    void (*error)(const char* kind, int64_t offset, int32_t length, const char* errorTag);
};
// Replaces the hooks (null: all off). Hooks may be called from any thread
// that reads archive data.
void SetRepairCallbacks(const RepairCallbacks* callbacks);

// Appends one formatted line to "Logs/repair-on-demand.log".
void WriteRepairLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The error handler of files in archives with MD5 blocks: MD5 blocks, sector
// tables and table regions are repaired from streamed storage, and failed
// reads of a cache archive's files purge and reload them.
class KptRepairOnDemandErrorHandler : public System_Kapta::KptErrorHandler {
public:
    bool HandleSectorTableError(System_Kapta::FileHandle* handle, void* table, int64_t position,
                                int32_t size) override;
    bool HandleMD5BlockError(System_Kapta::FileHandle* handle, void* data, int64_t regionLength, int32_t block,
                             int32_t blockSize, int32_t blockLength, uint8_t* md5) override;
    bool HandleFileReadError(System_Kapta::FileHandle* handle, void* buffer, int64_t position,
                             int32_t amount) override;

    // A table region of `length` bytes at file position `offset` of the
    // archive file failed its MD5: marked remote and read again into
    // `buffer` until its MD5 is `expectedMD5`, three attempts at most.
    static bool HandleLoadAndVerify(System_Kapta::HSFILE archiveFile, void* buffer, int64_t offset, int32_t length,
                                    const uint8_t* expectedMD5);
};

// After a failed read of `file`: the file's stored range is marked remote
// when it lies in streamed storage, else a cache archive's copy is deleted
// and the file opened again from the archives after it (the holder then
// holds the new handle, at the same position). True when the caller should
// read again. Nothing is done while repair is disabled.
bool RecoverReadFailure(System_Kapta::HSFILE file);

// While one lives on a thread, repair on that thread purges no cache copy.
// The library's own reads under an archive's lock (its listfile and
// attributes, read while tables load or the archive is prepared) hold one:
// a purge there would take the archive set's lock after the archive's, and
// would prepare, from inside preparation, the archive being prepared.
class PurgeBlockedScope {
public:
    PurgeBlockedScope();
    ~PurgeBlockedScope();
    PurgeBlockedScope(const PurgeBlockedScope&) = delete;
    PurgeBlockedScope& operator=(const PurgeBlockedScope&) = delete;
};

} // namespace Kapta
} // namespace Vestrane

namespace System_Kapta {

// Marks [handler base offset + offset, + length) of the archive file behind
// the handle's I/O handler remote.
bool MarkOffsetRemote(FileHandle* handle, int64_t offset, int32_t length);
// Marks [offset, + length) of the archive file (file positions) remote,
// through its own stream.
bool RepairChunk(HSFILE archiveFile, int64_t offset, int32_t length);
// Marks [entry start + offset, + amount) remote, then the entry's whole MD5
// table.
bool MarkEntryRemote(FileHandle* handle, int64_t offset, int32_t amount);

} // namespace System_Kapta
