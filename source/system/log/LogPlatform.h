#pragma once
// The log's operating-system seam: writing a line in one call, and noticing
// that an open log file has been deleted or rotated away from its path.
//
// Checking the path on every line costs more than writing the line, so the
// system is asked to watch each open log file: a watched file can only have
// left its path when a watch event came in, and only then is the path looked
// at. The log thread waits for the events; a file that cannot be watched is
// checked on every write.

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace Vestrane {
namespace Log {
namespace Platform {

// Names one file of the file system (device and inode).
struct FileIdentity {
    uint64_t device;
    uint64_t inode;
};

// The identity of the open `file`; false when the system cannot tell.
bool IdentityOfOpenFile(FILE* file, FileIdentity* identity);

// Whether `path` still names the file of `identity` (false when nothing is
// at the path, or another file is).
bool PathIsFile(const char* path, const FileIdentity& identity);

// Starts watching the open `file` for losing a link or being moved; returns
// the watch, or -1 when it cannot be watched.
int WatchOpenFile(FILE* file);
// Stops a watch from WatchOpenFile (-1 does nothing).
void Unwatch(int watch);
// Whether watch events wait to be taken (one system call; any thread, no
// lock needed).
bool WatchEventsPending();
// Waits up to `ms` milliseconds for watch events (sleeps that long while no
// file has been watched yet); true when events wait to be taken.
bool WaitForWatchEvents(uint32_t ms);
// Takes every waiting watch event; true when there was at least one.
bool TakeWatchEvents();

// Writes `length` bytes at the end of the open `file` in one call (the
// stream's own buffer must be empty); true when all were written.
bool WriteWhole(FILE* file, const char* data, size_t length);

} // namespace Platform
} // namespace Log
} // namespace Vestrane
