// Process facts from the kernel: /proc for the executable and the process
// list, the host name for the computer's name.

#include "system/process/ProcessInfo.h"

#include "system/string/Path.h"
#include "system/string/String.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

namespace Vestrane {
namespace Process {

namespace {

const int k_LinkBufferSize = PATH_MAX + 1;

// The path of a process's executable from its /proc "exe" link, as a
// terminated text; false when unreadable. When the file was removed or
// replaced while the program runs (as an update does), the kernel adds
// " (deleted)" to the path; the suffix is dropped unless a file of that very
// name exists, so the program keeps its own name and path.
bool ReadExecutableLink(const char* link, char* target, int targetSize) {
    ssize_t length = readlink(link, target, static_cast<size_t>(targetSize - 1));
    if (length <= 0)
        return false;
    target[length] = '\0';
    static const char k_Deleted[] = " (deleted)";
    const ssize_t suffix = sizeof(k_Deleted) - 1;
    struct stat info;
    if (length > suffix && strcmp(target + length - suffix, k_Deleted) == 0 &&
        lstat(target, &info) != 0)
        target[length - suffix] = '\0';
    return true;
}

// Reads up to size - 1 bytes of a small /proc file, terminated; false when unreadable.
bool ReadSmallFile(const char* path, char* text, int size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t total = 0;
    while (total < size - 1) {
        ssize_t got = read(fd, text + total, static_cast<size_t>(size - 1 - total));
        if (got < 0) {
            close(fd);
            return false;
        }
        if (got == 0)
            break;
        total += got;
    }
    close(fd);
    text[total] = '\0';
    return total > 0;
}

bool ParseProcessId(const char* name, uint32_t* processId) {
    if (name[0] == '\0')
        return false;
    unsigned long value = 0;
    for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + static_cast<unsigned long>(*p - '0');
        if (value > 0xFFFFFFFFul)
            return false;
    }
    *processId = static_cast<uint32_t>(value);
    return true;
}

// The state letter of /proc/<pid>/stat: after the ')' that closes the
// command name (which may itself hold ')' and spaces).
bool IsLiveProcess(uint32_t processId) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/%u/stat", processId);
    char stat[512];
    if (!ReadSmallFile(path, stat, sizeof(stat)))
        return false;
    const char* close = strrchr(stat, ')');
    if (!close || close[1] != ' ')
        return false;
    char state = close[2];
    return state != 'Z' && state != 'X' && state != 'x';
}

bool ProcessName(uint32_t processId, char* name, int nameSize) {
    char path[64];
    char target[k_LinkBufferSize];
    snprintf(path, sizeof(path), "/proc/%u/exe", processId);
    if (ReadExecutableLink(path, target, sizeof(target))) {
        String::Copy(name, Path::FileName(target), nameSize);
        return true;
    }
    // Not ours to read: the program name the process was started with (its
    // first argument), which anyone may read.
    snprintf(path, sizeof(path), "/proc/%u/cmdline", processId);
    if (ReadSmallFile(path, target, sizeof(target)) && target[0] != '\0') {
        String::Copy(name, Path::FileName(target), nameSize);
        return true;
    }
    // A kernel thread, or no arguments: the kernel's short name (at most 15 characters).
    snprintf(path, sizeof(path), "/proc/%u/comm", processId);
    char comm[64];
    if (!ReadSmallFile(path, comm, sizeof(comm)))
        return false;
    size_t length = strlen(comm);
    if (length > 0 && comm[length - 1] == '\n')
        comm[length - 1] = '\0';
    String::Copy(name, comm, nameSize);
    return true;
}

} // namespace

struct ProcessSnapshot {
    DIR* directory;
};

struct ModuleSnapshot {
    char path[k_LinkBufferSize];
    bool identified;  // the running file's device and inode are known
    dev_t device;
    ino_t inode;
};

bool GetExecutablePath(char* buffer, int size) {
    if (!buffer || size < 1)
        return false;
    char target[k_LinkBufferSize];
    if (!ReadExecutableLink("/proc/self/exe", target, sizeof(target))) {
        buffer[0] = '\0';
        return false;
    }
    String::Copy(buffer, target, size);
    return true;
}

char* GetComputerName(char* buffer, int size) {
    if (!buffer || size < 1)
        return buffer;
    char name[1024];
    if (gethostname(name, sizeof(name)) != 0 || name[0] == '\0') {
        String::Copy(buffer, "<unknown>", size);
        return buffer;
    }
    name[sizeof(name) - 1] = '\0';
    String::Copy(buffer, name, size);
    return buffer;
}

ProcessSnapshot* OpenProcessSnapshot() {
    DIR* directory = opendir("/proc");
    if (!directory)
        return nullptr;
    ProcessSnapshot* snapshot = new (std::nothrow) ProcessSnapshot;
    if (!snapshot) {
        closedir(directory);
        return nullptr;
    }
    snapshot->directory = directory;
    return snapshot;
}

void CloseProcessSnapshot(ProcessSnapshot* snapshot) {
    if (!snapshot)
        return;
    closedir(snapshot->directory);
    delete snapshot;
}

bool NextProcess(ProcessSnapshot* snapshot, uint32_t* processId, char* name, int nameSize) {
    if (!snapshot)
        return false;
    while (dirent* entry = readdir(snapshot->directory)) {
        uint32_t id = 0;
        if (!ParseProcessId(entry->d_name, &id))
            continue;
        if (!IsLiveProcess(id))
            continue;  // ended meanwhile, or a zombie
        char found[k_LinkBufferSize];
        if (!ProcessName(id, found, sizeof(found)))
            continue;
        if (processId)
            *processId = id;
        String::Copy(name, found, nameSize);
        return true;
    }
    return false;
}

bool FirstProcess(ProcessSnapshot* snapshot, uint32_t* processId, char* name, int nameSize) {
    if (!snapshot)
        return false;
    rewinddir(snapshot->directory);
    return NextProcess(snapshot, processId, name, nameSize);
}

bool NextProcessNamed(ProcessSnapshot* snapshot, const char* name, uint32_t* processId) {
    if (!snapshot || !name)
        return false;
    while (dirent* entry = readdir(snapshot->directory)) {
        uint32_t id = 0;
        if (!ParseProcessId(entry->d_name, &id))
            continue;
        char found[k_LinkBufferSize];
        if (!ProcessName(id, found, sizeof(found)) || !String::EqualNoCase(found, name))
            continue;
        if (!IsLiveProcess(id))
            continue;  // ended meanwhile, or a zombie
        if (processId)
            *processId = id;
        return true;
    }
    return false;
}

bool FirstProcessNamed(ProcessSnapshot* snapshot, const char* name, uint32_t* processId) {
    if (!snapshot)
        return false;
    rewinddir(snapshot->directory);
    return NextProcessNamed(snapshot, name, processId);
}

bool GetProcessName(uint32_t processId, char* name, int nameSize) {
    if (!name || nameSize < 1)
        return false;
    char found[k_LinkBufferSize];
    if (!IsLiveProcess(processId) || !ProcessName(processId, found, sizeof(found)))
        return false;
    String::Copy(name, found, nameSize);
    return true;
}

ModuleSnapshot* OpenModuleSnapshot(uint32_t processId) {
    char link[64];
    snprintf(link, sizeof(link), "/proc/%u/exe", processId);
    ModuleSnapshot* snapshot = new (std::nothrow) ModuleSnapshot;
    if (!snapshot)
        return nullptr;
    if (!ReadExecutableLink(link, snapshot->path, sizeof(snapshot->path))) {
        delete snapshot;
        return nullptr;
    }
    // The link itself leads to the file that runs, even one removed or
    // replaced since it was started.
    struct stat info;
    snapshot->identified = stat(link, &info) == 0;
    snapshot->device = snapshot->identified ? info.st_dev : 0;
    snapshot->inode = snapshot->identified ? info.st_ino : 0;
    return snapshot;
}

void CloseModuleSnapshot(ModuleSnapshot* snapshot) {
    delete snapshot;
}

bool FirstModule(ModuleSnapshot* snapshot, char* path, int pathSize) {
    if (!snapshot)
        return false;
    String::Copy(path, snapshot->path, pathSize);
    return true;
}

bool NextModule(ModuleSnapshot*, char*, int) {
    return false;
}

int CompareModuleFile(ModuleSnapshot* snapshot, const char* path) {
    struct stat info;
    if (!snapshot || !snapshot->identified || !path || stat(path, &info) != 0)
        return -1;
    return info.st_dev == snapshot->device && info.st_ino == snapshot->inode ? 1 : 0;
}

} // namespace Process
} // namespace Vestrane
