// The base I/O handler, the error handlers, the choice of handler for an
// open file and the MD5 verification view.

#include "KaptaHandlers.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "KaptaModule.h"
#include "KaptaReadHandlers.h"
#include "SFileArchives.h"
#include "SFileRepair.h"
#include "system/debug/Assert.h"
#include "system/debug/ErrorStack.h"
#include "system/file/FileStack.h"
#include "KaptaWriteHandlers.h"

namespace System_Kapta {

namespace {

using System_SFile::Archive;
using System_SFile::BlockEntry;

// Sectored entries of 4 GiB and more are refused: sector positions are kept
// in 32 bits by the format.
constexpr uint64_t k_MaxSectoredSize = 0xFFFFFFFFull;

bool CallOn(FileHandle* file, LayerRequest* request) {
    if (!file || !file->stack)
        return false;
    request->handle = file;
    return CallTop(file->stack, request);
}

} // namespace

// ---------------------------------------------------------------------------
// IOHandler

IOHandler::IOHandler(FileHandle* handle, FileHandle* archiveFile)
    : m_handle(handle), m_archiveFile(archiveFile), m_baseOffset(0) {
    if (m_archiveFile)
        Acquire(m_archiveFile);
    RefreshBaseOffset();
}

IOHandler::~IOHandler() {
    if (m_archiveFile)
        Release(m_archiveFile);
}

void IOHandler::SetArchiveFile(FileHandle* file) {
    if (file)
        Acquire(file);
    FileHandle* old = m_archiveFile;
    m_archiveFile = file;
    if (old)
        Release(old);
}

void IOHandler::RefreshBaseOffset() {
    const Archive* archive = m_handle ? m_handle->archivePtr : nullptr;
    m_baseOffset = (archive ? archive->start : 0) + (m_handle ? m_handle->blockEntry.offset : 0);
}

bool IOHandler::ArchiveFileIsStreamed() const {
    if (!m_archiveFile)
        return false;
    // A verification view carries no stream; the file it verifies does.
    const FileHandle* file = m_archiveFile;
    if (!file->stream && m_handle && m_handle->archivePtr && m_handle->archivePtr->m_hsfile)
        file = m_handle->archivePtr->m_hsfile->handle;
    return file && file->stream && file->stream->streamingLink != nullptr;
}

bool IOHandler::RawRead(void* buffer, int64_t position, int32_t amount) {
    if (position < 0 || amount < 0 || m_baseOffset < 0)
        return false;
    if (amount == 0)
        return true;
    if (m_archiveFile) {
        LayerRequest request{};
        request.operation = k_OpRead;
        request.buffer = buffer;
        request.position = m_baseOffset + position;
        request.amount = amount;
        return CallOn(m_archiveFile, &request) && request.amount == amount;
    }
    const Archive* archive = m_handle ? m_handle->archivePtr : nullptr;
    if (!archive || !archive->stream.read)
        return false;
    return archive->stream.read(archive->stream.context, buffer,
                                static_cast<uint64_t>(m_baseOffset - archive->start + position),
                                static_cast<uint32_t>(amount));
}

bool IOHandler::RawWrite(const void* buffer, int64_t position, int32_t amount) {
    if (position < 0 || amount < 0 || m_baseOffset < 0)
        return false;
    if (m_archiveFile) {
        LayerRequest request{};
        request.operation = k_OpWrite;
        request.buffer = const_cast<void*>(buffer);
        request.position = m_baseOffset + position;
        request.amount = amount;
        return CallOn(m_archiveFile, &request);
    }
    const Archive* archive = m_handle ? m_handle->archivePtr : nullptr;
    if (!archive || !archive->stream.write)
        return false;
    return archive->stream.write(archive->stream.context, buffer,
                                 static_cast<uint64_t>(m_baseOffset - archive->start + position),
                                 static_cast<uint32_t>(amount));
}

bool IOHandler::ReadData(void* buffer, int64_t position, int32_t* amount) {
    return RawRead(buffer, position, *amount);
}

bool IOHandler::WriteData(const void* buffer, int64_t position, int32_t amount) {
    return RawWrite(buffer, position, amount);
}

int32_t IOHandler::Clamp(int32_t amount, int64_t position, uint64_t size) {
    if (position < 0 || amount <= 0 || static_cast<uint64_t>(position) >= size)
        return 0;
    const uint64_t left = size - static_cast<uint64_t>(position);
    return left < static_cast<uint64_t>(amount) ? static_cast<int32_t>(left) : amount;
}

int32_t IOHandler::ClampReadAmount(int32_t amount, FileHandle* handle, int64_t position) {
    return Clamp(amount, position, handle->blockEntry.logicalSize);
}

void IOHandler::SetFinalSize(int64_t) { VESTRANE_ASSERT_AT(false, "false", "", "IOHandler.h", 37); }

// ---------------------------------------------------------------------------
// Error handlers

bool KptStandaloneRepairErrorHandler::HandleSectorError(int32_t sector) {
    m_badSectors.push_back(sector);
    return true;
}

bool KptStandaloneRepairErrorHandler::GetBadSectors(std::vector<int32_t>* sectors) {
    if (!sectors)
        return false;
    sectors->assign(m_badSectors.begin(), m_badSectors.end());
    return true;
}

// ---------------------------------------------------------------------------
// Choosing and sizing handlers

uint64_t SectorCount(uint64_t logicalSize, uint64_t sectorSize) {
    if (logicalSize == 0 || sectorSize == 0)
        return 0;
    return (logicalSize - 1) / sectorSize + 1;
}

bool SectorTableSize(const Archive* archive, const BlockEntry& entry, bool sectored, uint32_t openFlags,
                     uint64_t* bytes, const char* operation) {
    *bytes = 0;
    // An empty file is empty whatever its flags say.
    if (!sectored || entry.logicalSize == 0)
        return true;
    char text[256];
    auto refuse = [&](const char* what) {
        std::snprintf(text, sizeof text, "%s - %s", operation, what);
        Vestrane::Debug::PushError(1006, text, 4);
        return false;
    };
    if (entry.logicalSize > k_MaxSectoredSize)
        return refuse("the entry is too large for its format");
    const uint64_t sectorSize = archive ? archive->sectorSize : 0;
    if (sectorSize == 0)
        return refuse("the archive has no sector size");
    uint64_t n = 1;
    if (entry.offset < 0) {
        // A file being created has no stored bytes yet: its writer sizes
        // the table from its content.
        n = SectorCount(entry.logicalSize, sectorSize);
    } else if (entry.flags & System_SFile::k_FileSingleUnit) {
        // The sector buffer is sized from a single unit: one sector at most,
        // and never stored larger than it reads.
        if (entry.logicalSize > sectorSize)
            return refuse("a single unit larger than a sector");
        if (entry.storedSize > entry.logicalSize || entry.storedSize == 0)
            return refuse("a single unit stored larger than its content");
    } else {
        n = SectorCount(entry.logicalSize, sectorSize);
        // The table alone must fit the stored bytes: (n + 1) words at least.
        if ((n + 1) * 4 > entry.storedSize)
            return refuse("the sector table does not fit the stored size");
    }
    const uint64_t size = (n + 2) * 4;
    *bytes = ((openFlags & 0x20000u) && size > 12) ? 0 : size;
    return true;
}

size_t HandlerRoom(const BlockEntry&, uint32_t) {
    return std::max({sizeof(IOHandler), sizeof(KaptaReadHandler), sizeof(SectorReadHandler), WriteHandlerRoom()});
}

size_t ErrorHandlerRoom(uint32_t openFlags) {
    return (openFlags & k_OpenStandaloneRepair)
               ? sizeof(KptStandaloneRepairErrorHandler)
               : std::max(sizeof(KptErrorHandler), sizeof(Vestrane::Kapta::KptRepairOnDemandErrorHandler));
}

IOHandler* CreateHandler(void* room, FileHandle* handle, void* sectorTable, bool sectored, bool writable,
                         bool inPlace, bool sectorTableEmpty) {
    const Archive* archive = handle->archivePtr;
    FileHandle* archiveFile = archive && archive->m_hsfile ? archive->m_hsfile->handle : nullptr;
    // An empty file's writer follows its flags: the size it is given next
    // is written in sectors when they say so.
    if (writable)
        return CreateWriteHandler(room, handle, archiveFile, sectorTableEmpty ? nullptr : sectorTable, sectored,
                                  inPlace);
    // An empty file reads nothing: the raw reader serves it whatever its
    // flags.
    if (handle->blockEntry.logicalSize == 0)
        sectored = false;
    IOHandler* handler;
    if (sectored) {
        handler = new (room) SectorReadHandler(handle, archiveFile, sectorTableEmpty ? nullptr : sectorTable);
        const bool singleUnit = (handle->blockEntry.flags & System_SFile::k_FileSingleUnit) != 0;
        handle->read = singleUnit ? &CallReadData : &CallFirstRead;
    } else {
        handler = new (room) KaptaReadHandler(handle, archiveFile);
        handle->read = &CallReadData;
    }
    handle->write = &CallWriteData;
    return handler;
}

KptErrorHandler* SelectErrorHandler(void* room, FileHandle* handle, uint32_t openFlags) {
    if (!room)
        return nullptr;
    if (openFlags & k_OpenStandaloneRepair)
        return new (room) KptStandaloneRepairErrorHandler();
    const Archive* archive = handle ? handle->archivePtr : nullptr;
    if (archive && System_SFile::GetMD5BlockSize(archive) > 0 && !Vestrane::Kapta::GetSettings()->repairDisabled)
        return new (room) Vestrane::Kapta::KptRepairOnDemandErrorHandler();
    return new (room) KptErrorHandler();
}

// ---------------------------------------------------------------------------
// The MD5 verification view

bool AttachHandlers(HSFILE file, uint32_t md5BlockSize, uint32_t openFlags) {
    if (!file || !file->handle)
        return false;
    FileHandle* handle = file->handle;
    HSFILE view = OpenVerifyHandle(file, md5BlockSize, openFlags);
    if (!view)
        return false;
    FileHandle* verify = view->handle;
    VESTRANE_ASSERT_AT(!verify->ioHandler, "!verifyHandle->ioHandler", "", "StackedKapta", 231);
    VESTRANE_ASSERT_AT(!verify->errorHandler, "!verifyHandle->errorHandler", "", "StackedKapta", 232);
    const Archive* archive = handle->archivePtr;
    FileHandle* archiveFile = archive && archive->m_hsfile ? archive->m_hsfile->handle : nullptr;
    if (!handle->ioHandler) {
        handle->ioHandler = new IOHandler(handle, archiveFile);
        handle->ioHandlerOnHeap = true;
        handle->read = &CallReadData;
        handle->write = &CallWriteData;
    }
    IOHandler* handler = handle->ioHandler;
    if (!verify->archivePtr)
        verify->archivePtr = handle->archivePtr;
    if (!verify->name)
        verify->name = handle->name;
    // The view reads the archive file as the handle would, at the same base
    // offset. Its handlers are heap objects; the verification layer's Close
    // destroys them.
    verify->ioHandler = new IOHandler(verify, handler->ArchiveFile());
    verify->ioHandler->SetBaseOffset(handler->BaseOffset());
    verify->ioHandlerOnHeap = true;
    verify->read = &CallReadData;
    verify->write = &CallWriteData;
    if (Vestrane::Kapta::GetSettings()->repairDisabled)
        verify->errorHandler = new KptErrorHandler();
    else
        verify->errorHandler = new Vestrane::Kapta::KptRepairOnDemandErrorHandler();
    // From now on the handle's stored bytes come through the view, at
    // absolute archive-file positions; the view's region starts at the
    // file's base offset.
    handler->SetArchiveFile(verify);
    const uint64_t region = static_cast<uint64_t>(handler->BaseOffset());
    HSFileSetMD5BlockRange(view, static_cast<uint32_t>(region), static_cast<uint32_t>(region >> 32));
    handle->verifyView = view;
    return true;
}

} // namespace System_Kapta
