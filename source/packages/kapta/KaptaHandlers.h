#pragma once
// The I/O handler and error handler a file inside an archive is read through.
//
// The sector formats and repair bring handlers of their own; until they are
// registered every file gets the plain handler below, which reads the
// entry's stored bytes as they are (right for files stored whole and
// uncompressed) and writes nothing, and an error handler that repairs
// nothing.

#include <cstddef>
#include <cstdint>

#include "KaptaStacks.h"

namespace System_Kapta {

class IOHandler {
public:
    IOHandler(FileHandle* handle, bool writable) : m_handle(handle), m_writable(writable) {}
    virtual ~IOHandler() = default;
    // The part of `amount` that lies before the logical end.
    virtual int32_t ClampReadAmount(int64_t position, int32_t amount);
    virtual bool BeginWrite() { return m_writable; }
    virtual bool FinishWrite() { return true; }
    virtual bool Read(void* buffer, int64_t position, int32_t* amount);
    virtual bool Write(const void* buffer, int64_t position, int32_t amount);
    FileHandle* Handle() const { return m_handle; }

protected:
    FileHandle* m_handle;
    bool m_writable;
};

class KptErrorHandler {
public:
    virtual ~KptErrorHandler() = default;
    virtual bool HandleRawReadError(FileHandle*, void*, int64_t, int32_t) { return false; }
    virtual bool HandleWriteError(FileHandle*, const void*, int64_t) { return false; }
};

// Room the handle needs behind its record for the sector table and the
// handlers; false when the entry cannot be handled (a sectored entry of 4 GiB
// or more, a sector count that does not fit).
bool SectorTableSize(const System_SFile::Archive* archive, const System_SFile::BlockEntry& entry, bool sectored,
                     uint64_t* bytes);
size_t HandlerRoom(const System_SFile::BlockEntry& entry, uint32_t openFlags);
size_t ErrorHandlerRoom(uint32_t openFlags);

// Constructs the handler in `room` and sets the handle's read and write
// functions.
IOHandler* CreateHandler(void* room, FileHandle* handle, void* sectorTable, bool sectored, bool writable,
                         bool inPlace, bool sectorTableEmpty);
KptErrorHandler* SelectErrorHandler(void* room, FileHandle* handle, uint32_t openFlags);

} // namespace System_Kapta
