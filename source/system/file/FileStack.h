#pragma once
// The file stack: layers of file operations, each a table of operation slots.
//
// A caller fills one FileStackRequest, names the operation by its code and
// hands it to the top layer; each layer answers it or passes it, unchanged, to
// the layer below at the same code (ForwardToNext). The bottom is the base
// layer, which answers everything with false (and Shutdown with true); above it
// sits the operating-system layer. Filter layers are pushed on top.
//
// The default stack (operating-system layer over base layer) is built by the
// first request of the process. Every layer in the stack is a heap copy of a
// static descriptor; the copy keeps the descriptor's address as its identity,
// and its empty slots are filled from the nearest layer below that has one.

#include <atomic>
#include <cstdint>

#include "system/file/File.h"

namespace Vestrane {
namespace File {

// Operation codes. They are the numbers callers send; each maps to one slot.
enum : int32_t {
    k_OpSetWorkingDirectory = 8,
    k_OpClose = 12,
    k_OpReserved = 16,
    k_OpGetWorkingDirectory = 20,
    k_OpForEachEntry = 24,
    k_OpExists = 28,
    k_OpFlush = 32,
    k_OpGetFileInfo = 36,
    k_OpGetFreeSpace = 40,
    k_OpGetPosition = 44,
    k_OpGetRootLength = 48,
    k_OpIsAbsolutePath = 52,
    k_OpIsReadOnly = 56,
    k_OpMakeAbsolutePath = 60,
    k_OpCreateDirectory = 64,
    k_OpMove = 68,
    k_OpCopy = 72,
    k_OpOpen = 76,
    k_OpRead = 80,
    k_OpReadFromOffset = 84,
    k_OpRemoveDirectory = 88,
    k_OpSetCacheMode = 92,
    k_OpSetEOF = 96,
    k_OpSetFileInfo = 100,
    k_OpSetPosition = 104,
    k_OpDelete = 108,
    k_OpWrite = 112,
    k_OpWriteFromOffset = 116,
    k_OpShutdown = 120,
};

enum : int { k_OpFirst = 8, k_OpLast = 120, k_OpStep = 4, k_SlotCount = 29 };

struct FileStackLayer;
struct FileStackRequest;

// Every operation: answer the request (true on success) or pass it on.
using FileStackOperation = bool (*)(FileStackLayer* layer, FileStackRequest* request);

// One layer. Slots are in code order: slots[0] is code 8, slots[28] code 120.
struct FileStackLayer {
    const FileStackLayer* identity;  // the static descriptor this layer was copied from
    FileStackLayer* next;            // the layer below; null at the bottom
    FileStackOperation slots[k_SlotCount];
};

// The slot index of an operation code; -1 for a code that names no slot.
constexpr int SlotIndex(int32_t code) {
    if (code < k_OpFirst || code > k_OpLast || (code - k_OpFirst) % k_OpStep != 0)
        return -1;
    return (code - k_OpFirst) / k_OpStep;
}

// The slot of `layer` for `code`; null for a code that names no slot.
inline FileStackOperation* LayerSlot(FileStackLayer* layer, int32_t code) {
    int index = SlotIndex(code);
    return index < 0 ? nullptr : &layer->slots[index];
}

// One request, on the caller's stack. Fields not used by an operation are zero.
struct FileStackRequest {
    int32_t code;                  // operation code
    const char* path;              // UTF-8
    const char* secondPath;        // Move: new name; Copy: destination
    StreamRecord* file;            // in and out
    FileInfo* info;                // in and out
    FileInfo embeddedInfo;         // target of info for queries by path
    uint32_t fieldMask;            // SetFileInfo: InfoField bits
    uint32_t mode;                 // Mode bits
    void* buffer;
    uint32_t count;                // in and out
    int64_t offset;                // in and out
    int32_t whence;                // Whence
    char* text;                    // operations that give text
    uint32_t textSize;
    bool recursive;                // RemoveDirectory: the folder with all it holds
    void* context;                 // ForEachEntry
    ForEachEntryCallback callback; // ForEachEntry
    bool overwrite;                // Copy
    bool sharedAccess;             // CreateDirectory
    bool force;                    // recursive RemoveDirectory: read-only entries go too
};

// The record of an open file made by the operating-system layer. A filter
// layer that makes records of the same shape points `streamingLink` at its own
// data; while it is set, a refresh of the info leaves the size alone.
struct StreamRecord {
    int handle;                    // -1 after a failed reopen
    uint32_t mode;                 // Mode bits as opened
    std::atomic<bool> infoValid;   // info is current
    FileInfo info;                 // info.name is `path`
    void* streamingLink;
    void* shareEntry;              // the operating-system layer's share-table entry
    // Where the file position stands after the last positional transfer, or -1.
    // The position follows positional reads and writes; the system call that
    // moves it is made only when an operation at the current position needs it.
    std::atomic<int64_t> pendingPosition;
    char path[1];                  // UTF-8, inline; the record is allocated with room for it
};

// Layer machinery.

// The default slot of a filter: the next layer's slot for the request's code,
// called with the next layer; false when there is no next layer.
bool ForwardToNext(FileStackLayer* layer, FileStackRequest* request);
// Every slot of the boot layer: builds the default stack, then sends the
// request to the new top.
bool BootstrapStack(FileStackLayer* layer, FileStackRequest* request);
// Fills the empty slots of the top layer from the nearest layer below.
void LinkStack();

// Copies `descriptor` onto the C heap, puts it on top and links it. Builds the
// default stack first when it was not built yet. False after Shutdown.
bool PushLayer(const FileStackLayer* descriptor);
// Removes the top layer when it is a copy of `descriptor`; false otherwise.
bool PopLayer(const FileStackLayer* descriptor);
// The current top (the boot layer before the first request, null after Shutdown).
FileStackLayer* GetTopLayer();
// The topmost layer copied from `descriptor`, or null.
FileStackLayer* FindLayer(const FileStackLayer* descriptor);
// Sends a request to the top layer; false when there is no stack.
bool SendRequest(FileStackRequest* request);
// Sends a request to `layer` at the request's code.
bool CallLayer(FileStackLayer* layer, FileStackRequest* request);

// Static descriptors.
const FileStackLayer* BaseLayerDescriptor();      // every slot false, Shutdown true
const FileStackLayer* OSLayerDescriptor();        // the operating-system layer
const FileStackLayer* TimingFilterDescriptor();   // reads throttled to 56888 bytes per second
const FileStackLayer* ReadOnlyFilterDescriptor(); // writes refused

// The timing filter's clock and sleep, replaceable for tests (null restores
// the real ones), and its process-wide time debt in nanoseconds.
using TimingClock = int64_t (*)();
using TimingSleep = void (*)(uint32_t milliseconds);
void SetTimingFilterHooks(TimingClock clock, TimingSleep sleep);
int64_t GetTimingDebt();
void SetTimingDebt(int64_t nanoseconds);

// The open-stream tracker of the operating-system layer.
bool InitStreamTracker();
bool TrackStream(StreamRecord* record);
bool UntrackStream(StreamRecord* record);
// One "Leaked" line on standard error per record still open; true when none.
bool ReportLeakedStreams();
// Reports, then frees the tracker; the result of the report.
bool DestroyStreamTracker();

} // namespace File
} // namespace Vestrane
