// The four base layers: files inside an archive, OS files through the core
// file stack, memory buffers, and the offset layer.

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "KaptaHandlers.h"
#include "KaptaModule.h"
#include "KaptaStacks.h"
#include "KaptaWriteHandlers.h"
#include "SFile.h"
#include "SFileArchives.h"
#include "SFilePackedTables.h"
#include "SFileSpace.h"
#include "system/debug/ErrorStack.h"
#include "system/lock/Mutex.h"
#include "system/memory/Memory.h"

namespace System_Kapta {

namespace {

using System_SFile::BlockEntry;

void PushKaptaError(int32_t code, const char* text) { Vestrane::Debug::PushError(code, text, 4); }

// --- Kptstack_Kapta ---------------------------------------------------------

bool KaptaOpen(LayerDescriptor*, LayerRequest* request) {
    FileHandle* handle = request->handle;
    const bool reopen = (request->flags & k_OpenReopen) != 0;
    if (!reopen) {
        if (request->blockEntry)
            handle->blockEntry = *static_cast<const BlockEntry*>(request->blockEntry);
        handle->blockIndex = request->blockIndex;
        handle->position = 0;
    }
    System_SFile::Archive* archive = handle->archivePtr;
    const bool sectored =
        (handle->blockEntry.flags & System_SFile::k_FileSectorMask) != 0 && !(request->flags & k_OpenRaw);
    const bool writable =
        (request->flags & k_OpenWrite) && archive && (archive->flags & System_SFile::k_ArchiveWritePermission);
    handle->ioHandler = CreateHandler(handle->handlerRoom, handle, handle->sectorTable, sectored, writable,
                                      (request->flags & k_OpenInPlace) != 0,
                                      handle->sectorTableSize == 0 || (request->flags & k_OpenHeapSectorTable));
    handle->ioHandlerOnHeap = false;
    handle->errorHandler = SelectErrorHandler(handle->errorHandlerRoom, handle, request->flags);
    if (!reopen && archive)
        __atomic_add_fetch(&archive->references, 1, __ATOMIC_SEQ_CST);
    return true;
}

bool KaptaClose(LayerDescriptor*, LayerRequest* request) {
    FileHandle* handle = request->handle;
    bool result = true;
    if (IOHandler* handler = handle->ioHandler) {
        result = handler->FinishWrite();
        if (handle->ioHandlerOnHeap)
            delete handler;
        else
            handler->~IOHandler();
        handle->ioHandler = nullptr;
    }
    if (KptErrorHandler* errors = handle->errorHandler) {
        errors->~KptErrorHandler();
        handle->errorHandler = nullptr;
    }
    // A written file's digests went out before it was published (its
    // writer's finish); what its verification view still holds goes when
    // the view closes, before the file's archive reference is dropped,
    // which may write the archive back. Without them the file cannot be
    // read: it is left unfinished, as a file whose data write failed, and
    // write-back drops it.
    if (HSFILE view = handle->verifyView) {
        handle->verifyView = nullptr;
        if (!CloseHSFILE(view)) {
            result = false;
            System_SFile::Archive* archive = handle->archivePtr;
            if (archive && handle->blockIndex != k_NoBlockIndex &&
                (handle->blockEntry.flags & System_SFile::k_FileExists)) {
                handle->blockEntry.flags &= ~System_SFile::k_FileExists;
                Vestrane::Lock::ScopedLock hold(&archive->lock, true);
                System_SFile::StoreBlockEntry(archive, handle->blockIndex, handle->blockEntry);
                // The entry was published: the file it replaced (rewritten
                // over, moved from or replaced by name) is gone already, so
                // the session is rolled back from the backup instead.
                archive->rollBack = true;
            }
        }
    }
    if (System_SFile::Archive* archive = handle->archivePtr) {
        if (handle->rewriteListed) {
            handle->rewriteListed = false;
            Vestrane::Lock::ScopedLock hold(&archive->lock, true);
            archive->rewriting.erase(handle->blockIndex);
        }
        if (handle->runPinned) {
            handle->runPinned = false;
            System_SFile::UnpinRun(archive, handle->pinnedRun);
        }
        handle->archivePtr = nullptr;
        // The file's reference: the last one writes the archive back.
        if (!System_SFile::CloseArchive(archive))
            result = false;
    }
    return result;
}

bool KaptaRead(LayerDescriptor*, LayerRequest* request) {
    FileHandle* handle = request->handle;
    const uint64_t logical = handle->blockEntry.logicalSize;
    char text[256];
    if (request->position < 0 || static_cast<uint64_t>(request->position) > logical) {
        std::snprintf(text, sizeof text, "%s - offset:%lld out of range (0, %llu)", "System_Kapta::kapta_read",
                      static_cast<long long>(request->position), static_cast<unsigned long long>(logical));
        PushKaptaError(87, text);
        return false;
    }
    handle->position = request->position;
    IOHandler* handler = handle->ioHandler;
    if (!handler || !handle->read)
        return false;
    int32_t amount = handler->ClampReadAmount(request->amount, handle, request->position);
    if (amount <= 0) {
        request->amount = 0;
        return true;
    }
    if (handle->read(handler, request->buffer, request->position, &amount)) {
        request->amount = amount;
        handle->position += amount;
        return true;
    }
    if (!handle->errorHandler ||
        !handle->errorHandler->HandleRawReadError(handle, request->buffer, request->position, &amount)) {
        std::snprintf(text, sizeof text, "%s - fail to repair offset %lld amount %d", "System_Kapta::kapta_read",
                      static_cast<long long>(request->position), amount);
        PushKaptaError(87, text);
    }
    return false;  // even after a repair: the caller reads again
}

bool KaptaWrite(LayerDescriptor*, LayerRequest* request) {
    FileHandle* handle = request->handle;
    if (!handle->ioHandler || !handle->write)
        return false;
    if (handle->write(handle->ioHandler, request->buffer, request->position, request->amount)) {
        handle->position = request->position + request->amount;
        return true;
    }
    // The error handler may note the failure; it never turns it into success.
    if (handle->errorHandler)
        handle->errorHandler->HandleWriteError(handle, request->buffer, request->position);
    return false;
}

bool KaptaFlush(LayerDescriptor*, LayerRequest* request) {
    IOHandler* handler = request->handle->ioHandler;
    return handler && handler->FinishWrite();
}

bool KaptaGetSize(LayerDescriptor*, LayerRequest* request) {
    request->position = static_cast<int64_t>(request->handle->blockEntry.logicalSize);
    return true;
}

bool KaptaSetSize(LayerDescriptor*, LayerRequest* request) {
    FileHandle* handle = request->handle;
    if (request->position < 0)
        return false;
    const uint64_t size = static_cast<uint64_t>(request->position);
    // The size changes only once the handler agreed to grow the file.
    if (size > handle->blockEntry.logicalSize && (!handle->ioHandler || !handle->ioHandler->BeginWrite()))
        return false;
    handle->blockEntry.logicalSize = size;
    return true;
}

// --- Kptstack_File ----------------------------------------------------------

char* DuplicateText(const char* text) {
    const size_t length = std::strlen(text);
    char* copy = static_cast<char*>(Vestrane::Memory::Allocate(length + 1, 0));
    std::memcpy(copy, text, length + 1);
    return copy;
}

bool FileOpen(LayerDescriptor*, LayerRequest* request) {
    FileHandle* handle = request->handle;
    const char* path = request->path ? request->path : request->name;
    if (!path)
        return false;
    Vestrane::File::StreamRecord* stream = nullptr;
    if (!Vestrane::File::Open(path, request->flags, &stream))
        return false;
    Vestrane::File::FileInfo info;
    if (!Vestrane::File::GetStreamInfo(stream, &info)) {
        Vestrane::File::Close(stream);
        return false;
    }
    handle->stream = stream;
    handle->fileMode = request->flags;
    handle->blockEntry.storedSize = info.size;
    handle->blockEntry.logicalSize = info.size;
    if (handle->name && handle->nameOnHeap)
        Vestrane::Memory::Free(handle->name);
    handle->name = DuplicateText(path);
    handle->nameOnHeap = true;
    handle->position = 0;
    return true;
}

bool FileClose(LayerDescriptor*, LayerRequest* request) {
    FileHandle* handle = request->handle;
    if (handle->name && handle->nameOnHeap) {
        Vestrane::Memory::Free(handle->name);
        handle->name = nullptr;
        handle->nameOnHeap = false;
    }
    if (!handle->stream)
        return true;
    const bool closed = Vestrane::File::Close(handle->stream);
    handle->stream = nullptr;
    return closed;
}

bool FileRead(LayerDescriptor*, LayerRequest* request) {
    FileHandle* handle = request->handle;
    if (!handle->stream || request->amount < 0)
        return false;
    uint32_t count = static_cast<uint32_t>(request->amount);
    const bool ok = Vestrane::File::ReadFromOffset(handle->stream, request->buffer, request->position, &count);
    request->amount = static_cast<int32_t>(count);
    return ok;
}

bool FileWrite(LayerDescriptor*, LayerRequest* request) {
    FileHandle* handle = request->handle;
    if (!handle->stream || request->amount < 0)
        return false;
    uint32_t count = static_cast<uint32_t>(request->amount);
    const bool ok = Vestrane::File::WriteFromOffset(handle->stream, request->buffer, request->position, &count);
    request->amount = static_cast<int32_t>(count);
    return ok && count == static_cast<uint32_t>(request->amount);
}

bool FileFlush(LayerDescriptor*, LayerRequest* request) {
    return request->handle->stream && Vestrane::File::Flush(request->handle->stream);
}

bool FileGetSize(LayerDescriptor*, LayerRequest* request) {
    Vestrane::File::FileInfo info;
    if (!request->handle->stream || !Vestrane::File::GetStreamInfo(request->handle->stream, &info))
        return false;
    request->position = static_cast<int64_t>(info.size);
    return true;
}

bool FileSetSize(LayerDescriptor*, LayerRequest* request) {
    return request->handle->stream && request->position >= 0 &&
           Vestrane::File::SetEOF(request->handle->stream, request->position, Vestrane::File::Whence::begin);
}

bool FileSetPosition(LayerDescriptor*, LayerRequest* request) {
    return request->handle->stream && request->position >= 0 &&
           Vestrane::File::SetPosition(request->handle->stream, request->position, Vestrane::File::Whence::begin);
}

bool FileReopen(LayerDescriptor*, LayerRequest* request) {
    FileHandle* handle = request->handle;
    if (!handle->stream || !handle->name)
        return false;
    // Opening again must never empty or refuse the file it had open.
    const uint32_t mode = handle->fileMode & ~(Vestrane::File::Mode::create | Vestrane::File::Mode::truncate |
                                               Vestrane::File::Mode::createNew);
    Vestrane::File::Close(handle->stream);
    handle->stream = nullptr;
    return Vestrane::File::Open(handle->name, mode | Vestrane::File::Mode::mustExist, &handle->stream);
}

// --- Kptstack_Memory --------------------------------------------------------

constexpr uint32_t k_OwnedBufferSize = 0x8000;

bool GrowOwned(MemoryBuffer* buffer, uint64_t wanted) {
    if (wanted <= buffer->capacity)
        return true;
    uint64_t capacity = buffer->capacity ? buffer->capacity : k_OwnedBufferSize;
    while (capacity < wanted)
        capacity *= 2;
    if (capacity > 0xFFFFFFFFu)
        capacity = 0xFFFFFFFFu;
    uint8_t* data = static_cast<uint8_t*>(Vestrane::Memory::Allocate(capacity, Vestrane::Memory::k_ZeroFill));
    if (buffer->data) {
        std::memcpy(data, buffer->data, buffer->size);
        Vestrane::Memory::Free(buffer->data);
    }
    buffer->data = data;
    buffer->capacity = static_cast<uint32_t>(capacity);
    return true;
}

bool MemoryOpen(LayerDescriptor*, LayerRequest* request) {
    MemoryState& state = request->handle->memory;
    if (request->buffer) {
        state.buffer = static_cast<MemoryBuffer*>(request->buffer);
        state.isOwned = false;
    } else {
        state.owned = MemoryBuffer{nullptr, 0, 0};
        GrowOwned(&state.owned, k_OwnedBufferSize);
        state.buffer = &state.owned;
        state.isOwned = true;
    }
    request->handle->position = 0;
    return true;
}

bool MemoryClose(LayerDescriptor*, LayerRequest* request) {
    MemoryState& state = request->handle->memory;
    if (state.isOwned && state.owned.data)
        Vestrane::Memory::Free(state.owned.data);
    state = MemoryState{};
    return true;
}

bool MemoryRead(LayerDescriptor*, LayerRequest* request) {
    MemoryBuffer* buffer = request->handle->memory.buffer;
    if (!buffer || request->position < 0 || request->amount < 0 ||
        static_cast<uint64_t>(request->position) > buffer->size)
        return false;
    const uint64_t available = buffer->size - static_cast<uint64_t>(request->position);
    const uint32_t count = static_cast<uint32_t>(
        available < static_cast<uint64_t>(request->amount) ? available : static_cast<uint64_t>(request->amount));
    if (count)
        std::memcpy(request->buffer, buffer->data + request->position, count);
    request->amount = static_cast<int32_t>(count);
    return true;
}

bool MemoryWrite(LayerDescriptor*, LayerRequest* request) {
    MemoryState& state = request->handle->memory;
    MemoryBuffer* buffer = state.buffer;
    if (!buffer || request->position < 0 || request->amount < 0)
        return false;
    const uint64_t end = static_cast<uint64_t>(request->position) + static_cast<uint64_t>(request->amount);
    if (end >= 0x100000000ull)
        return false;
    if (end > buffer->capacity && (!state.isOwned || !GrowOwned(buffer, end)))
        return false;
    // Bytes between the old end and the write read as zeros, whatever a
    // shrink left behind in the buffer.
    if (static_cast<uint64_t>(request->position) > buffer->size)
        std::memset(buffer->data + buffer->size, 0, static_cast<size_t>(request->position - buffer->size));
    if (end > buffer->size)
        buffer->size = static_cast<uint32_t>(end);
    if (request->amount)
        std::memcpy(buffer->data + request->position, request->buffer, static_cast<size_t>(request->amount));
    return true;
}

bool MemoryFlush(LayerDescriptor*, LayerRequest*) { return true; }

bool MemoryGetSize(LayerDescriptor*, LayerRequest* request) {
    MemoryBuffer* buffer = request->handle->memory.buffer;
    if (!buffer)
        return false;
    request->position = buffer->size;
    return true;
}

bool MemorySetSize(LayerDescriptor*, LayerRequest* request) {
    MemoryState& state = request->handle->memory;
    MemoryBuffer* buffer = state.buffer;
    if (!buffer || request->position < 0 || request->position >= 0x100000000ll)
        return false;
    const uint64_t size = static_cast<uint64_t>(request->position);
    if (size > buffer->capacity && (!state.isOwned || !GrowOwned(buffer, size)))
        return false;
    if (size > buffer->size)
        std::memset(buffer->data + buffer->size, 0, size - buffer->size);
    buffer->size = static_cast<uint32_t>(size);
    return true;
}

// --- Kptstack_Offset --------------------------------------------------------

bool OffsetMove(LayerDescriptor* layer, LayerRequest* request) {
    request->position += request->handle->baseOffset;
    return Forward(layer, request);
}

bool OffsetGetSize(LayerDescriptor* layer, LayerRequest* request) {
    if (!Forward(layer, request))
        return false;
    request->position -= request->handle->baseOffset;
    return true;
}

} // namespace

const LayerDescriptor Kptstack_Kapta = {
    STACK_KPT, nullptr,
    {KaptaOpen, KaptaClose, KaptaRead, KaptaWrite, KaptaFlush, KaptaGetSize, KaptaSetSize, nullptr, nullptr, nullptr},
    "Kapta"};

const LayerDescriptor Kptstack_File = {
    STACK_FILE, nullptr,
    {FileOpen, FileClose, FileRead, FileWrite, FileFlush, FileGetSize, FileSetSize, FileSetPosition, FileReopen,
     nullptr},
    "File"};

const LayerDescriptor Kptstack_Memory = {
    STACK_MEMORY, nullptr,
    {MemoryOpen, MemoryClose, MemoryRead, MemoryWrite, MemoryFlush, MemoryGetSize, MemorySetSize, nullptr, nullptr,
     nullptr},
    "Memory"};

const LayerDescriptor Kptstack_Offset = {
    STACK_NOOFFSET, nullptr,
    {nullptr, nullptr, OffsetMove, OffsetMove, nullptr, OffsetGetSize, OffsetMove, nullptr, nullptr, nullptr},
    "Offset"};

} // namespace System_Kapta
