#pragma once
// The streaming layer of the file stack.
//
// Pushed on the file stack (File::PushLayer(StreamingLayerDescriptor())), it
// makes the archives the registry knows as streamed look like ordinary files:
// an open gives one shared record per canonical path whose reads come from the
// archive's storage unit; existence, size and listings answer from the registry
// before a byte is local. Every other path and operation passes to the layer
// below. The part file is the archive's own path, opened on the layer below.

#include <cstdint>

#include "packages/streaming/Storage.h"
#include "system/file/FileStack.h"
#include "system/lock/Mutex.h"
#include "system/memory/CoreString.h"

namespace Vestrane {

namespace FileStack_Streaming {

// What a streamed file's record points at.
struct StreamingLink {
    Storage::StorageUnit* unit;  // one reference, held by the record
    CoreString canonicalPath;
    int32_t streamRefCount;      // opens
    int32_t pendingOpens;        // opens between finding the record and finishing (under the map's mutex)
    Lock::Mutex mutex;           // guards the open count and the unit
};

// StreamingEnabled is set and the path's canonical form has a storage unit.
bool IsStreamed(const char* path);

} // namespace FileStack_Streaming

namespace Streaming {

const File::FileStackLayer* StreamingLayerDescriptor();

// The object that fills the registry; released by the layer's shutdown.
class ManifestSource {
public:
    virtual ~ManifestSource();
    virtual void Release() = 0;
};

// Process-wide switches, set by the program that uses streaming.
void SetStreamingEnabled(bool enabled);  // default on
bool StreamingEnabled();
void SetWritesAllowed(bool allowed);     // default off: positional writes to streamed files fail
bool WritesAllowed();
void SetFlushOnClose(bool flush);        // default on: a streamed file's close flushes it first
void SetManifestSource(ManifestSource* source);

// Marks a byte range of a streamed file for download again. False for a file
// that is not streamed or has no part file.
bool MarkRangeRemote(File::StreamRecord* file, int64_t offset, int64_t length);
// Whether the storage of a file cannot be written: true unless it is a
// streamed file whose part file holds its lock.
bool IsStorageReadOnly(File::StreamRecord* file);

// The streaming side of the layer's shutdown: the manifest source, the
// storage, the registry, then the records (none may be open).
void ShutdownStreaming();

} // namespace Streaming
} // namespace Vestrane
