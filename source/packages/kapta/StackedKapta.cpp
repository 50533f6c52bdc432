// Per-file handles, their public holder, the open paths and the range copier.

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "KaptaHandlers.h"
#include "KaptaLayers.h"
#include "KaptaModule.h"
#include "KaptaStacks.h"
#include "SFile.h"
#include "SFileArchives.h"
#include "SFileModify.h"
#include "system/debug/Assert.h"
#include "system/debug/ErrorStack.h"
#include "system/memory/Memory.h"

namespace System_Kapta {

namespace {

using System_SFile::Archive;
using System_SFile::BlockEntry;

constexpr size_t k_Align = alignof(std::max_align_t);
constexpr size_t RoundUp(size_t n) { return (n + k_Align - 1) / k_Align * k_Align; }

// One allocation: the record, then (each rounded up to the strictest
// alignment) the name, the sector table, the I/O handler and the error
// handler.
FileHandle* AllocateHandle(const char* name, uint64_t sectorTableBytes, size_t handlerRoom, size_t errorRoom) {
    const size_t nameBytes = name ? std::strlen(name) + 1 : 0;
    const size_t recordEnd = RoundUp(sizeof(FileHandle));
    const size_t nameEnd = recordEnd + RoundUp(nameBytes);
    const size_t tableEnd = nameEnd + RoundUp(static_cast<size_t>(sectorTableBytes));
    const size_t handlerEnd = tableEnd + RoundUp(handlerRoom);
    const size_t total = handlerEnd + RoundUp(errorRoom);
    uint8_t* room = static_cast<uint8_t*>(Vestrane::Memory::Allocate(total, Vestrane::Memory::k_ZeroFill));
    FileHandle* handle = new (room) FileHandle();
    handle->references.store(0, std::memory_order_relaxed);
    handle->baseOffset = 0;
    if (nameBytes) {
        handle->name = reinterpret_cast<char*>(room + recordEnd);
        std::memcpy(handle->name, name, nameBytes);
    }
    if (sectorTableBytes) {
        handle->sectorTable = room + nameEnd;
        handle->sectorTableSize = static_cast<uint32_t>(sectorTableBytes);
    }
    if (handlerRoom)
        handle->handlerRoom = room + tableEnd;
    if (errorRoom)
        handle->errorHandlerRoom = room + handlerEnd;
    return handle;
}

void FreeHandle(FileHandle* handle) {
    if (handle->name && handle->nameOnHeap)
        Vestrane::Memory::Free(handle->name);
    System_SFile::Archive* foundIn = handle->foundIn;
    HSFILE view = handle->verifyView;
    DestroyHandleLock(handle);
    handle->~FileHandle();
    Vestrane::Memory::Free(handle);
    FreeHSFILE(view);
    if (foundIn)
        System_SFile::CloseArchive(foundIn);
}

// Takes the stack for `flags`, opens the handle on it and wraps it; frees the
// handle (without Close) when either fails.
HSFILE OpenOnStack(FileHandle* handle, uint32_t flags, LayerRequest* request) {
    LayerDescriptor* stack = IOStackManager::GetStack(flags);
    if (!stack) {
        FreeHandle(handle);
        return nullptr;
    }
    handle->stack = stack;
    request->operation = k_OpOpen;
    request->handle = handle;
    if (!CallTop(stack, request)) {
        FreeHandle(handle);
        return nullptr;
    }
    handle->references.store(1, std::memory_order_release);
    return WrapHandle(handle);
}

bool KeepsChecksums(const Archive* archive) {
    return (archive->flags & (System_SFile::k_ArchiveAttributeCRC32 | System_SFile::k_ArchiveAttributeMD5)) != 0;
}

// Written raw, a file's bytes are its content: a file whose entry says its
// bytes are compressed or enciphered cannot be written so (its entry would
// describe other bytes than those written). Pushes the error when refused.
bool RawWriteFits(const BlockEntry& entry, uint32_t openFlags) {
    if (!(openFlags & k_OpenRaw) || !(entry.flags & (System_SFile::k_FileSectorMask | System_SFile::k_FileCipherMask)))
        return true;
    Vestrane::Debug::PushError(1006, "System_Kapta::BuildWriteStack - a compressed or enciphered file cannot be written raw",
                               4);
    return false;
}

// Attaches the MD5 verification view to an archive file.
bool AttachVerifyView(HSFILE file, Archive* archive, uint32_t openFlags) {
    return AttachHandlers(file, System_SFile::GetMD5BlockSize(archive), openFlags);
}

} // namespace

int32_t Acquire(FileHandle* handle) { return handle->references.fetch_add(1, std::memory_order_acq_rel) + 1; }

namespace {

// Drops one reference; the last one closes and frees the handle, and
// `closed` tells whether its Close succeeded.
int32_t ReleaseReference(FileHandle* handle, bool* closed) {
    const int32_t left = handle->references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        if (handle->stack) {
            LayerRequest request{};
            request.operation = k_OpClose;
            request.handle = handle;
            *closed = CallTop(handle->stack, &request);
        }
        FreeHandle(handle);
    }
    return left;
}

} // namespace

int32_t Release(FileHandle* handle) {
    bool closed = true;
    return ReleaseReference(handle, &closed);
}

HSFILE WrapHandle(FileHandle* handle) {
    HSFILE file = static_cast<HSFILE>(Vestrane::Memory::Allocate(sizeof(HSFILE_Word), Vestrane::Memory::k_ZeroFill));
    file->handle = handle;
    return file;
}

bool FreeHSFILE(HSFILE file) {
    if (!file)
        return true;
    if (file->handle)
        Release(file->handle);
    Vestrane::Memory::Free(file);
    return true;
}

bool CloseHSFILE(HSFILE file) {
    if (!file)
        return true;
    bool closed = true;
    if (file->handle)
        ReleaseReference(file->handle, &closed);
    Vestrane::Memory::Free(file);
    return closed;
}

void CopyHSFILE(HSFILE target, HSFILE source) {
    if (!target || target == source)
        return;
    FileHandle* incoming = source ? source->handle : nullptr;
    if (incoming)
        Acquire(incoming);
    FileHandle* old = target->handle;
    target->handle = incoming;
    if (old)
        Release(old);
}

namespace {

bool Call(HSFILE file, LayerRequest* request) {
    LayerDescriptor* stack = file && file->handle ? StackOf(file->handle) : nullptr;
    if (!stack)
        return false;
    request->handle = file->handle;
    return CallTop(stack, request);
}

} // namespace

bool HSFileRead(HSFILE file, void* buffer, int64_t position, int32_t amount, int32_t* amountRead) {
    if (amountRead)
        *amountRead = 0;
    if (position < 0 || amount < 0)
        return false;
    LayerRequest request{};
    request.operation = k_OpRead;
    request.buffer = buffer;
    request.position = position;
    request.amount = amount;
    if (!Call(file, &request))
        return false;
    if (amountRead)
        *amountRead = request.amount;
    return true;
}

bool HSFileWrite(HSFILE file, const void* buffer, int64_t position, int32_t amount) {
    if (position < 0 || amount < 0)
        return false;
    LayerRequest request{};
    request.operation = k_OpWrite;
    request.buffer = const_cast<void*>(buffer);
    request.position = position;
    request.amount = amount;
    return Call(file, &request);
}

int64_t HSFileGetSize(HSFILE file) {
    LayerRequest request{};
    request.operation = k_OpGetSize;
    return Call(file, &request) ? request.position : -1;
}

bool HSFileSetSize(HSFILE file, int64_t size) {
    if (!file)
        return true;
    if (size < 0)
        return false;
    LayerRequest request{};
    request.operation = k_OpSetSize;
    request.position = size;
    return Call(file, &request);
}

bool HSFileFlush(HSFILE file) {
    LayerRequest request{};
    request.operation = k_OpFlush;
    return Call(file, &request);
}

bool HSFileSetMD5BlockRange(HSFILE file, uint32_t first, uint32_t last) {
    if (!file || !file->handle)
        return false;
    file->handle->md5VerifyRange[0] = first;
    file->handle->md5VerifyRange[1] = last;
    return true;
}

// ---------------------------------------------------------------------------
// Open paths

namespace {

// Opens a file inside `archive` on the stack for `stackFlags`: one handle
// with room for the entry's sector table and its handlers, holding a
// reference on `foundIn` when that is another archive. Null, with the error
// pushed under `operation`, when the entry is too large for its format.
HSFILE OpenArchiveFile(const char* operation, Archive* archive, Archive* foundIn, const char* name,
                       const BlockEntry* entry, uint32_t blockIndex, uint32_t openFlags, uint32_t stackFlags) {
    const bool sectored = (entry->flags & System_SFile::k_FileSectorMask) && !(openFlags & k_OpenRaw);
    uint64_t sectorBytes = 0;
    if (!SectorTableSize(archive, *entry, sectored, openFlags, &sectorBytes, operation))
        return nullptr;
    FileHandle* handle =
        AllocateHandle(name, sectorBytes, HandlerRoom(*entry, openFlags), ErrorHandlerRoom(openFlags));
    handle->archivePtr = archive;
    if (foundIn && foundIn != archive) {
        handle->foundIn = foundIn;
        __atomic_add_fetch(&foundIn->references, 1, __ATOMIC_SEQ_CST);
    }
    LayerRequest request{};
    request.name = name;
    request.flags = openFlags;
    request.blockEntry = const_cast<BlockEntry*>(entry);
    request.blockIndex = blockIndex;
    return OpenOnStack(handle, stackFlags, &request);
}

} // namespace

HSFILE BuildReadStack(Archive* archive, Archive* foundIn, const char* name, const BlockEntry* entry,
                      uint32_t blockIndex, uint32_t openFlags) {
    VESTRANE_ASSERT_AT(archive != nullptr, "archiveptr", "", "StackedKapta", 266);
    if (!archive || !entry)
        return nullptr;
    uint32_t flags = STACK_KPT;
    if (openFlags & k_OpenLock)
        flags |= STACK_LOCK;
    const Vestrane::Kapta::Settings* settings = Vestrane::Kapta::GetSettings();
    const bool writable = (openFlags & k_OpenWrite) && (archive->flags & System_SFile::k_ArchiveWritePermission);
    if (writable && !RawWriteFits(*entry, openFlags))
        return nullptr;
    // A file rewritten through this handle, moved or in place, raw or not,
    // gets new sums like a file created.
    if ((entry->md5Checked && settings->verifyMD5OnRead && !(openFlags & k_OpenRaw)) ||
        (((openFlags & k_OpenInPlace) || writable) && KeepsChecksums(archive)))
        flags |= STACK_SIGNING;
    // A file changed through this handle must reach the archive's tables:
    // the archive is prepared (backup, cursor, write-back) before anything
    // can be written, and an archive that cannot be prepared is not opened
    // for change at all.
    if (((openFlags & k_OpenInPlace) || writable) && !System_SFile::PrepareArchiveForWrite(archive))
        return nullptr;
    const bool metadata = (entry->flags & System_SFile::k_FileMetadataMask) != 0;
    if (metadata)
        flags |= STACK_METADATA;
    HSFILE file =
        OpenArchiveFile("System_Kapta::BuildReadStack", archive, foundIn, name, entry, blockIndex, openFlags, flags);
    if (file && !metadata && System_SFile::GetMD5BlockSize(archive) > 0 && !AttachVerifyView(file, archive, openFlags)) {
        FreeHSFILE(file);
        return nullptr;
    }
    return file;
}

HSFILE BuildWriteStack(Archive* archive, const char* name, const BlockEntry* entry, uint32_t blockIndex,
                       uint32_t openFlags) {
    VESTRANE_ASSERT_AT(archive != nullptr, "archiveptr", "", "StackedKapta", 460);
    VESTRANE_ASSERT_AT(archive && (archive->flags & System_SFile::k_ArchiveWritePermission),
                       "archiveptr->m_flags & SFILE_ARCHIVE_WRITE_PERMISSION", "", "StackedKapta", 461);
    if (!archive || !entry)
        return nullptr;
    openFlags |= k_OpenWrite;
    if (!RawWriteFits(*entry, openFlags))
        return nullptr;
    uint32_t flags = STACK_KPT;
    if (KeepsChecksums(archive))
        flags |= STACK_SIGNING;
    if (openFlags & k_OpenLock)
        flags |= STACK_LOCK;
    if (entry->flags & System_SFile::k_FileDelta)
        flags |= STACK_DELTA;
    HSFILE file =
        OpenArchiveFile("System_Kapta::BuildWriteStack", archive, nullptr, name, entry, blockIndex, openFlags, flags);
    if (file && System_SFile::GetMD5BlockSize(archive) > 0 && (entry->offset != 0 || entry->storedSize != 0) &&
        !AttachVerifyView(file, archive, openFlags)) {
        FreeHSFILE(file);
        return nullptr;
    }
    return file;
}

uint32_t LooseFileMode(uint32_t openFlags) {
    namespace Mode = Vestrane::File::Mode;
    uint32_t mode = Mode::read | Mode::shareRead;
    if (openFlags & k_OpenShareWrite)
        mode |= Mode::shareWrite;
    mode |= (openFlags & k_OpenWrite) ? (Mode::write | Mode::append) : Mode::mustExist;
    if (openFlags & k_OpenAligned)
        mode |= Mode::nocache;
    return mode;
}

uint32_t PlainFileMode(uint32_t flags) {
    namespace Mode = Vestrane::File::Mode;
    const uint32_t mode = Mode::read | Mode::write | Mode::shareRead | Mode::create;
    return (flags & 1) ? mode : mode | Mode::createNew;
}

HSFILE OpenLooseFileHandle(const char* name, const char* fullPath, uint32_t openFlags) {
    uint32_t flags = STACK_FILE;
    if (openFlags & k_OpenLock)
        flags |= STACK_LOCK;
    if (openFlags & k_OpenAligned)
        flags |= STACK_ALIGN | STACK_CACHE;
    if (openFlags & k_OpenWriteVerify)
        flags |= STACK_WRITEVERIFY;
    FileHandle* handle = AllocateHandle(nullptr, 0, 0, 0);
    LayerRequest request{};
    request.name = name;
    request.path = fullPath;
    request.flags = LooseFileMode(openFlags);
    return OpenOnStack(handle, flags, &request);
}

HSFILE OpenPlainFileHandle(const char* path, uint32_t flags) {
    uint32_t stack = STACK_FILE;
    if (flags & k_OpenLock)
        stack |= STACK_LOCK;
    FileHandle* handle = AllocateHandle(nullptr, 0, 0, 0);
    LayerRequest request{};
    request.path = path;
    request.flags = PlainFileMode(flags);
    return OpenOnStack(handle, stack, &request);
}

HSFILE OpenArchiveFileHandle(const char* path, bool writable) {
    namespace Mode = Vestrane::File::Mode;
    FileHandle* handle = AllocateHandle(nullptr, 0, 0, 0);
    LayerRequest request{};
    request.path = path;
    request.flags = Mode::read | Mode::shareRead | Mode::mustExist | (writable ? Mode::write : 0u);
    return OpenOnStack(handle, STACK_FILE, &request);
}

HSFILE OpenVerifyHandle(HSFILE verified, uint32_t md5BlockSize, uint32_t flags) {
    if (!verified || !verified->handle)
        return nullptr;
    FileHandle* handle = AllocateHandle(nullptr, 0, 0, 0);
    LayerRequest request{};
    request.blockEntry = verified->handle;
    request.amount = static_cast<int32_t>(md5BlockSize);
    request.flags = flags;
    return OpenOnStack(handle, STACK_MD5VERIFY, &request);
}

HSFILE OpenMemoryHandle(MemoryBuffer* buffer) {
    FileHandle* handle = AllocateHandle(nullptr, 0, 0, 0);
    LayerRequest request{};
    request.buffer = buffer;
    return OpenOnStack(handle, STACK_MEMORY, &request);
}

// ---------------------------------------------------------------------------
// Archive bytes over a stack, and the range copier

namespace {

bool StreamRead(void* context, void* buffer, uint64_t position, uint32_t length) {
    if (position > 0x7FFFFFFFFFFFFFFFull || length > 0x7FFFFFFFu)
        return false;
    int32_t got = 0;
    return HSFileRead(static_cast<HSFILE>(context), buffer, static_cast<int64_t>(position),
                      static_cast<int32_t>(length), &got) &&
           static_cast<uint32_t>(got) == length;
}

bool StreamWrite(void* context, const void* buffer, uint64_t position, uint32_t length) {
    if (position > 0x7FFFFFFFFFFFFFFFull || length > 0x7FFFFFFFu)
        return false;
    return HSFileWrite(static_cast<HSFILE>(context), buffer, static_cast<int64_t>(position),
                       static_cast<int32_t>(length));
}

constexpr int64_t k_CopyChunk = 1 << 20;

bool ReadEndpoint(const CopyEndpoint& from, void* buffer, int64_t position, uint32_t amount) {
    if (from.file) {
        int32_t got = 0;
        return HSFileRead(from.file, buffer, position, static_cast<int32_t>(amount), &got) &&
               static_cast<uint32_t>(got) == amount;
    }
    uint32_t count = amount;
    return from.stream && Vestrane::File::ReadFromOffset(from.stream, buffer, position, &count) && count == amount;
}

bool WriteEndpoint(const CopyEndpoint& to, const void* buffer, int64_t position, uint32_t amount) {
    if (to.file)
        return HSFileWrite(to.file, buffer, position, static_cast<int32_t>(amount));
    uint32_t count = amount;
    return to.stream && Vestrane::File::WriteFromOffset(to.stream, buffer, position, &count) && count == amount;
}

} // namespace

System_SFile::ArchiveStream ArchiveStreamOverHandle(HSFILE file) { return {&StreamRead, &StreamWrite, file}; }

bool CopyRange(CopyEndpoint source, int64_t sourcePosition, CopyEndpoint destination, int64_t destinationPosition,
               int64_t amount) {
    if (amount < 0 || sourcePosition < 0 || destinationPosition < 0)
        return false;
    std::vector<uint8_t, Vestrane::Memory::AllocSTL<uint8_t>> buffer(
        static_cast<size_t>(amount < k_CopyChunk ? amount : k_CopyChunk));
    for (int64_t done = 0; done < amount;) {
        const uint32_t chunk = static_cast<uint32_t>(amount - done < k_CopyChunk ? amount - done : k_CopyChunk);
        if (!ReadEndpoint(source, buffer.data(), sourcePosition + done, chunk) ||
            !WriteEndpoint(destination, buffer.data(), destinationPosition + done, chunk))
            return false;
        done += chunk;
    }
    return true;
}

} // namespace System_Kapta
