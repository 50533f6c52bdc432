#pragma once
// Process facts as UTF-8 text: the executable's path and folder, the
// computer's name, and readers over the running processes and their modules.

#include <cstdint>

namespace Vestrane {
namespace Process {

// The executable's full path, cut to fit like a bounded copy. False (with an
// empty text when a buffer is given) for a null buffer, size < 1, or when the
// system cannot tell the path.
bool GetExecutablePath(char* buffer, int size);

// The executable's folder with its trailing separator. False as above, and
// (with an empty text) when the folder does not fit in the buffer.
bool GetExecutableDirectory(char* buffer, int size);

// The computer's name, or "<unknown>" when it cannot be had. Returns buffer.
char* GetComputerName(char* buffer, int size);

// A walk over the running processes. Zombies are skipped.
struct ProcessSnapshot;
// Null when the process list cannot be read.
ProcessSnapshot* OpenProcessSnapshot();
void CloseProcessSnapshot(ProcessSnapshot* snapshot);

// The first and the following processes of a snapshot: the process ID and the
// executable's file name (the base name of its executable, or the kernel's
// short command name when the executable cannot be read). False when the
// snapshot is null or has no further process.
bool FirstProcess(ProcessSnapshot* snapshot, uint32_t* processId, char* name, int nameSize);
bool NextProcess(ProcessSnapshot* snapshot, uint32_t* processId, char* name, int nameSize);
// The same walk over only the processes named `name` (compared in any ASCII
// letter case): a process's name is read first, and only a process of that
// name is looked at further, so a walk for one program reads little of the
// others.
bool FirstProcessNamed(ProcessSnapshot* snapshot, const char* name, uint32_t* processId);
bool NextProcessNamed(ProcessSnapshot* snapshot, const char* name, uint32_t* processId);

// The name a snapshot gives process `processId`, read for that process
// alone; false when it is not a running process (or a zombie).
bool GetProcessName(uint32_t processId, char* name, int nameSize);

// The modules of one process. Here a process's one module is its executable
// (which has no extension on this platform): FirstModule gives the
// executable's full path and NextModule gives false.
struct ModuleSnapshot;
// Null when the process's executable cannot be read (ended, or not ours).
ModuleSnapshot* OpenModuleSnapshot(uint32_t processId);
void CloseModuleSnapshot(ModuleSnapshot* snapshot);

bool FirstModule(ModuleSnapshot* snapshot, char* path, int pathSize);
bool NextModule(ModuleSnapshot* snapshot, char* path, int pathSize);

// Whether the module FirstModule or NextModule last gave is the file `path`
// names, however the path is written (through a linked folder, with "..",
// relative): 1 the same file (device and inode), 0 another file, -1 when
// `path` names no file or the module's file cannot be looked at.
int CompareModuleFile(ModuleSnapshot* snapshot, const char* path);

} // namespace Process
} // namespace Vestrane
