#pragma once
// The file API of the core library.
//
// Every call fills one request and hands it to the top of the process-wide
// file stack (see FileStack.h); the operating-system layer answers what no
// filter above it takes. Calls never throw: they give false, 0 or null, set the
// thread's last error code and, for open, read and write failures, push an
// entry on the thread's error stack (category 1).
//
// Paths are UTF-8 with '/' or '\\' separators; a leading '/' is absolute.

#include <cstdint>

#include "system/lock/Time.h"

namespace Vestrane {
namespace File {

// The handle of an open file; opaque to callers.
struct StreamRecord;
struct FileStackLayer;

// Open-mode bits.
namespace Mode {
enum : uint32_t {
    read = 0x1,
    write = 0x2,
    shareRead = 0x4,       // others may read
    shareWrite = 0x8,      // others may write; the stream's info is re-read on every query
    nocache = 0x40,        // write-through
    temporary = 0x80,      // accepted, no effect
    truncate = 0x100,      // create or truncate
    append = 0x200,        // position at the end after opening
    create = 0x400,        // create or truncate
    createNew = 0x800,     // create, failing when the file exists; wins over every other disposition bit
    mustExist = 0x1000,    // open only an existing file
};
} // namespace Mode
// Without createNew, truncate, create or mustExist a file is opened when it
// exists and created when it does not.

// Attribute bits of FileInfo::attributes.
namespace Attribute {
enum : uint32_t {
    readOnly = 0x01,
    hidden = 0x02,
    system = 0x04,
    archive = 0x08,
    temporary = 0x10,
    normal = 0x20,      // everything but a directory
    directory = 0x40,
};
} // namespace Attribute

// What Exists answers and FileInfo::kind holds.
namespace Kind {
enum : int32_t {
    none = 0,
    file = 1,
    directory = 2,
};
} // namespace Kind

// Field mask bits of the SetFileInfo operation.
namespace InfoField {
enum : uint32_t {
    attributes = 0x04,
    lastWriteTime = 0x10,
};
} // namespace InfoField

// Error codes the file layer sets as the thread's last error code.
namespace Error {
enum : uint32_t {
    copySourceNotOpened = 2,
    openFailed = 4,
    readFailed = 5,
    writeFailed = 6,
    endOfFile = 7,          // positional read at the end; the read still succeeds
    badArgument = 8,        // bad argument, bad handle or operating-system failure
    unsupported = 9,
    diskFull = 11,
};
} // namespace Error

// Positioning origins (anything other than 0 and 1 counts from the end).
namespace Whence {
enum : int32_t {
    begin = 0,
    current = 1,
    end = 2,
};
} // namespace Whence

struct FileInfo {
    const char* name;       // null for a query by path; the stream's path for an open stream
    uint64_t size;
    uint32_t attributes;    // Attribute bits
    Time::Timestamp created;
    Time::Timestamp lastWrite;
    Time::Timestamp lastAccess;
    int32_t kind;           // Kind
    bool normal;            // Attribute::normal
};

// One entry handed to a ForEachEntry callback. An entry whose name holds a
// '\\' is not handed out: this API reads '\\' as a separator, so the name
// would address another file.
struct DirectoryEntry {
    const char* directory;  // the directory path as given
    const char* name;       // the entry's name (UTF-8)
    void* context;
    bool isDirectory;       // a symbolic link is never a directory
};
// Returns false to stop the listing (which then fails).
using ForEachEntryCallback = bool (*)(const DirectoryEntry* entry);

// Streams.
bool Open(const char* path, uint32_t mode, StreamRecord** file);
bool OpenOnLayer(FileStackLayer* layer, const char* path, uint32_t mode, StreamRecord** file);
bool Close(StreamRecord* file);
// At the current position; on success *count becomes the bytes transferred.
// A read at the end of the file is true with 0 bytes. A failed Write leaves
// *count as it was.
bool Read(StreamRecord* file, void* buffer, uint32_t* count);
bool Write(StreamRecord* file, const void* buffer, uint32_t* count);
// At an offset; *count is set to 0 before the read. A read at exactly the
// file's size is true with 0 bytes and sets Error::endOfFile; past it false.
bool ReadFromOffset(StreamRecord* file, void* buffer, int64_t offset, uint32_t* count);
bool WriteFromOffset(StreamRecord* file, const void* buffer, int64_t offset, uint32_t* count);
// True only when exactly `count` bytes were read.
bool ReadBlockFromOffset(StreamRecord* file, void* buffer, int64_t offset, uint32_t count);
bool WriteBlock(StreamRecord* file, const void* buffer, uint32_t count);
bool WriteBlockFromOffset(StreamRecord* file, const void* buffer, int64_t offset, uint32_t count);
bool Flush(StreamRecord* file);
bool GetPosition(StreamRecord* file, int64_t* position);
bool SetPosition(StreamRecord* file, int64_t offset, int32_t whence);
bool SetEOF(StreamRecord* file, int64_t offset, int32_t whence);
// Switches write-through on or off (mode holds nothing but Mode::nocache);
// the file is reopened, never recreated or truncated, and keeps its position.
bool SetCacheMode(StreamRecord* file, uint32_t mode);

// Information.
bool GetFileInfo(const char* path, FileInfo* info);
bool GetStreamInfo(StreamRecord* file, FileInfo* info);
// The stream's own record, or a process-wide empty FileInfo when the query fails.
const FileInfo* GetStreamInfoPointer(StreamRecord* file);
// Only Attribute::readOnly has an effect (the owner write bit). A link is not
// followed and has no attributes of its own here: nothing changes behind it.
bool SetAttributes(const char* path, uint32_t attributes);
bool SetModificationTime(StreamRecord* file, Time::Timestamp timestamp);
bool IsReadOnly(const char* path);
// Bytes free to the caller on the volume of the path's directory part.
bool GetFreeSpace(const char* path, int64_t* bytes);

// Kind::none, Kind::file or Kind::directory; 0 for a null path or layer.
int Exists(const char* path);
int ExistsOnLayer(FileStackLayer* layer, const char* path);
bool IsFile(const char* path);
bool IsDirectory(const char* path);

// Directories and files.
bool CreateDirectoryEx(const char* path, bool recursive, bool sharedAccess);
bool CreateDirectory(const char* path, bool recursive);
bool RemoveDirectory(const char* path);
// The folder and everything in it. Links inside are removed, never followed,
// and nothing outside the folder is touched; a link given as the folder
// fails. Without force a read-only file stops it; with force read-only files
// and folders go too. It goes on past an entry it cannot remove (a file held
// open, say) and then fails.
bool RemoveDirectoryRecursive(const char* path, bool force);
// Delete and Move fail (Error::openFailed) while the file is open in this
// process or another one: no open of this layer shares deletion.
bool Delete(const char* path);
// Never replaces an existing target.
bool Move(const char* oldName, const char* newName);
// Copies `source` onto `destination`. Without overwrite an existing
// destination is refused. With it, the destination ends as an open for
// writing that wrote the source's bytes would leave it (through links, under
// every name of the file, with its owner and permissions), replaced whole
// by one rename wherever that keeps all of it, else written in place; a
// destination held open is written only as far as its holders' share modes
// let a writer in. A failed copy removes what it made.
bool Copy(const char* source, const char* destination, bool overwrite);
bool ForEachEntry(const char* directory, ForEachEntryCallback callback, void* context);

// Paths.
bool IsAbsolutePath(const char* path);
int GetRootLength(const char* path);
bool MakeAbsolutePath(const char* path, char* buffer, uint32_t size);
bool GetWorkingDirectory(char* buffer, uint32_t size);
bool SetWorkingDirectory(const char* path);

// The "Vestrane::File" module's shutdown: shuts the stack down and frees its
// layers; every later call fails without touching a layer.
void Shutdown();

} // namespace File
} // namespace Vestrane
