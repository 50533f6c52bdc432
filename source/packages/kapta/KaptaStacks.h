#pragma once
// The per-file I/O stack of the archive library.
//
// Every file the library opens (a file inside an archive, the archive file
// itself, a loose file, a view of a file being verified) is reached through a
// stack of layers. A layer is a LayerDescriptor: a flag, the layer below, and
// ten operation slots. A call is a LayerRequest naming the operation by its
// code; a layer answers it or passes it to the layer below at the same code.
// Stacks are built once per distinct flag set by the IOStackManager and shared
// by every file with that set; what belongs to one file lives in its
// FileHandle, never in a descriptor.
//
// Ownership: a FileHandle is counted. HSFILE is the public holder of one
// reference; the last release sends Close down the stack and frees the
// handle.

#include <atomic>
#include <cstdint>

#include "SFileArchive.h"
#include "system/file/File.h"
#include "system/lock/Mutex.h"

namespace System_Kapta {

struct LayerDescriptor;
struct LayerRequest;
struct FileHandle;
class IOHandler;
class KptErrorHandler;

// Operation codes, kept as codes: slot = (code - 8) / 4.
enum : uint32_t {
    k_OpOpen = 8,
    k_OpClose = 12,
    k_OpRead = 16,
    k_OpWrite = 20,
    k_OpFlush = 24,
    k_OpGetSize = 28,
    k_OpSetSize = 32,
    k_OpSetPosition = 36,
    k_OpReopen = 40,
    k_OpPurge = 44,
};
constexpr int k_OperationCount = 10;
inline int SlotOf(uint32_t operation) { return static_cast<int>((operation - k_OpOpen) / 4); }
inline bool IsOperation(uint32_t operation) {
    return operation >= k_OpOpen && operation <= k_OpPurge && (operation & 3) == 0;
}

using LayerOperation = bool (*)(LayerDescriptor* layer, LayerRequest* request);

struct LayerDescriptor {
    uint32_t flag;  // the layer's own bit; in a top, the OR of the whole stack
    LayerDescriptor* next;
    LayerOperation ops[k_OperationCount];
    const char* name;  // for diagnostics and stack walks
};

struct LayerRequest {
    uint32_t operation;
    FileHandle* handle;
    const char* name;        // Open
    const char* path;        // Open: overrides the name when set
    uint32_t flags;          // Open: open flags, or the file mode of OS files
    void* blockEntry;        // Open: a System_SFile::BlockEntry (or a handle)
    uint32_t blockIndex;     // Open
    void* buffer;            // Read, Write; Open of a memory stack: a MemoryBuffer
    int64_t position;        // Read, Write; the size for GetSize and SetSize
    int32_t amount;          // Read (bytes delivered on return), Write
};

// Stack flags, in the order the builder pushes their layers.
enum : uint32_t {
    STACK_FILE = 0x1,
    STACK_KPT = 0x2,
    STACK_MEMORY = 0x4,
    STACK_SIGNING = 0x8,
    STACK_LOCK = 0x10,
    STACK_ALIGN = 0x40,
    STACK_CACHE = 0x80,
    STACK_WRITEVERIFY = 0x100,
    STACK_METADATA = 0x200,
    STACK_DELTA = 0x400,
    STACK_DRELLIX = 0x2000,
    STACK_MD5VERIFY = 0x4000,
    STACK_NOOFFSET = 0x8000,
};

// Open flags of the archive API read by the open paths.
enum : uint32_t {
    k_OpenWrite = 0x4,
    k_OpenLock = 0x20,
    k_OpenAligned = 0x40,
    k_OpenWriteVerify = 0x80,
    k_OpenInPlace = 0x200,
    k_OpenRaw = 0x400,
    k_OpenStandaloneRepair = 0x800,
    k_OpenShareWrite = 0x8000,
    k_OpenReopen = 0x10000,
    // Reopened in place with a sector table larger than the handle's room:
    // the handler keeps it on the heap.
    k_OpenHeapSectorTable = 0x20000,
};

// The filter layers (delta, signing, alignment, write-verify, cache,
// metadata, MD5 verification, lock) are registered by their modules. A stack
// that needs one not registered is not built, and the open fails (1006).
bool RegisterLayer(uint32_t stackFlag, const LayerDescriptor* descriptor);
const LayerDescriptor* GetRegisteredLayer(uint32_t stackFlag);

// The buffer record of a memory stack. With one given to Open the stack reads
// and writes it (growing it only within its capacity); without, the stack
// makes and owns one.
struct MemoryBuffer {
    uint8_t* data;
    uint32_t size;
    uint32_t capacity;
};

struct MemoryState {
    MemoryBuffer* buffer;
    MemoryBuffer owned;
    bool isOwned;
};

// The block index of a handle with no table entry.
constexpr uint32_t k_NoBlockIndex = 0xFFFFFFFEu;

// The per-file state every layer of one open file shares.
struct FileHandle {
    System_SFile::BlockEntry blockEntry;
    uint32_t blockIndex;
    int64_t position;
    Vestrane::File::StreamRecord* stream;
    uint32_t fileMode;  // the OS file's mode as opened
    char* name;
    bool nameOnHeap;  // a duplicated path, not the inline copy
    void* checksumState;
    Vestrane::Lock::Mutex* lock;
    IOHandler* ioHandler;
    bool ioHandlerOnHeap;  // destroyed with delete, not in place
    KptErrorHandler* errorHandler;
    bool (*read)(IOHandler* handler, void* buffer, int64_t position, int32_t* amount);
    bool (*write)(IOHandler* handler, const void* buffer, int64_t position, int32_t amount);
    // A handle may change stacks while other threads call it (the metadata
    // layer moves it onto the delta stack under the handle's lock): read it
    // from outside a layer with StackOf, change it with SwitchStack.
    LayerDescriptor* stack;
    System_SFile::Archive* archivePtr;
    System_SFile::Archive* foundIn;
    std::atomic<int32_t> references;
    MemoryState memory;
    void* alignState;
    void* cacheState;
    void* writeVerifyState;
    void* deltaState;
    void* md5VerifyData;         // the MD5 verification layer's state
    uint32_t md5VerifyRange[2];  // the verified region's start: low, high word
    int64_t baseOffset;
    // Trailing room of an archive file's handle.
    void* sectorTable;
    uint32_t sectorTableSize;
    void* handlerRoom;
    void* errorHandlerRoom;
    // The MD5 verification view attached to an archive file, held until the
    // handle goes.
    struct HSFILE_Word* verifyView;
    // The run this handle was opened on, held against reuse until it closes
    // (SFileSpace.h, PinRun).
    bool runPinned;
    int64_t pinnedRun;
    // Opened to rewrite its file: listed in its archive's `rewriting` until
    // it closes.
    bool rewriteListed;
    // A file opened for reading: the archive's overwrite count when it
    // opened (SFileOverwrites.h), so that a read can tell its run was
    // written over since.
    bool watchesOverwrites;
    uint64_t overwriteCount;
};

inline LayerDescriptor* StackOf(const FileHandle* handle) {
    return __atomic_load_n(&handle->stack, __ATOMIC_ACQUIRE);
}
inline void SwitchStack(FileHandle* handle, LayerDescriptor* stack) {
    __atomic_store_n(&handle->stack, stack, __ATOMIC_RELEASE);
}

// Layer machinery.
void InitLayerDescriptor(LayerDescriptor* top);
void PushLayer(LayerDescriptor* top, const LayerDescriptor* descriptor);
void LinkLayerOps(LayerDescriptor* top);
// False when a layer the flags need is not registered (the pushed part stays
// for DestroyStack to free).
bool BuildStack(LayerDescriptor* top, uint32_t flags);
void DestroyStack(LayerDescriptor* top);

// Calls an operation on a stack's top.
inline bool CallTop(LayerDescriptor* top, LayerRequest* request) {
    return top->ops[SlotOf(request->operation)](top, request);
}
// Passes a request to the layer below.
inline bool Forward(LayerDescriptor* layer, LayerRequest* request) {
    LayerDescriptor* next = layer->next;
    if (!next || !next->ops[SlotOf(request->operation)])
        return false;
    return next->ops[SlotOf(request->operation)](next, request);
}
// A request of its own for the layer below, made from `from` (the layers
// below may move the position and amount they are given); `*amount` takes
// what they answer.
inline bool ForwardTransfer(LayerDescriptor* layer, const LayerRequest* from, uint32_t operation, void* buffer,
                            int64_t position, int32_t* amount) {
    LayerRequest request = *from;
    request.operation = operation;
    request.buffer = buffer;
    request.position = position;
    request.amount = *amount;
    const bool ok = Forward(layer, &request);
    *amount = request.amount;
    return ok;
}
// The same for an operation whose value travels in the position (a size).
inline bool ForwardSize(LayerDescriptor* layer, const LayerRequest* from, uint32_t operation, int64_t* size) {
    LayerRequest request = *from;
    request.operation = operation;
    request.position = *size;
    const bool ok = Forward(layer, &request);
    *size = request.position;
    return ok;
}
// For a layer's Open once the layers below opened: the size they give. When
// it cannot be had they are closed again and the answer is false.
inline bool SizeBelowOrClose(LayerDescriptor* layer, const LayerRequest* open, int64_t* size) {
    *size = 0;
    if (ForwardSize(layer, open, k_OpGetSize, size) && *size >= 0)
        return true;
    LayerRequest close = *open;
    close.operation = k_OpClose;
    Forward(layer, &close);
    return false;
}

// The stack cache.
namespace IOStackManager {
// The top of the shared stack for exactly `flags`, built on first request;
// null when it cannot be built.
LayerDescriptor* GetStack(uint32_t flags);
// How many stacks are cached (tests).
uint32_t CachedStackCount();
} // namespace IOStackManager

// The base layers.
extern const LayerDescriptor Kptstack_Kapta;
extern const LayerDescriptor Kptstack_File;
extern const LayerDescriptor Kptstack_Memory;
extern const LayerDescriptor Kptstack_Offset;
extern const LayerDescriptor k_BaseDescriptor;

// Names of a built stack's layers, bottom first, and of the layers whose code
// runs for an operation, top first (as far as the slots reach). Test walks.
int DescribeStack(const LayerDescriptor* top, const char** names, int capacity);
int DescribeChain(const LayerDescriptor* top, uint32_t operation, const char** names, int capacity);

// The public holder.
struct HSFILE_Word {
    FileHandle* handle;
};
using HSFILE = HSFILE_Word*;

int32_t Acquire(FileHandle* handle);
int32_t Release(FileHandle* handle);

HSFILE WrapHandle(FileHandle* handle);  // takes the caller's one reference
// Frees the holder and its reference; null frees as success.
bool FreeHSFILE(HSFILE file);
// FreeHSFILE that answers what closing the handle did: false when this was
// its last reference and a layer's Close failed.
bool CloseHSFILE(HSFILE file);
// Makes `target` hold what `source` holds (acquiring it, releasing the old).
void CopyHSFILE(HSFILE target, HSFILE source);

// Operations on an HSFILE; false for a null one, a negative position or
// amount. GetSize gives -1 on failure; SetSize on a null holder succeeds.
bool HSFileRead(HSFILE file, void* buffer, int64_t position, int32_t amount, int32_t* amountRead);
bool HSFileWrite(HSFILE file, const void* buffer, int64_t position, int32_t amount);
int64_t HSFileGetSize(HSFILE file);
bool HSFileSetSize(HSFILE file, int64_t size);
bool HSFileFlush(HSFILE file);
bool HSFileSetMD5BlockRange(HSFILE file, uint32_t first, uint32_t last);

// Open paths.
HSFILE BuildReadStack(System_SFile::Archive* archive, System_SFile::Archive* foundIn, const char* name,
                      const System_SFile::BlockEntry* entry, uint32_t blockIndex, uint32_t openFlags);
HSFILE BuildWriteStack(System_SFile::Archive* archive, const char* name, const System_SFile::BlockEntry* entry,
                       uint32_t blockIndex, uint32_t openFlags);
HSFILE OpenLooseFileHandle(const char* name, const char* fullPath, uint32_t openFlags);
HSFILE OpenPlainFileHandle(const char* path, uint32_t flags);
// An existing archive file, never created or emptied: read, and write too
// when `writable`.
HSFILE OpenArchiveFileHandle(const char* path, bool writable);
HSFILE OpenVerifyHandle(HSFILE verified, uint32_t md5BlockSize, uint32_t flags);
// A memory stack over `buffer`, or over a buffer of its own when null.
HSFILE OpenMemoryHandle(MemoryBuffer* buffer);

// The file-layer modes the loose and plain paths open with.
uint32_t LooseFileMode(uint32_t openFlags);
uint32_t PlainFileMode(uint32_t flags);

// Reaches an archive's bytes through an open stack (archive positions are the
// stack's positions).
System_SFile::ArchiveStream ArchiveStreamOverHandle(HSFILE file);

// Copies `amount` bytes between two endpoints (an HSFILE or an OS stream) in
// chunks of at most 1 MiB; true only when every byte moved.
struct CopyEndpoint {
    HSFILE file;
    Vestrane::File::StreamRecord* stream;
};
bool CopyRange(CopyEndpoint source, int64_t sourcePosition, CopyEndpoint destination, int64_t destinationPosition,
               int64_t amount);

} // namespace System_Kapta
