// The log's operating-system seam on Linux: identities from stat, watches from
// inotify on the open file itself (through its /proc/self/fd link, so the
// watch follows the file, not its name).

#include "system/log/LogPlatform.h"

#include "system/lock/Atomic.h"
#include "system/thread/Thread.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace Vestrane {
namespace Log {
namespace Platform {
namespace {

// One notification descriptor for the process, made by the first watch and
// kept until the process ends (-1: not made yet, or the system refused).
std::atomic<int> s_notify{-1};
Atomic::OneTimeInit s_notifyOnce;

int Notify() {
    Atomic::RunOnce(&s_notifyOnce, [] {
        const int made = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        s_notify.store(made < 0 ? -1 : made, std::memory_order_release);
    });
    return s_notify.load(std::memory_order_acquire);
}

} // namespace

bool IdentityOfOpenFile(FILE* file, FileIdentity* identity) {
    struct stat info;
    if (fstat(fileno(file), &info) != 0)
        return false;
    identity->device = static_cast<uint64_t>(info.st_dev);
    identity->inode = static_cast<uint64_t>(info.st_ino);
    return true;
}

bool PathIsFile(const char* path, const FileIdentity& identity) {
    // A file unlinked from its path, renamed away or replaced is no longer
    // what the path names.
    struct stat info;
    return stat(path, &info) == 0 && static_cast<uint64_t>(info.st_dev) == identity.device &&
           static_cast<uint64_t>(info.st_ino) == identity.inode;
}

int WatchOpenFile(FILE* file) {
    int notify = Notify();
    if (notify < 0)
        return -1;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fileno(file));
    // A link count that changes (unlinked, or replaced by a rename onto its
    // name) and a move of the file itself.
    int watch = inotify_add_watch(notify, link, IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF);
    return watch < 0 ? -1 : watch;
}

void Unwatch(int watch) {
    int notify = s_notify.load(std::memory_order_acquire);
    if (watch >= 0 && notify >= 0)
        inotify_rm_watch(notify, watch);
}

bool WatchEventsPending() {
    int notify = s_notify.load(std::memory_order_acquire);
    if (notify < 0)
        return false;
    int waiting = 0;
    return ioctl(notify, FIONREAD, &waiting) == 0 && waiting > 0;
}

bool WaitForWatchEvents(uint32_t ms) {
    int notify = s_notify.load(std::memory_order_acquire);
    if (notify < 0) {
        Thread::Sleep(ms);
        return false;
    }
    pollfd watched = {notify, POLLIN, 0};
    int ready = poll(&watched, 1, static_cast<int>(ms));
    return ready > 0 && (watched.revents & POLLIN) != 0;
}

bool TakeWatchEvents() {
    int notify = s_notify.load(std::memory_order_acquire);
    if (notify < 0)
        return false;
    bool any = false;
    alignas(struct inotify_event) char events[4096];
    while (read(notify, events, sizeof events) > 0)
        any = true;
    return any;
}

bool WriteWhole(FILE* file, const char* data, size_t length) {
    int fd = fileno(file);
    while (length > 0) {
        ssize_t written = write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace Platform
} // namespace Log
} // namespace Vestrane
