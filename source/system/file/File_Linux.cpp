// The operating-system layer of the file stack on Linux.
//
// Share modes are kept (ShareTable_Linux.h): between opens of this process and
// against other processes, checked before anything is truncated; a file held
// open can be neither deleted nor renamed.
//
// "Read-only" is the owner write bit; the layer refuses write-opens and
// deletes of such files itself, so it holds for root too.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "system/debug/Assert.h"
#include "system/debug/ErrorStack.h"
#include "system/file/File.h"
#include "system/file/FileInternal.h"
#include "system/file/FileStack.h"
#include "system/file/ShareTable_Linux.h"
#include "system/lock/Time.h"
#include "system/memory/Memory.h"
#include "system/string/Path.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace Vestrane {
namespace File {

using Internal::CopyToOSPath;
using Internal::k_PathBufferSize;
using Internal::PushError;
using Internal::RemovalClaim;
using Internal::SetError;
using Path::IsSeparator;
using Internal::ShareEntry;

namespace {

const char k_SourceFile[] = "source/system/file/File_Linux.cpp";

// ---------------------------------------------------------------------------
// Small helpers

inline bool IsReadOnlyMode(mode_t mode) { return (mode & S_IWUSR) == 0; }

// What the layer never opens as a file: folders, pipes and sockets.
inline bool IsNoFile(mode_t mode) { return S_ISDIR(mode) || S_ISFIFO(mode) || S_ISSOCK(mode); }

int OpenFlags(uint32_t mode) {
    int flags = O_CLOEXEC;
    if ((mode & Mode::read) && (mode & Mode::write))
        flags |= O_RDWR;
    else if (mode & Mode::write)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    if (mode & Mode::nocache)
        flags |= O_DSYNC;
    return flags;
}

// The last component of a path with either separator.
const char* BaseName(const char* path) {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (IsSeparator(*p) && p[1] != '\0')
            name = p + 1;
    }
    return name;
}

void FillInfo(FileInfo* info, const struct statx& stx, const char* path, bool withSize) {
    bool directory = S_ISDIR(stx.stx_mode);
    if (withSize)
        info->size = stx.stx_size;
    uint32_t attributes = 0;
    if (IsReadOnlyMode(stx.stx_mode))
        attributes |= Attribute::readOnly;
    if (path != nullptr && BaseName(path)[0] == '.')
        attributes |= Attribute::hidden;
    attributes |= directory ? Attribute::directory : Attribute::normal;
    info->attributes = attributes;
    info->normal = !directory;
    info->kind = directory ? Kind::directory : Kind::file;
    info->lastWrite = Time::FromUnixTime(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
    info->lastAccess = Time::FromUnixTime(stx.stx_atime.tv_sec, stx.stx_atime.tv_nsec);
    if (stx.stx_mask & STATX_BTIME)
        info->created = Time::FromUnixTime(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec);
    else
        info->created = info->lastWrite;
}

const unsigned k_StatxMask = STATX_BASIC_STATS | STATX_BTIME;

// Refreshes a stream's cached info when it is stale (always for shareWrite streams).
bool RefreshInfo(StreamRecord* record) {
    if (record->infoValid.load(std::memory_order_acquire) && !(record->mode & Mode::shareWrite))
        return true;
    record->infoValid.store(false, std::memory_order_release);
    if (record->handle < 0)
        return false;
    struct statx stx;
    if (statx(record->handle, "", AT_EMPTY_PATH, k_StatxMask, &stx) != 0)
        return false;
    FillInfo(&record->info, stx, record->path, record->streamingLink == nullptr);
    record->info.name = record->path;
    record->infoValid.store(true, std::memory_order_release);
    return true;
}

// Reads until `count` bytes or the end of the file, from the file position or,
// when `positional`, from `offset`.
bool ReadAll(int fd, char* buffer, uint32_t count, bool positional, int64_t offset, uint32_t* done) {
    uint32_t total = 0;
    while (total < count) {
        ssize_t n = positional ? pread(fd, buffer + total, count - total, offset + total)
                               : read(fd, buffer + total, count - total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *done = total;
            return false;
        }
        if (n == 0)
            break;
        total += static_cast<uint32_t>(n);
    }
    *done = total;
    return true;
}

bool WriteAll(int fd, const char* buffer, uint32_t count, int64_t offset, uint32_t* done) {
    uint32_t total = 0;
    while (total < count) {
        ssize_t n = offset < 0 ? write(fd, buffer + total, count - total)
                               : pwrite(fd, buffer + total, count - total, offset + total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *done = total;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            *done = total;
            return false;
        }
        total += static_cast<uint32_t>(n);
    }
    *done = total;
    return true;
}

int WhenceOf(int32_t whence) { return whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END; }

uint32_t PositionErrorCode(int error) {
    return (error == ENOSPC || error == EDQUOT) ? Error::diskFull : Error::badArgument;
}

inline StreamRecord* RecordOf(FileStackRequest* request) {
    VESTRANE_ASSERT_AT(request->file != nullptr, "file != NULL", "", k_SourceFile, __LINE__);
    return request->file;
}

// The request's stream when it has an open handle; otherwise null, with a
// bad-argument error.
StreamRecord* OpenRecordOf(FileStackRequest* request) {
    StreamRecord* record = RecordOf(request);
    if (record == nullptr || record->handle < 0) {
        SetError(Error::badArgument);
        return nullptr;
    }
    return record;
}

// Moves the file position to where the last positional transfer left it.
void SyncPosition(StreamRecord* record) {
    int64_t pending = record->pendingPosition.exchange(-1, std::memory_order_acq_rel);
    if (pending >= 0 && record->handle >= 0)
        lseek(record->handle, static_cast<off_t>(pending), SEEK_SET);
}

bool StatPath(const char* path, struct stat* st) {
    char osPath[k_PathBufferSize];
    return CopyToOSPath(path, osPath) && stat(osPath, st) == 0;
}

int KindOf(const char* osPath) {
    struct stat st;
    if (stat(osPath, &st) != 0)
        return Kind::none;
    return S_ISDIR(st.st_mode) ? Kind::directory : Kind::file;
}

// ---------------------------------------------------------------------------
// Streams

bool OSOpen(FileStackLayer*, FileStackRequest* request) {
    const char* given = request->path != nullptr ? request->path : "";
    char osPath[k_PathBufferSize];
    if (!CopyToOSPath(request->path, osPath) || osPath[0] == '\0') {
        PushError(Error::openFailed, "Win32 Open - %s", given);
        return false;
    }
    const uint32_t mode = request->mode;
    int flags = OpenFlags(mode);
    bool truncating = false;
    if (mode & Mode::createNew) {
        flags |= O_CREAT | O_EXCL;
    } else if (mode & (Mode::truncate | Mode::create)) {
        flags |= O_CREAT;
        truncating = true;
    } else if (!(mode & Mode::mustExist)) {
        flags |= O_CREAT;
    }
    const bool writing = (mode & Mode::write) != 0 || truncating;

    int fd = -1;
    struct stat st;
    ShareEntry* share = nullptr;
    Internal::ClaimWait claimWait(1000, 1000);  // a look each millisecond
    for (int attempt = 0; attempt < 4 && share == nullptr; ++attempt) {
        struct stat before;
        bool existed = stat(osPath, &before) == 0;
        // Folders are no files; a pipe or socket would block the open forever.
        if (existed && (IsNoFile(before.st_mode) || (writing && !(flags & O_EXCL) && IsReadOnlyMode(before.st_mode))))
            break;
        // Without blocking: a pipe swapped in after the look above would
        // otherwise wait for its other end forever. What was opened is looked
        // at again before blocking mode comes back.
        fd = open(osPath, flags | O_NONBLOCK, 0666);
        if (fd < 0)
            break;
        // A file put in place of the one this thread marks is not taken
        // (see MarksAnotherFile).
        if (fstat(fd, &st) != 0 || IsNoFile(st.st_mode) || (existed && writing && IsReadOnlyMode(st.st_mode)) ||
            Internal::MarksAnotherFile(st) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
            close(fd);
            fd = -1;
            break;
        }
        share = Internal::AcquireShare(fd, st, mode);
        if (share == nullptr) {
            // Another copy, move or delete may hold the file for a moment
            // (it replaces or removes it): looked at again once it is done.
            const bool claimed = Internal::ClaimedByAnother(fd);
            close(fd);
            fd = -1;
            if (!claimWait.LookAgain(claimed))
                break;
            --attempt;
            continue;
        }
        // An exclusive lock on a file that was unlinked and replaced in the
        // meantime guards nothing: start again on the file the path names now.
        struct stat now;
        if (Internal::HoldsExclusiveLock(share) &&
            (stat(osPath, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)) {
            Internal::ReleaseShare(share, mode);
            share = nullptr;
            close(fd);
            fd = -1;
            flags &= ~O_EXCL;
        }
    }
    if (share == nullptr) {
        PushError(Error::openFailed, "Win32 Open - %s", given);
        return false;
    }
    if (truncating && st.st_size > 0) {
        bool truncated;
        if (mode & Mode::write) {
            truncated = ftruncate(fd, 0) == 0;
        } else {
            // Truncate the file that was share-checked, not whatever the path names now.
            char self[64];
            std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
            int writer = open(self, O_WRONLY | O_TRUNC | O_CLOEXEC);
            truncated = writer >= 0;
            if (writer >= 0)
                close(writer);
        }
        if (!truncated) {
            Internal::ReleaseShare(share, mode);
            close(fd);
            PushError(Error::openFailed, "Win32 Open - %s", given);
            return false;
        }
    }
    if (mode & Mode::nocache)
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);

    StreamRecord* record = request->file;
    if (record == nullptr) {
        size_t length = std::strlen(given);
        void* block = Memory::Allocate(sizeof(StreamRecord) + length, Memory::k_ZeroFill);
        record = new (block) StreamRecord();
        Internal::CopyToBackslashPath(given, record->path);
    }
    record->handle = fd;
    record->mode = mode;
    record->infoValid.store(false, std::memory_order_relaxed);
    record->info = FileInfo{};
    record->info.name = record->path;
    record->shareEntry = share;
    record->pendingPosition.store(-1, std::memory_order_relaxed);
    RefreshInfo(record);
    if (mode & Mode::append)
        lseek(fd, static_cast<off_t>(record->info.size), SEEK_SET);
    TrackStream(record);
    request->file = record;
    return true;
}

bool OSClose(FileStackLayer*, FileStackRequest* request) {
    StreamRecord* record = RecordOf(request);
    if (record == nullptr)
        return false;
    UntrackStream(record);
    Internal::ReleaseShare(static_cast<ShareEntry*>(record->shareEntry), record->mode);
    if (record->handle >= 0)
        close(record->handle);
    record->~StreamRecord();
    Memory::Free(record);
    request->file = nullptr;
    return true;
}

bool ReadCommon(FileStackRequest* request, bool positional) {
    StreamRecord* record = RecordOf(request);
    if (record == nullptr)
        return false;
    if (record->handle < 0) {
        PushError(Error::badArgument, "Win32 Execute - %s", record->path);
        return false;
    }
    const uint32_t requested = request->count;
    if (requested == 0)
        return true;
    char* buffer = static_cast<char*>(request->buffer);
    if (!positional)
        SyncPosition(record);
    uint32_t done = 0;
    bool ok = ReadAll(record->handle, buffer, requested, positional, request->offset, &done);
    request->count = done;
    if (ok && positional) {
        if (done == 0) {
            struct stat st;
            if (fstat(record->handle, &st) == 0 && request->offset > static_cast<int64_t>(st.st_size)) {
                PushError(Error::readFailed, "Win32 Read - %s %u %u", record->path, requested, done);
                return false;
            }
            PushError(Error::endOfFile, "Win32 Read - End of File - %s", record->path);
            return true;
        }
        // The file position follows a positional read, as it does on the
        // system this layer was first written for.
        record->pendingPosition.store(request->offset + done, std::memory_order_release);
    }
    if (!ok) {
        PushError(Error::readFailed, "Win32 Read - %s %u %u", record->path, requested, done);
        return false;
    }
    return true;
}

bool OSRead(FileStackLayer*, FileStackRequest* request) { return ReadCommon(request, false); }

bool OSReadFromOffset(FileStackLayer*, FileStackRequest* request) { return ReadCommon(request, true); }

bool WriteCommon(FileStackRequest* request, int64_t offset) {
    StreamRecord* record = RecordOf(request);
    if (record == nullptr)
        return false;
    if (record->handle < 0) {
        SetError(Error::badArgument);
        return false;
    }
    if (request->count == 0)
        return true;
    record->infoValid.store(false, std::memory_order_release);
    if (offset < 0)
        SyncPosition(record);
    uint32_t done = 0;
    bool ok = WriteAll(record->handle, static_cast<const char*>(request->buffer), request->count, offset, &done);
    if (!ok) {
        PushError(Error::writeFailed, "Win32 Write - %s", record->path);
        return false;
    }
    if (offset >= 0)
        record->pendingPosition.store(offset + done, std::memory_order_release);
    request->count = done;
    return true;
}

bool OSWrite(FileStackLayer*, FileStackRequest* request) {
    return WriteCommon(request, request->offset < 0 ? -1 : request->offset);
}

bool OSWriteFromOffset(FileStackLayer*, FileStackRequest* request) {
    if (request->offset < 0) {
        StreamRecord* record = RecordOf(request);
        PushError(Error::writeFailed, "Win32 Write - %s", record != nullptr ? record->path : "");
        return false;
    }
    return WriteCommon(request, request->offset);
}

bool OSFlush(FileStackLayer*, FileStackRequest* request) {
    StreamRecord* record = RecordOf(request);
    if (record == nullptr || record->handle < 0 || fsync(record->handle) != 0) {
        SetError(Error::badArgument);
        return false;
    }
    return true;
}

bool OSGetPosition(FileStackLayer*, FileStackRequest* request) {
    StreamRecord* record = OpenRecordOf(request);
    if (record == nullptr)
        return false;
    SyncPosition(record);
    off_t position = lseek(record->handle, 0, SEEK_CUR);
    if (position < 0) {
        SetError(PositionErrorCode(errno));
        return false;
    }
    request->offset = position;
    return true;
}

bool OSSetPosition(FileStackLayer*, FileStackRequest* request) {
    StreamRecord* record = OpenRecordOf(request);
    if (record == nullptr)
        return false;
    const int whence = WhenceOf(request->whence);
    if (whence == SEEK_CUR)
        SyncPosition(record);
    if (lseek(record->handle, static_cast<off_t>(request->offset), whence) < 0) {
        // The position stays where the last transfer left it.
        SetError(PositionErrorCode(errno));
        return false;
    }
    if (whence != SEEK_CUR)
        record->pendingPosition.store(-1, std::memory_order_release);
    return true;
}

bool OSSetEOF(FileStackLayer*, FileStackRequest* request) {
    StreamRecord* record = OpenRecordOf(request);
    if (record == nullptr)
        return false;
    SyncPosition(record);
    off_t old = lseek(record->handle, 0, SEEK_CUR);
    off_t end = old < 0 ? -1 : lseek(record->handle, static_cast<off_t>(request->offset), WhenceOf(request->whence));
    if (end < 0) {
        SetError(Error::badArgument);
        return false;
    }
    record->infoValid.store(false, std::memory_order_release);
    int result;
    do {
        result = ftruncate(record->handle, end);
    } while (result != 0 && errno == EINTR);
    int error = errno;
    lseek(record->handle, old, SEEK_SET);
    if (result != 0) {
        SetError(PositionErrorCode(error));
        return false;
    }
    return true;
}

bool OSSetCacheMode(FileStackLayer*, FileStackRequest* request) {
    VESTRANE_ASSERT_AT(0 == (request->mode & ~Mode::nocache), "0 == (mode & ~Vestrane::File::Mode::nocache)", "",
                       k_SourceFile, __LINE__);
    StreamRecord* record = RecordOf(request);
    if (record == nullptr || record->handle < 0) {
        PushError(Error::openFailed, "Win32 Close");
        return false;
    }
    uint32_t mode = (record->mode & ~static_cast<uint32_t>(Mode::nocache)) | (request->mode & Mode::nocache);
    // Reopen the same inode, never by name and never creating or truncating;
    // the position is kept. A failed reopen leaves the stream as it was.
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", record->handle);
    SyncPosition(record);
    off_t position = lseek(record->handle, 0, SEEK_CUR);
    int fd = open(self, OpenFlags(mode));
    if (fd < 0) {
        PushError(Error::openFailed, "Win32 Close");
        return false;
    }
    if (position > 0)
        lseek(fd, position, SEEK_SET);
    if (dup3(fd, record->handle, O_CLOEXEC) < 0) {
        close(fd);
        PushError(Error::openFailed, "Win32 Close");
        return false;
    }
    close(fd);
    record->mode = mode;
    if (mode & Mode::nocache)
        posix_fadvise(record->handle, 0, 0, POSIX_FADV_DONTNEED);
    return true;
}

// ---------------------------------------------------------------------------
// Paths

bool OSExists(FileStackLayer*, FileStackRequest* request) {
    FileInfo* info = request->info != nullptr ? request->info : &request->embeddedInfo;
    request->info = info;
    char osPath[k_PathBufferSize];
    info->kind = CopyToOSPath(request->path, osPath) ? KindOf(osPath) : Kind::none;
    return true;
}

bool OSGetFileInfo(FileStackLayer*, FileStackRequest* request) {
    if (request->path != nullptr) {
        char osPath[k_PathBufferSize];
        struct statx stx;
        if (!CopyToOSPath(request->path, osPath) || statx(AT_FDCWD, osPath, 0, k_StatxMask, &stx) != 0) {
            SetError(Error::badArgument);
            return false;
        }
        FileInfo* info = request->info != nullptr ? request->info : &request->embeddedInfo;
        *info = FileInfo{};
        FillInfo(info, stx, osPath, true);
        info->name = nullptr;
        request->info = info;
        return true;
    }
    if (request->file != nullptr) {
        StreamRecord* record = request->file;
        RefreshInfo(record);
        request->info = &record->info;
        if (!record->infoValid.load(std::memory_order_acquire)) {
            SetError(Error::badArgument);
            return false;
        }
        return true;
    }
    SetError(Error::badArgument);
    return false;
}

// The read-only attribute of the request's path, or of its open stream when
// no path is given. A link is never followed: it has no attributes of its own
// here, so setting them on it changes nothing.
bool SetAttributeBits(FileStackRequest* request, uint32_t attributes) {
    int fd = -1;
    bool own = false;
    if (request->path == nullptr && request->file != nullptr && request->file->handle >= 0) {
        fd = request->file->handle;
    } else {
        const char* path = request->path != nullptr ? request->path
                                                    : request->file != nullptr ? request->file->path : nullptr;
        char osPath[k_PathBufferSize];
        if (!CopyToOSPath(path, osPath) || osPath[0] == '\0')
            return false;
        fd = open(osPath, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        own = true;
    }
    struct stat st;
    bool ok = fd >= 0 && fstat(fd, &st) == 0;
    if (ok && !S_ISLNK(st.st_mode)) {
        mode_t bits = st.st_mode & 07777;
        if (attributes & Attribute::readOnly)
            bits &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
        else
            bits |= S_IWUSR;
        if (bits != (st.st_mode & 07777)) {
            // A descriptor opened only for its path takes no fchmod: change
            // the file it holds through its /proc name, which names that
            // very file whatever happens to the path meanwhile.
            char self[64];
            std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
            ok = own ? chmod(self, bits) == 0 : fchmod(fd, bits) == 0;
        }
    }
    if (own && fd >= 0)
        close(fd);
    return ok;
}

bool OSSetFileInfo(FileStackLayer*, FileStackRequest* request) {
    uint32_t mask = request->fieldMask;
    const FileInfo* info = request->info != nullptr ? request->info : &request->embeddedInfo;
    if (mask & InfoField::lastWriteTime) {
        StreamRecord* record = request->file;
        if (record == nullptr || record->handle < 0) {
            SetError(Error::badArgument);
            return false;
        }
        int64_t seconds = 0;
        int64_t nanoseconds = 0;
        Time::ToUnixTime(info->lastWrite, &seconds, &nanoseconds);
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(seconds);
        times[1].tv_nsec = static_cast<long>(nanoseconds);
        if (futimens(record->handle, times) != 0) {
            SetError(Error::badArgument);
            return false;
        }
        record->info.lastWrite = info->lastWrite;
        mask &= ~static_cast<uint32_t>(InfoField::lastWriteTime);
    }
    if (mask & InfoField::attributes) {
        if (!SetAttributeBits(request, info->attributes)) {
            SetError(Error::badArgument);
            return false;
        }
        if (request->file != nullptr)
            request->file->infoValid.store(false, std::memory_order_release);
        mask &= ~static_cast<uint32_t>(InfoField::attributes);
    }
    request->fieldMask = mask;
    return mask == 0;
}

bool OSIsReadOnly(FileStackLayer*, FileStackRequest* request) {
    struct stat st;
    if (!StatPath(request->path, &st)) {
        SetError(Error::badArgument);
        return false;
    }
    return IsReadOnlyMode(st.st_mode);
}

bool OSGetFreeSpace(FileStackLayer*, FileStackRequest* request) {
    const char* path = request->path;
    if (path == nullptr || path[0] == '\0') {
        SetError(Error::badArgument);
        return false;
    }
    size_t cut = 0;
    for (size_t i = 0; path[i] != '\0'; ++i) {
        if (IsSeparator(path[i]))
            cut = i + 1;
    }
    char directory[260];
    if (cut == 0 || cut >= sizeof directory) {
        SetError(Error::badArgument);
        return false;
    }
    for (size_t i = 0; i < cut; ++i)
        directory[i] = path[i] == '\\' ? '/' : path[i];
    directory[cut] = '\0';
    struct statvfs vfs;
    if (statvfs(directory, &vfs) != 0) {
        SetError(Error::badArgument);
        return false;
    }
    request->offset = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
    return true;
}

// Claims `osPath` for a delete or a rename; false with the error code set
// when it is open here or held by another process (4) or cannot be looked at (8).
bool ClaimPath(const char* osPath, RemovalClaim* claim) {
    switch (claim->Claim(AT_FDCWD, osPath)) {
    case RemovalClaim::claimed:
        return true;
    case RemovalClaim::inUse:
        SetError(Error::openFailed);
        return false;
    case RemovalClaim::missing:
        break;
    }
    SetError(Error::badArgument);
    return false;
}

bool OSDelete(FileStackLayer*, FileStackRequest* request) {
    char osPath[k_PathBufferSize];
    struct stat st;
    if (!CopyToOSPath(request->path, osPath) || lstat(osPath, &st) != 0 || S_ISDIR(st.st_mode) ||
        (!S_ISLNK(st.st_mode) && IsReadOnlyMode(st.st_mode))) {
        SetError(Error::badArgument);
        return false;
    }
    RemovalClaim claim;
    if (!ClaimPath(osPath, &claim))
        return false;
    if (unlink(osPath) != 0) {
        SetError(Error::badArgument);
        return false;
    }
    return true;
}

bool OSMove(FileStackLayer*, FileStackRequest* request) {
    VESTRANE_ASSERT_AT(request->path != nullptr, "oldFileName != NULL", "", k_SourceFile, __LINE__);
    VESTRANE_ASSERT_AT(request->secondPath != nullptr, "newFileName != NULL", "", k_SourceFile, __LINE__);
    char from[k_PathBufferSize];
    char to[k_PathBufferSize];
    if (!CopyToOSPath(request->path, from) || !CopyToOSPath(request->secondPath, to)) {
        SetError(Error::badArgument);
        return false;
    }
    RemovalClaim claim;
    if (!ClaimPath(from, &claim))
        return false;
    if (syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    int error = errno;
    struct stat st;
    if ((error == EINVAL || error == ENOSYS) && lstat(from, &st) == 0 && !S_ISDIR(st.st_mode)) {
        // A filesystem without no-replace renames: a hard link never replaces.
        if (link(from, to) == 0) {
            if (unlink(from) == 0)
                return true;
            unlink(to);
        }
    } else if (error == EXDEV && lstat(from, &st) == 0 && S_ISREG(st.st_mode)) {
        // Another volume: copy, then delete, which claims the file again.
        claim.Release();
        if (Copy(request->path, request->secondPath, false)) {
            if (Delete(request->path))
                return true;
            const int32_t code = Debug::GetLastErrorCode();
            Delete(request->secondPath);
            SetError(static_cast<uint32_t>(code));
            return false;
        }
    }
    SetError(Error::badArgument);
    return false;
}

// One directory: an existing directory (also behind "access denied") counts as made.
bool MakeOneDirectory(const char* osPath) {
    if (mkdir(osPath, 0775) == 0)
        return true;
    int error = errno;
    return (error == EEXIST || error == EACCES) && KindOf(osPath) == Kind::directory;
}

bool MakeDirectoryRecursive(const char* osPath) {
    char path[k_PathBufferSize];
    size_t length = std::strlen(osPath);
    std::memcpy(path, osPath, length + 1);
    while (length > 1 && path[length - 1] == '/')
        path[--length] = '\0';
    if (length == 1 && path[0] == '/')
        return true;
    // Walk back to the longest prefix that exists. Every cut is a distinct
    // position in the path (a run of separators gives one per separator).
    size_t cuts[k_PathBufferSize];
    int cutCount = 0;
    size_t end = length;
    for (;;) {
        char saved = path[end];
        path[end] = '\0';
        int kind = KindOf(path);
        path[end] = saved;
        if (kind == Kind::directory)
            break;
        if (kind == Kind::file)
            return false;
        size_t separator = end;
        while (separator > 0 && path[separator - 1] != '/')
            --separator;
        if (separator == 0) {
            // No separator left: a relative path creates its first component.
            if (IsAbsolutePath(osPath))
                return false;
            cuts[cutCount++] = end;
            break;
        }
        cuts[cutCount++] = end;
        end = separator - 1;
        if (end == 0)
            break;  // the root of an absolute path
    }
    // Walk forward, creating each longer prefix.
    while (cutCount > 0) {
        size_t cut = cuts[--cutCount];
        char saved = path[cut];
        path[cut] = '\0';
        bool made = MakeOneDirectory(path);
        path[cut] = saved;
        if (!made)
            return false;
    }
    return true;
}

bool OSCreateDirectory(FileStackLayer*, FileStackRequest* request) {
    char osPath[k_PathBufferSize];
    if (!CopyToOSPath(request->path, osPath) || osPath[0] == '\0') {
        SetError(Error::badArgument);
        return false;
    }
    bool made = request->recursive ? MakeDirectoryRecursive(osPath) : MakeOneDirectory(osPath);
    if (!made) {
        SetError(Error::badArgument);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Recursive removal
//
// The tree is walked through directory descriptors, never by paths rebuilt
// from names: every entry is looked at and removed relative to its folder's
// descriptor and without following a link, and a folder is entered only by
// opening it without following a link. So a name holding '\\' (which the
// path API would read as a separator) names only itself, and a folder swapped
// for a link between the listing and the descent is removed as the link it
// has become; nothing outside the tree is touched.

// Deeper trees than this are not removed (each level holds a descriptor).
const int k_MaxRemovalDepth = 256;

// With force a read-only folder is made writable, so its entries can go.
void MakeWritableFolder(int folderFd) {
    struct stat st;
    if (fstat(folderFd, &st) == 0 && IsReadOnlyMode(st.st_mode))
        fchmod(folderFd, (st.st_mode & 07777) | S_IWUSR);
}

bool RemoveContents(int folderFd, bool force, int depth);

// Removes the entry `name` of the folder `folderFd`, a folder with all it holds.
bool RemoveEntry(int folderFd, const char* name, bool force, int depth) {
    struct stat st;
    if (fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;  // gone meanwhile
    if (S_ISDIR(st.st_mode)) {
        int child = openat(folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) {
            if (force)
                MakeWritableFolder(child);
            bool emptied = RemoveContents(child, force, depth + 1);
            return emptied && unlinkat(folderFd, name, AT_REMOVEDIR) == 0;
        }
        if (errno != ELOOP && errno != ENOTDIR)
            return false;
        // Swapped for a link or a file since it was looked at: removed as that.
        if (fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
            return false;
    }
    // A link is removed, never followed; a read-only file only with force.
    if (S_ISREG(st.st_mode) && IsReadOnlyMode(st.st_mode) && !force)
        return false;
    RemovalClaim claim;
    if (claim.Claim(folderFd, name) != RemovalClaim::claimed)
        return false;
    return unlinkat(folderFd, name, 0) == 0;
}

// Removes everything in the folder `folderFd`, which it takes over and
// closes; goes on after a failure and says whether everything went.
bool RemoveContents(int folderFd, bool force, int depth) {
    DIR* listing = depth <= k_MaxRemovalDepth ? fdopendir(folderFd) : nullptr;
    if (listing == nullptr) {
        close(folderFd);
        return false;
    }
    bool ok = true;
    while (struct dirent* item = readdir(listing)) {
        const char* name = item->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (!RemoveEntry(dirfd(listing), name, force, depth))
            ok = false;
    }
    closedir(listing);
    return ok;
}

// The folder `osPath` and everything in it. A link given as the folder is not
// emptied: the removal fails.
bool RemoveTree(char* osPath, bool force) {
    size_t length = std::strlen(osPath);
    while (length > 1 && osPath[length - 1] == '/')
        osPath[--length] = '\0';
    int top = open(osPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0)
        return false;
    if (force)
        MakeWritableFolder(top);
    bool emptied = RemoveContents(top, force, 0);
    return emptied && rmdir(osPath) == 0;
}

bool OSRemoveDirectory(FileStackLayer*, FileStackRequest* request) {
    char osPath[k_PathBufferSize];
    if (!CopyToOSPath(request->path, osPath) || osPath[0] == '\0') {
        SetError(Error::badArgument);
        return false;
    }
    bool removed = request->recursive ? RemoveTree(osPath, request->force) : rmdir(osPath) == 0;
    if (!removed) {
        SetError(Error::badArgument);
        return false;
    }
    return true;
}

bool OSForEachEntry(FileStackLayer*, FileStackRequest* request) {
    const char* directory = request->path;
    char osPath[k_PathBufferSize];
    if (request->callback == nullptr || !CopyToOSPath(directory, osPath)) {
        SetError(Error::badArgument);
        return false;
    }
    DIR* listing = opendir(osPath[0] != '\0' ? osPath : ".");
    if (listing == nullptr) {
        SetError(Error::badArgument);
        return false;
    }
    bool result = true;
    for (;;) {
        errno = 0;
        struct dirent* item = readdir(listing);
        if (item == nullptr)
            break;
        const char* name = item->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        // Such a name cannot be addressed through this API: its '\\' would
        // be read as a separator and name another file.
        if (std::strchr(name, '\\') != nullptr)
            continue;
        bool isDirectory = item->d_type == DT_DIR;
        if (item->d_type == DT_UNKNOWN) {
            struct stat st;
            isDirectory = fstatat(dirfd(listing), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        DirectoryEntry entry{directory, name, request->context, isDirectory};
        if (!request->callback(&entry)) {
            result = false;
            break;
        }
    }
    closedir(listing);
    return result;
}

// ---------------------------------------------------------------------------
// Copy
//
// An overwriting copy leaves what an open for writing of the destination
// that writes the source's bytes would leave (the file behind a link, also
// one a dangling link names; every name of the file; its owner and
// permissions), and leaves it whole or as it was wherever that can be had:
// - Where a new file put in its place keeps all of that (a regular file with
//   one name, or none yet, in a folder the caller may write, whose owner and
//   group the new file can be given), the copy is written into a new file in
//   that folder, which takes the old file's owner and permissions and then
//   its place with one rename. A failed copy removes only the new file.
// - Otherwise (a second name, a folder the caller may not write, an owner the
//   caller cannot give a file) the copy is written in place through an open
//   for writing, as the share rules allow.
// A destination held open cannot be replaced (no open shares deletion), but
// the copy still writes it when the share rules let a writer in, as they do
// past a holder with no access that shares writing: the whole copy is then
// written over the held file through an open for writing, which the share
// table decides as it decides any open. Another copy, delete or move at work
// on the destination is waited for (RemovalClaim), never taken for a holder,
// so copies racing onto one destination each land whole, one after another.

std::atomic<uint32_t> g_CopyNumber{0};

// The file an open for writing of `destination` reaches: the destination, or
// the file its links lead to, which may not exist yet. False for a loop of
// links or a path that does not fit.
bool ResolveLinks(const char* destination, char* target) {
    const size_t length = std::strlen(destination);
    std::memcpy(target, destination, length + 1);
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(target, &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        char link[k_PathBufferSize];
        const ssize_t got = readlink(target, link, sizeof link);
        if (got <= 0 || got >= static_cast<ssize_t>(sizeof link))
            return false;
        link[got] = '\0';
        // A relative link is read from the folder the link is in.
        const size_t folder = link[0] == '/' ? 0 : static_cast<size_t>(Path::FileName(target) - target);
        if (folder + static_cast<size_t>(got) + 1 > static_cast<size_t>(k_PathBufferSize))
            return false;
        std::memcpy(target + folder, link, static_cast<size_t>(got) + 1);
    }
    return false;
}

// Whether a new file renamed over `target` (whose lstat is `st` when it
// `exists`) keeps what writing it in place would keep; its owner is seen to
// once the new file is made.
bool ReplacingKeepsIt(const char* target, const struct stat& st, bool exists) {
    if (exists && (!S_ISREG(st.st_mode) || st.st_nlink > 1))
        return false;
    char folder[k_PathBufferSize];
    const int folderLength = static_cast<int>(Path::FileName(target) - target);
    std::snprintf(folder, sizeof folder, "%.*s", folderLength, target);
    return faccessat(AT_FDCWD, folderLength > 0 ? folder : ".", W_OK | X_OK, AT_EACCESS) == 0;
}

// Writes the whole copy in `temporary` over `target` in place, through an
// open for writing that shares nothing (the share rules decide whether it is
// let in beside the target's holders). With `unlessAlone`, an open that finds
// no other holder any more writes nothing and gives false with `lookAgain`
// set, so that the file is replaced whole after all; so does one that finds
// the file replaced (by another copy) since it was marked.
bool CopyInPlace(const char* temporary, const char* target, bool unlessAlone, bool* lookAgain) {
    *lookAgain = false;
    StreamRecord* copied = nullptr;
    if (!Open(temporary, Mode::read | Mode::mustExist, &copied)) {
        SetError(Error::openFailed);
        return false;
    }
    bool ok;
    if (!unlessAlone) {
        ok = Internal::CopyStream(copied, target, Mode::write | Mode::create);
    } else {
        // Opened as the writer would be, without emptying the file yet, and
        // marked meanwhile, so that opens beside it wait instead of failing.
        // The open takes nothing but the marked file.
        const int mark = Internal::MarkAsClaimed(target);
        StreamRecord* out = nullptr;
        ok = Open(target, Mode::write, &out);
        if (!ok) {
            struct stat marked;
            struct stat named;
            *lookAgain = mark >= 0 && fstat(mark, &marked) == 0 &&
                         (lstat(target, &named) != 0 || named.st_dev != marked.st_dev || named.st_ino != marked.st_ino);
            SetError(Error::openFailed);
        } else if (Internal::HeldByOneOpen(static_cast<ShareEntry*>(out->shareEntry))) {
            *lookAgain = true;
            ok = false;
            Close(out);
        } else {
            Close(out);
        }
        Internal::Unmark(mark);
        if (ok)
            ok = Internal::CopyStream(copied, target, Mode::write | Mode::create);
    }
    Close(copied);
    return ok;
}

// Gives the new file the owner and permissions of the file it replaces;
// false when its owner cannot be given.
bool TakeOwnerAndMode(const char* temporary, const struct stat& old) {
    struct stat made;
    if (lstat(temporary, &made) != 0)
        return false;
    if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
        fchownat(AT_FDCWD, temporary, old.st_uid, old.st_gid, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    // After the owner: giving a file away clears its set-id bits.
    return fchmodat(AT_FDCWD, temporary, old.st_mode & 07777, 0) == 0;
}

// Puts the whole copy in `temporary` in the place of `target`. Ends with the
// temporary file gone.
bool PutInPlace(const char* temporary, const char* target, const struct stat& old, bool exists) {
    bool ok = false;
    bool written = false;  // CopyInPlace ran and set its own error
    bool lookAgain = false;
    if (exists && !TakeOwnerAndMode(temporary, old)) {
        ok = CopyInPlace(temporary, target, false, &lookAgain);
        written = true;
    }
    for (int attempt = 0; attempt < 8 && !written && !ok; ++attempt) {
        RemovalClaim claim;
        const RemovalClaim::Result claimed = claim.Claim(AT_FDCWD, target);
        if (claimed == RemovalClaim::inUse) {
            // Held: written in place, unless its holders let go meanwhile
            // or it was replaced.
            claim.Release();
            ok = CopyInPlace(temporary, target, attempt < 7, &lookAgain);
            written = !lookAgain;
        } else if (claimed == RemovalClaim::claimed) {
            ok = rename(temporary, target) == 0;
            if (!ok)
                break;
        } else if (syscall(SYS_renameat2, AT_FDCWD, temporary, AT_FDCWD, target, RENAME_NOREPLACE) == 0) {
            ok = true;  // nothing was there, and nothing made there meanwhile is replaced
        } else if (errno == EINVAL || errno == ENOSYS) {
            ok = link(temporary, target) == 0;  // a filesystem without no-replace renames: a link never replaces
            if (!ok && errno != EEXIST)
                break;
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (!ok && !written)
        SetError(Error::openFailed);
    unlink(temporary);  // gone already when it took the target's place
    return ok;
}

bool CopyReplacing(FileStackRequest* request) {
    char destination[k_PathBufferSize];
    StreamRecord* in = nullptr;
    if (!Internal::OpenCopySource(request->path, &in))
        return false;
    char target[k_PathBufferSize];
    char temporary[k_PathBufferSize];
    struct stat st;
    struct stat sourceSt;
    char source[k_PathBufferSize];
    bool ok = CopyToOSPath(request->secondPath, destination) && destination[0] != '\0';
    bool exists = false;
    // A file with no name left was replaced while it was looked at (by
    // another copy): what the name holds now is looked at again.
    for (int look = 0; ok && look < 8; ++look) {
        ok = ResolveLinks(destination, target);
        exists = ok && lstat(target, &st) == 0;
        if (!exists || st.st_nlink != 0)
            break;
    }
    // What an open for writing refuses: a read-only file, a folder.
    if (exists && (!S_ISREG(st.st_mode) || IsReadOnlyMode(st.st_mode)))
        ok = false;
    // A file copied onto itself (by any of its names) would be lost.
    if (ok && exists && CopyToOSPath(request->path, source) && stat(source, &sourceSt) == 0 &&
        sourceSt.st_dev == st.st_dev && sourceSt.st_ino == st.st_ino)
        ok = false;
    if (ok && !ReplacingKeepsIt(target, st, exists)) {
        ok = Internal::CopyStream(in, target, Mode::write | Mode::create);
        Close(in);
        return ok;
    }
    // The new file's name: beside the target, hidden, free at the time.
    const int folderLength = static_cast<int>(Path::FileName(target) - target);
    for (int attempt = 0; ok; ++attempt) {
        int length = std::snprintf(temporary, sizeof temporary, "%.*s.copy-%d-%u", folderLength, target,
                                   static_cast<int>(getpid()), g_CopyNumber.fetch_add(1));
        struct stat taken;
        ok = length > 0 && length < static_cast<int>(sizeof temporary) && attempt < 16;
        if (!ok || lstat(temporary, &taken) != 0)
            break;
    }
    if (!ok) {
        Close(in);
        SetError(Error::openFailed);
        return false;
    }
    ok = Internal::CopyStream(in, temporary, Mode::write | Mode::createNew);
    Close(in);
    if (!ok)
        return false;  // the new file is gone already
    return PutInPlace(temporary, target, st, exists);
}

bool OSCopy(FileStackLayer*, FileStackRequest* request) {
    return request->overwrite ? CopyReplacing(request) : Internal::CopyOverStack(request);
}

bool OSIsAbsolutePath(FileStackLayer*, FileStackRequest* request) {
    if (request->path != nullptr && IsSeparator(request->path[0]))
        return true;
    SetError(Error::badArgument);
    return false;
}

bool OSGetRootLength(FileStackLayer*, FileStackRequest* request) {
    request->offset = request->path != nullptr && IsSeparator(request->path[0]) ? 1 : 0;
    return true;
}

bool OSMakeAbsolutePath(FileStackLayer*, FileStackRequest* request) {
    const char* path = request->path;
    if (path == nullptr || path[0] == '\0' || request->text == nullptr || request->textSize == 0) {
        SetError(Error::badArgument);
        return false;
    }
    char source[k_PathBufferSize];
    if (!CopyToOSPath(path, source)) {
        SetError(Error::badArgument);
        return false;
    }
    size_t sourceLength = std::strlen(source);
    bool trailing = source[sourceLength - 1] == '/';
    // The whole text to normalise: working directory + '/' + path, or the path.
    char whole[2 * k_PathBufferSize + 2];
    size_t length = 0;
    if (source[0] != '/') {
        if (getcwd(whole, k_PathBufferSize) == nullptr) {
            SetError(Error::badArgument);
            return false;
        }
        length = std::strlen(whole);
        whole[length++] = '/';
    }
    std::memcpy(whole + length, source, sourceLength + 1);
    // Lexical normalisation: collapse empty, "." and ".." components.
    char out[sizeof whole];
    size_t outLength = 0;
    const char* p = whole;
    while (*p != '\0') {
        while (*p == '/')
            ++p;
        const char* start = p;
        while (*p != '\0' && *p != '/')
            ++p;
        size_t component = static_cast<size_t>(p - start);
        if (component == 0 || (component == 1 && start[0] == '.'))
            continue;
        if (component == 2 && start[0] == '.' && start[1] == '.') {
            while (outLength > 0 && out[outLength - 1] != '/')
                --outLength;
            if (outLength > 0)
                --outLength;
            continue;
        }
        out[outLength++] = '/';
        std::memcpy(out + outLength, start, component);
        outLength += component;
    }
    if (outLength == 0 || trailing)
        out[outLength++] = '/';
    if (outLength >= request->textSize || outLength >= static_cast<size_t>(k_PathBufferSize)) {
        SetError(Error::badArgument);
        return false;
    }
    std::memcpy(request->text, out, outLength);
    request->text[outLength] = '\0';
    return true;
}

bool OSGetWorkingDirectory(FileStackLayer*, FileStackRequest* request) {
    if (request->text == nullptr || request->textSize == 0) {
        SetError(Error::badArgument);
        return false;
    }
    if (getcwd(request->text, request->textSize) == nullptr) {
        request->text[0] = '\0';
        SetError(Error::badArgument);
        return false;
    }
    return true;
}

bool OSSetWorkingDirectory(FileStackLayer*, FileStackRequest* request) {
    char osPath[k_PathBufferSize];
    if (!CopyToOSPath(request->path, osPath) || chdir(osPath) != 0) {
        SetError(Error::badArgument);
        return false;
    }
    return true;
}

bool OSReserved(FileStackLayer*, FileStackRequest*) {
    SetError(Error::unsupported);
    return false;
}

bool OSShutdown(FileStackLayer*, FileStackRequest*) {
    DestroyStreamTracker();
    return true;
}

constexpr void Set(FileStackLayer& layer, int32_t code, FileStackOperation operation) {
    layer.slots[(code - k_OpFirst) / k_OpStep] = operation;
}

constexpr FileStackLayer MakeOSLayer(const FileStackLayer* identity) {
    FileStackLayer layer{};
    layer.identity = identity;
    Set(layer, k_OpSetWorkingDirectory, &OSSetWorkingDirectory);
    Set(layer, k_OpClose, &OSClose);
    Set(layer, k_OpReserved, &OSReserved);
    Set(layer, k_OpGetWorkingDirectory, &OSGetWorkingDirectory);
    Set(layer, k_OpForEachEntry, &OSForEachEntry);
    Set(layer, k_OpExists, &OSExists);
    Set(layer, k_OpFlush, &OSFlush);
    Set(layer, k_OpGetFileInfo, &OSGetFileInfo);
    Set(layer, k_OpGetFreeSpace, &OSGetFreeSpace);
    Set(layer, k_OpGetPosition, &OSGetPosition);
    Set(layer, k_OpGetRootLength, &OSGetRootLength);
    Set(layer, k_OpIsAbsolutePath, &OSIsAbsolutePath);
    Set(layer, k_OpIsReadOnly, &OSIsReadOnly);
    Set(layer, k_OpMakeAbsolutePath, &OSMakeAbsolutePath);
    Set(layer, k_OpCreateDirectory, &OSCreateDirectory);
    Set(layer, k_OpMove, &OSMove);
    Set(layer, k_OpCopy, &OSCopy);
    Set(layer, k_OpOpen, &OSOpen);
    Set(layer, k_OpRead, &OSRead);
    Set(layer, k_OpReadFromOffset, &OSReadFromOffset);
    Set(layer, k_OpRemoveDirectory, &OSRemoveDirectory);
    Set(layer, k_OpSetCacheMode, &OSSetCacheMode);
    Set(layer, k_OpSetEOF, &OSSetEOF);
    Set(layer, k_OpSetFileInfo, &OSSetFileInfo);
    Set(layer, k_OpSetPosition, &OSSetPosition);
    Set(layer, k_OpDelete, &OSDelete);
    Set(layer, k_OpWrite, &OSWrite);
    Set(layer, k_OpWriteFromOffset, &OSWriteFromOffset);
    Set(layer, k_OpShutdown, &OSShutdown);
    return layer;
}

constexpr FileStackLayer g_OSDescriptor = MakeOSLayer(&g_OSDescriptor);

} // namespace

const FileStackLayer* OSLayerDescriptor() { return &g_OSDescriptor; }

} // namespace File
} // namespace Vestrane
