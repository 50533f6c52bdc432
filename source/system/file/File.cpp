// The file stack's machinery, the front end of Vestrane::File and copying,
// which is composed from other operations.
#include "system/file/File.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "system/debug/Assert.h"
#include "system/debug/ErrorStack.h"
#include "system/file/FileInternal.h"
#include "system/file/FileStack.h"
#include "system/memory/Memory.h"
#include "system/string/Path.h"

namespace Vestrane {
namespace File {

namespace {

const char k_SourceFile[] = "source/system/file/File.cpp";

// A descriptor whose every slot is `operation`; `shutdown` fills code 120.
constexpr FileStackLayer MakeUniformLayer(const FileStackLayer* identity, FileStackOperation operation,
                                          FileStackOperation shutdown) {
    FileStackLayer layer{};
    layer.identity = identity;
    layer.next = nullptr;
    for (int i = 0; i < k_SlotCount; ++i)
        layer.slots[i] = operation;
    layer.slots[k_SlotCount - 1] = shutdown;
    return layer;
}

bool BaseFalse(FileStackLayer*, FileStackRequest*) { return false; }
bool BaseTrue(FileStackLayer*, FileStackRequest*) { return true; }

constexpr FileStackLayer g_BaseDescriptor = MakeUniformLayer(&g_BaseDescriptor, &BaseFalse, &BaseTrue);

// The boot layer is the top until the first request builds the stack. Both
// are constant-initialised, so calls made during static construction work.
FileStackLayer g_BootLayer = MakeUniformLayer(&g_BootLayer, &BootstrapStack, &BootstrapStack);
std::atomic<FileStackLayer*> g_Top{&g_BootLayer};
// Guards building, pushing, popping and tearing down the stack. Recursive: an
// assertion while the stack is being built reaches the assertion handler,
// whose folder creation comes back here on the same thread.
std::recursive_mutex g_StackLock;

const FileInfo g_EmptyInfo{};

// A heap copy of `descriptor` over `next`.
FileStackLayer* CopyLayer(const FileStackLayer* descriptor, FileStackLayer* next) {
    FileStackLayer* layer = static_cast<FileStackLayer*>(std::malloc(sizeof(FileStackLayer)));
    if (layer == nullptr)
        return nullptr;
    *layer = *descriptor;
    layer->identity = descriptor->identity;
    layer->next = next;
    return layer;
}

// Builds the default stack; the caller holds g_StackLock and the top is the boot layer.
void BuildDefaultStackLocked() {
    FileStackLayer* base = CopyLayer(BaseLayerDescriptor(), nullptr);
    VESTRANE_ASSERT_AT(base != nullptr, "base != NULL", "", k_SourceFile, __LINE__);
    if (base == nullptr)
        return;
    FileStackLayer* os = CopyLayer(OSLayerDescriptor(), base);
    VESTRANE_ASSERT_AT(os != nullptr, "os != NULL", "", k_SourceFile, __LINE__);
    if (os == nullptr) {
        g_Top.store(base, std::memory_order_release);
        return;
    }
    g_Top.store(os, std::memory_order_release);
    LinkStack();
}

void EnsureBuiltLocked() {
    if (g_Top.load(std::memory_order_acquire) == &g_BootLayer)
        BuildDefaultStackLocked();
}

// Sends a request to the top layer.
inline bool Send(FileStackRequest* request) {
    FileStackLayer* top = g_Top.load(std::memory_order_acquire);
    if (top == nullptr)
        return false;
    return CallLayer(top, request);
}

inline void AssertFile(const StreamRecord* file) {
    VESTRANE_ASSERT_AT(file != nullptr, "file != NULL", "", k_SourceFile, __LINE__);
}

inline void AssertAmount(const uint32_t* amount) {
    VESTRANE_ASSERT_AT(amount != nullptr, "amount != NULL", "", k_SourceFile, __LINE__);
}

// True when `path` fits a k_PathBufferSize buffer whole.
bool FitsPathBuffer(const char* path) {
    return path != nullptr && std::strlen(path) < static_cast<size_t>(Internal::k_PathBufferSize);
}

// Sends a request that carries nothing but its code and a path.
bool SendPath(uint32_t code, const char* path) {
    FileStackRequest request{};
    request.code = code;
    request.path = path;
    return Send(&request);
}

// Sends a request that places the position or the end of `file`.
bool SendSeek(uint32_t code, StreamRecord* file, int64_t offset, int32_t whence) {
    FileStackRequest request{};
    request.code = code;
    request.file = file;
    request.offset = offset;
    request.whence = whence;
    return Send(&request);
}

// Sends a read or a write of *count bytes; on success *count is the amount moved.
bool Transfer(uint32_t code, StreamRecord* file, void* buffer, int64_t offset, uint32_t* count) {
    AssertFile(file);
    AssertAmount(count);
    FileStackRequest request{};
    request.code = code;
    request.file = file;
    request.buffer = buffer;
    request.count = *count;
    request.offset = offset;
    if (!Send(&request))
        return false;
    *count = request.count;
    return true;
}

// Asks for the information of `path` or of `file` (whichever is set) into `info`.
bool QueryInfo(const char* path, StreamRecord* file, FileInfo* info) {
    FileStackRequest request{};
    request.code = k_OpGetFileInfo;
    request.path = path;
    request.file = file;
    request.info = &request.embeddedInfo;
    if (!Send(&request) || request.info == nullptr)
        return false;
    if (info != nullptr)
        *info = *request.info;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Internal helpers

namespace Internal {

void SetError(uint32_t code) { Debug::SetLastErrorCode(static_cast<int32_t>(code)); }

void PushError(uint32_t code, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Debug::SetLastErrorCode(static_cast<int32_t>(code));
    Debug::PushError(static_cast<int32_t>(code), text, Debug::k_CategoryFileSystem);
}

bool CopyToOSPath(const char* path, char* out) {
    if (!FitsPathBuffer(path))
        return false;
    Path::CopyToForwardSlashes(path, out, k_PathBufferSize);
    return true;
}

bool CopyToBackslashPath(const char* path, char* out) {
    if (!FitsPathBuffer(path))
        return false;
    Path::CopyToBackslashes(path, out, k_PathBufferSize);
    return true;
}

} // namespace Internal

// ---------------------------------------------------------------------------
// Layer machinery

const FileStackLayer* BaseLayerDescriptor() { return &g_BaseDescriptor; }

bool CallLayer(FileStackLayer* layer, FileStackRequest* request) {
    if (layer == nullptr)
        return false;
    FileStackOperation* slot = LayerSlot(layer, request->code);
    if (slot == nullptr || *slot == nullptr)
        return false;
    return (*slot)(layer, request);
}

bool ForwardToNext(FileStackLayer* layer, FileStackRequest* request) {
    return CallLayer(layer->next, request);
}

bool BootstrapStack(FileStackLayer*, FileStackRequest* request) {
    {
        std::lock_guard<std::recursive_mutex> lock(g_StackLock);
        EnsureBuiltLocked();
    }
    FileStackLayer* top = g_Top.load(std::memory_order_acquire);
    if (top == nullptr || top == &g_BootLayer)
        return false;
    return CallLayer(top, request);
}

void LinkStack() {
    FileStackLayer* top = g_Top.load(std::memory_order_acquire);
    if (top == nullptr)
        return;
    for (int i = 0; i < k_SlotCount; ++i) {
        if (top->slots[i] != nullptr)
            continue;
        for (FileStackLayer* below = top->next; below != nullptr; below = below->next) {
            if (below->slots[i] != nullptr) {
                top->slots[i] = below->slots[i];
                break;
            }
        }
    }
}

bool PushLayer(const FileStackLayer* descriptor) {
    if (descriptor == nullptr)
        return false;
    std::lock_guard<std::recursive_mutex> lock(g_StackLock);
    EnsureBuiltLocked();
    FileStackLayer* top = g_Top.load(std::memory_order_acquire);
    if (top == nullptr)
        return false;
    FileStackLayer* layer = CopyLayer(descriptor, top);
    if (layer == nullptr)
        return false;
    g_Top.store(layer, std::memory_order_release);
    LinkStack();
    return true;
}

bool PopLayer(const FileStackLayer* descriptor) {
    std::lock_guard<std::recursive_mutex> lock(g_StackLock);
    FileStackLayer* top = g_Top.load(std::memory_order_acquire);
    if (top == nullptr || top == &g_BootLayer || descriptor == nullptr ||
        top->identity != descriptor->identity || top->next == nullptr)
        return false;
    g_Top.store(top->next, std::memory_order_release);
    std::free(top);
    return true;
}

FileStackLayer* GetTopLayer() { return g_Top.load(std::memory_order_acquire); }

FileStackLayer* FindLayer(const FileStackLayer* descriptor) {
    if (descriptor == nullptr)
        return nullptr;
    for (FileStackLayer* layer = g_Top.load(std::memory_order_acquire); layer != nullptr; layer = layer->next) {
        if (layer->identity == descriptor->identity)
            return layer;
    }
    return nullptr;
}

bool SendRequest(FileStackRequest* request) { return Send(request); }

void Shutdown() {
    std::lock_guard<std::recursive_mutex> lock(g_StackLock);
    EnsureBuiltLocked();
    FileStackLayer* top = g_Top.load(std::memory_order_acquire);
    if (top == nullptr)
        return;
    FileStackRequest request{};
    request.code = k_OpShutdown;
    CallLayer(top, &request);
    while (top != nullptr) {
        FileStackLayer* next = top->next;
        g_Top.store(next, std::memory_order_release);
        std::free(top);
        top = next;
    }
    g_Top.store(nullptr, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Front end: streams

bool Open(const char* path, uint32_t mode, StreamRecord** file) {
    return OpenOnLayer(GetTopLayer(), path, mode, file);
}

bool OpenOnLayer(FileStackLayer* layer, const char* path, uint32_t mode, StreamRecord** file) {
    FileStackRequest request{};
    request.code = k_OpOpen;
    request.path = path;
    request.mode = mode;
    if (!CallLayer(layer, &request))
        return false;
    if (file != nullptr)
        *file = request.file;
    return true;
}

bool Close(StreamRecord* file) {
    AssertFile(file);
    FileStackRequest request{};
    request.code = k_OpClose;
    request.file = file;
    return Send(&request);
}

bool Read(StreamRecord* file, void* buffer, uint32_t* count) {
    return Transfer(k_OpRead, file, buffer, 0, count);
}

bool Write(StreamRecord* file, const void* buffer, uint32_t* count) {
    return Transfer(k_OpWrite, file, const_cast<void*>(buffer), -1, count);
}

bool ReadFromOffset(StreamRecord* file, void* buffer, int64_t offset, uint32_t* count) {
    if (Transfer(k_OpReadFromOffset, file, buffer, offset, count))
        return true;
    *count = 0;  // a failed positional read reports nothing read
    return false;
}

bool WriteFromOffset(StreamRecord* file, const void* buffer, int64_t offset, uint32_t* count) {
    return Transfer(k_OpWriteFromOffset, file, const_cast<void*>(buffer), offset, count);
}

bool ReadBlockFromOffset(StreamRecord* file, void* buffer, int64_t offset, uint32_t count) {
    uint32_t got = count;
    return ReadFromOffset(file, buffer, offset, &got) && got == count;
}

bool WriteBlock(StreamRecord* file, const void* buffer, uint32_t count) {
    uint32_t written = count;
    return Write(file, buffer, &written) && written == count;
}

bool WriteBlockFromOffset(StreamRecord* file, const void* buffer, int64_t offset, uint32_t count) {
    uint32_t written = count;
    return WriteFromOffset(file, buffer, offset, &written) && written == count;
}

bool Flush(StreamRecord* file) {
    AssertFile(file);
    FileStackRequest request{};
    request.code = k_OpFlush;
    request.file = file;
    return Send(&request);
}

bool GetPosition(StreamRecord* file, int64_t* position) {
    AssertFile(file);
    FileStackRequest request{};
    request.code = k_OpGetPosition;
    request.file = file;
    if (!Send(&request))
        return false;
    if (position != nullptr)
        *position = request.offset;
    return true;
}

bool SetPosition(StreamRecord* file, int64_t offset, int32_t whence) {
    AssertFile(file);
    return SendSeek(k_OpSetPosition, file, offset, whence);
}

bool SetEOF(StreamRecord* file, int64_t offset, int32_t whence) {
    return SendSeek(k_OpSetEOF, file, offset, whence);
}

bool SetCacheMode(StreamRecord* file, uint32_t mode) {
    FileStackRequest request{};
    request.code = k_OpSetCacheMode;
    request.file = file;
    request.mode = mode;
    return Send(&request);
}

// ---------------------------------------------------------------------------
// Front end: information

bool GetFileInfo(const char* path, FileInfo* info) {
    return path != nullptr && QueryInfo(path, nullptr, info);
}

bool GetStreamInfo(StreamRecord* file, FileInfo* info) {
    return file != nullptr && QueryInfo(nullptr, file, info);
}

const FileInfo* GetStreamInfoPointer(StreamRecord* file) {
    if (file == nullptr)
        return &g_EmptyInfo;
    FileStackRequest request{};
    request.code = k_OpGetFileInfo;
    request.file = file;
    request.info = &request.embeddedInfo;
    if (!Send(&request) || request.info == nullptr || request.info == &request.embeddedInfo)
        return &g_EmptyInfo;
    return request.info;
}

bool SetAttributes(const char* path, uint32_t attributes) {
    FileStackRequest request{};
    request.code = k_OpSetFileInfo;
    request.path = path;
    request.info = &request.embeddedInfo;
    request.embeddedInfo.attributes = attributes;
    request.fieldMask = InfoField::attributes;
    return Send(&request);
}

bool SetModificationTime(StreamRecord* file, Time::Timestamp timestamp) {
    FileStackRequest request{};
    request.code = k_OpSetFileInfo;
    request.file = file;
    request.info = &request.embeddedInfo;
    request.embeddedInfo.lastWrite = timestamp;
    request.fieldMask = InfoField::lastWriteTime;
    return Send(&request);
}

bool IsReadOnly(const char* path) { return SendPath(k_OpIsReadOnly, path); }

bool GetFreeSpace(const char* path, int64_t* bytes) {
    FileStackRequest request{};
    request.code = k_OpGetFreeSpace;
    request.path = path;
    if (!Send(&request))
        return false;
    if (bytes != nullptr)
        *bytes = request.offset;
    return true;
}

int ExistsOnLayer(FileStackLayer* layer, const char* path) {
    if (layer == nullptr || path == nullptr)
        return Kind::none;
    FileStackRequest request{};
    request.code = k_OpExists;
    request.path = path;
    request.info = &request.embeddedInfo;
    if (!CallLayer(layer, &request) || request.info == nullptr)
        return Kind::none;
    return request.info->kind;
}

int Exists(const char* path) { return ExistsOnLayer(GetTopLayer(), path); }

bool IsFile(const char* path) { return Exists(path) == Kind::file; }

bool IsDirectory(const char* path) { return Exists(path) == Kind::directory; }

// ---------------------------------------------------------------------------
// Front end: directories and files

bool CreateDirectoryEx(const char* path, bool recursive, bool sharedAccess) {
    FileStackRequest request{};
    request.code = k_OpCreateDirectory;
    request.path = path;
    request.recursive = recursive;
    request.sharedAccess = sharedAccess;
    return Send(&request);
}

bool CreateDirectory(const char* path, bool recursive) { return CreateDirectoryEx(path, recursive, false); }

bool RemoveDirectory(const char* path) { return SendPath(k_OpRemoveDirectory, path); }

bool RemoveDirectoryRecursive(const char* path, bool force) {
    if (Exists(path) != Kind::directory)
        return false;
    FileStackRequest request{};
    request.code = k_OpRemoveDirectory;
    request.path = path;
    request.recursive = true;
    request.force = force;
    return Send(&request);
}

bool Delete(const char* path) { return SendPath(k_OpDelete, path); }

bool Move(const char* oldName, const char* newName) {
    FileStackRequest request{};
    request.code = k_OpMove;
    request.path = oldName;
    request.secondPath = newName;
    return Send(&request);
}

bool Copy(const char* source, const char* destination, bool overwrite) {
    FileStackRequest request{};
    request.code = k_OpCopy;
    request.path = source;
    request.secondPath = destination;
    request.overwrite = overwrite;
    return Send(&request);
}

bool ForEachEntry(const char* directory, ForEachEntryCallback callback, void* context) {
    FileStackRequest request{};
    request.code = k_OpForEachEntry;
    request.path = directory;
    request.callback = callback;
    request.context = context;
    return Send(&request);
}

// ---------------------------------------------------------------------------
// Front end: paths

bool IsAbsolutePath(const char* path) { return SendPath(k_OpIsAbsolutePath, path); }

int GetRootLength(const char* path) {
    FileStackRequest request{};
    request.code = k_OpGetRootLength;
    request.path = path;
    if (!Send(&request))
        return 0;
    return static_cast<int>(request.offset);
}

bool MakeAbsolutePath(const char* path, char* buffer, uint32_t size) {
    FileStackRequest request{};
    request.code = k_OpMakeAbsolutePath;
    request.path = path;
    request.text = buffer;
    request.textSize = size;
    return Send(&request);
}

bool GetWorkingDirectory(char* buffer, uint32_t size) {
    if (buffer != nullptr && size > 0)
        buffer[0] = '\0';
    FileStackRequest request{};
    request.code = k_OpGetWorkingDirectory;
    request.text = buffer;
    request.textSize = size;
    return Send(&request);
}

bool SetWorkingDirectory(const char* path) { return SendPath(k_OpSetWorkingDirectory, path); }

// ---------------------------------------------------------------------------
// Copy, as the operating-system layer carries it out

namespace Internal {

bool CopyStream(StreamRecord* in, const char* destination, uint32_t outMode) {
    StreamRecord* out = nullptr;
    if (!Open(destination, outMode, &out)) {
        SetError(Error::openFailed);
        return false;
    }
    const uint64_t k_MaxBuffer = 10485760;
    uint64_t size = GetStreamInfoPointer(in)->size;
    uint32_t bufferSize = static_cast<uint32_t>(size < k_MaxBuffer ? size : k_MaxBuffer);
    void* buffer = bufferSize > 0 ? Memory::Allocate(bufferSize) : nullptr;
    bool ok = true;
    uint64_t offset = 0;
    while (offset < size) {
        uint64_t left = size - offset;
        uint32_t got = static_cast<uint32_t>(left < bufferSize ? left : bufferSize);
        if (!ReadFromOffset(in, buffer, static_cast<int64_t>(offset), &got) || got == 0) {
            ok = false;
            break;
        }
        uint32_t written = got;
        if (!WriteFromOffset(out, buffer, static_cast<int64_t>(offset), &written) || written == 0) {
            ok = false;
            break;
        }
        offset += written;
    }
    Memory::Free(buffer);
    Close(out);
    if (!ok) {
        // What the copy made goes, even when the umask left it read-only.
        const int32_t code = Debug::GetLastErrorCode();
        if (outMode & Mode::createNew)
            SetAttributes(destination, Attribute::normal);
        Delete(destination);
        SetError(static_cast<uint32_t>(code));
    }
    return ok;
}

bool OpenCopySource(const char* path, StreamRecord** in) {
    char source[k_PathBufferSize];
    if (!CopyToBackslashPath(path, source) || !Open(source, Mode::read | Mode::shareRead | Mode::mustExist, in)) {
        SetError(Error::copySourceNotOpened);
        return false;
    }
    return true;
}

bool CopyOverStack(FileStackRequest* request) {
    char destination[k_PathBufferSize];
    StreamRecord* in = nullptr;
    if (!OpenCopySource(request->path, &in))
        return false;
    if (!CopyToBackslashPath(request->secondPath, destination)) {
        Close(in);
        SetError(Error::openFailed);
        return false;
    }
    uint32_t outMode = Mode::write | Mode::create | (request->overwrite ? 0u : static_cast<uint32_t>(Mode::createNew));
    bool ok = CopyStream(in, destination, outMode);
    Close(in);
    return ok;
}

} // namespace Internal

} // namespace File
} // namespace Vestrane
