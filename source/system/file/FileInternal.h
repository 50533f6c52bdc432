#pragma once
// Helpers shared by the file module's own sources; not part of its API.

#include <cstdint>

#include "system/file/FileStack.h"

namespace Vestrane {
namespace File {
namespace Internal {

// The longest path text the layer works with, terminator included.
constexpr int k_PathBufferSize = 1024;

// Sets the calling thread's last error code.
void SetError(uint32_t code);
// Sets the last error code and pushes an error-stack entry (category 1) whose
// text is `format` filled in like printf.
void PushError(uint32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Copies `path` into `out` (k_PathBufferSize bytes) turning every '\\' into
// '/' or every '/' into '\\'. False, with nothing usable in `out`, when the
// path is null or does not fit: a cut path would name another file.
bool CopyToOSPath(const char* path, char* out);
bool CopyToBackslashPath(const char* path, char* out);

// Copy as the operating-system layer carries it out, over the front end.
bool CopyOverStack(FileStackRequest* request);
// The steps of a copy. OpenCopySource opens `path` for copying through the
// top of the stack (Error::copySourceNotOpened when it cannot). CopyStream
// copies the open stream `in` into `destination` opened with `outMode`
// (Error::openFailed when it cannot be opened) and deletes the destination
// when the copy fails; `in` stays open.
bool OpenCopySource(const char* path, StreamRecord** in);
bool CopyStream(StreamRecord* in, const char* destination, uint32_t outMode);

} // namespace Internal
} // namespace File
} // namespace Vestrane
