// The plain I/O handler and the error handler that repairs nothing.

#include "KaptaHandlers.h"

#include <new>

#include "SFileArchive.h"

namespace System_Kapta {

namespace {

// Sectored entries of 4 GiB and more are refused: the sector writers stop
// below 2 GiB and the sector table is indexed in 32 bits.
constexpr uint64_t k_MaxSectoredSize = 0xFFFFFFFFull;

bool HandlerRead(IOHandler* handler, void* buffer, int64_t position, int32_t* amount) {
    return handler->Read(buffer, position, amount);
}

bool HandlerWrite(IOHandler* handler, const void* buffer, int64_t position, int32_t amount) {
    return handler->Write(buffer, position, amount);
}

} // namespace

int32_t IOHandler::ClampReadAmount(int64_t position, int32_t amount) {
    const uint64_t logical = m_handle->blockEntry.logicalSize;
    if (position < 0 || amount <= 0 || static_cast<uint64_t>(position) >= logical)
        return 0;
    const uint64_t left = logical - static_cast<uint64_t>(position);
    return left < static_cast<uint64_t>(amount) ? static_cast<int32_t>(left) : amount;
}

bool IOHandler::Read(void* buffer, int64_t position, int32_t* amount) {
    const System_SFile::BlockEntry& entry = m_handle->blockEntry;
    System_SFile::Archive* archive = m_handle->archivePtr;
    // Only bytes stored whole can be read without a sector format.
    if (!archive || !archive->stream.read || entry.offset < 0 || entry.storedSize != entry.logicalSize ||
        position < 0 || *amount < 0 || static_cast<uint64_t>(position) + static_cast<uint64_t>(*amount) > entry.storedSize)
        return false;
    return archive->stream.read(archive->stream.context, buffer, static_cast<uint64_t>(entry.offset + position),
                                static_cast<uint32_t>(*amount));
}

bool IOHandler::Write(const void*, int64_t, int32_t) { return false; }

bool SectorTableSize(const System_SFile::Archive* archive, const System_SFile::BlockEntry& entry, bool sectored,
                     uint64_t* bytes) {
    *bytes = 0;
    if (!sectored)
        return true;
    if (entry.logicalSize > k_MaxSectoredSize)
        return false;
    const uint64_t sectorSize = archive && archive->sectorSize ? archive->sectorSize : 4096;
    const uint64_t sectors = (entry.logicalSize + sectorSize - 1) / sectorSize;
    *bytes = (sectors + 2) * 4;
    return true;
}

size_t HandlerRoom(const System_SFile::BlockEntry&, uint32_t) { return sizeof(IOHandler); }

size_t ErrorHandlerRoom(uint32_t) { return sizeof(KptErrorHandler); }

IOHandler* CreateHandler(void* room, FileHandle* handle, void*, bool, bool writable, bool, bool) {
    IOHandler* handler = new (room) IOHandler(handle, writable);
    handle->read = &HandlerRead;
    handle->write = &HandlerWrite;
    return handler;
}

KptErrorHandler* SelectErrorHandler(void* room, FileHandle*, uint32_t) { return new (room) KptErrorHandler(); }

} // namespace System_Kapta
