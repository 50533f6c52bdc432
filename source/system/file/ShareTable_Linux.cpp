// The share table of this process and the flock locks that carry share modes
// to other processes.
#include "system/file/ShareTable_Linux.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "system/file/File.h"

namespace Vestrane {
namespace File {
namespace Internal {

struct ShareEntry {
    dev_t device;
    ino_t inode;
    int opens;
    int readers;
    int writers;
    int denyRead;    // opens that do not share reading
    int denyWrite;   // opens that do not share writing
    int exclusive;   // opens that need the exclusive process lock
    int lockFd;      // a duplicate of the first open's descriptor; holds the lock
    int lockLevel;   // 0 (no lock support), LOCK_SH or LOCK_EX
};

namespace {

using ShareKey = std::pair<dev_t, ino_t>;

std::mutex g_ShareLock;
std::map<ShareKey, ShareEntry*>* g_Shares;  // made on first use, kept for the process

// The mode as the share check sees it: emptying a file is writing to it.
uint32_t ShareMode(uint32_t mode) {
    bool truncates = (mode & Mode::createNew) == 0 && (mode & (Mode::truncate | Mode::create)) != 0;
    return truncates ? mode | Mode::write : mode;
}

bool NeedsExclusiveLock(uint32_t mode) {
    return (mode & Mode::shareWrite) == 0 && ((mode & Mode::write) != 0 || (mode & Mode::shareRead) == 0);
}

void CountOpen(ShareEntry* entry, uint32_t mode, int delta) {
    entry->opens += delta;
    if (mode & Mode::read)
        entry->readers += delta;
    if (mode & Mode::write)
        entry->writers += delta;
    if (!(mode & Mode::shareRead))
        entry->denyRead += delta;
    if (!(mode & Mode::shareWrite))
        entry->denyWrite += delta;
    if (NeedsExclusiveLock(mode))
        entry->exclusive += delta;
}

// Tries a non-blocking flock; true when taken or when the filesystem cannot lock.
bool TryLock(int fd, int level, bool* unsupported) {
    for (;;) {
        if (flock(fd, level | LOCK_NB) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            return false;
        *unsupported = true;
        return true;
    }
}

// A removal claim marks the file while it is held: an open-file-description
// read lock on one byte no open of this layer ever locks, taken before the
// claim's flock and given up after it. A flock refused while that mark is
// held by someone else is another claim's (brief: across one rename or
// unlink), not a holder's. Locks of this kind are independent of flock
// locks on local filesystems.
const off_t k_ClaimMark = INT64_MAX - 1;

bool MarkClaimed(int fd) {
    struct flock mark = {};
    mark.l_type = F_RDLCK;
    mark.l_whence = SEEK_SET;
    mark.l_start = k_ClaimMark;
    mark.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &mark) == 0;
}

// Longest wait for other claims on one file.
const int k_ClaimWaitMs = 5000;

bool IsOpenHere(dev_t device, ino_t inode) {
    std::lock_guard<std::mutex> lock(g_ShareLock);
    return g_Shares != nullptr && g_Shares->count(ShareKey(device, inode)) != 0;
}

} // namespace

ShareEntry* AcquireShare(int fd, const struct stat& st, uint32_t openMode) {
    const uint32_t mode = ShareMode(openMode);
    std::lock_guard<std::mutex> lock(g_ShareLock);
    if (g_Shares == nullptr)
        g_Shares = new std::map<ShareKey, ShareEntry*>();
    ShareKey key(st.st_dev, st.st_ino);
    int wanted = NeedsExclusiveLock(mode) ? LOCK_EX : LOCK_SH;
    auto found = g_Shares->find(key);
    if (found == g_Shares->end()) {
        int lockFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (lockFd < 0)
            return nullptr;
        bool unsupported = false;
        if (!TryLock(lockFd, wanted, &unsupported)) {
            close(lockFd);
            return nullptr;
        }
        ShareEntry* entry = new ShareEntry{};
        entry->device = st.st_dev;
        entry->inode = st.st_ino;
        entry->lockFd = lockFd;
        entry->lockLevel = unsupported ? 0 : wanted;
        CountOpen(entry, mode, 1);
        g_Shares->emplace(key, entry);
        return entry;
    }
    ShareEntry* entry = found->second;
    if (((mode & Mode::read) && entry->denyRead > 0) || ((mode & Mode::write) && entry->denyWrite > 0) ||
        (!(mode & Mode::shareRead) && entry->readers > 0) || (!(mode & Mode::shareWrite) && entry->writers > 0))
        return nullptr;
    if (wanted == LOCK_EX && entry->lockLevel == LOCK_SH) {
        bool unsupported = false;
        if (!TryLock(entry->lockFd, LOCK_EX, &unsupported)) {
            // A conversion may drop the old lock first: take the shared one back.
            bool ignored = false;
            if (!TryLock(entry->lockFd, LOCK_SH, &ignored))
                entry->lockLevel = 0;
            return nullptr;
        }
        entry->lockLevel = unsupported ? 0 : LOCK_EX;
    }
    CountOpen(entry, mode, 1);
    return entry;
}

void ReleaseShare(ShareEntry* entry, uint32_t openMode) {
    if (entry == nullptr)
        return;
    const uint32_t mode = ShareMode(openMode);
    std::lock_guard<std::mutex> lock(g_ShareLock);
    CountOpen(entry, mode, -1);
    if (entry->opens <= 0) {
        g_Shares->erase(ShareKey(entry->device, entry->inode));
        close(entry->lockFd);
        delete entry;
        return;
    }
    if (entry->exclusive == 0 && entry->lockLevel == LOCK_EX) {
        bool unsupported = false;
        entry->lockLevel = TryLock(entry->lockFd, LOCK_SH, &unsupported) && !unsupported ? LOCK_SH : 0;
    }
}

bool HoldsExclusiveLock(const ShareEntry* entry) {
    std::lock_guard<std::mutex> lock(g_ShareLock);
    return entry != nullptr && entry->lockLevel == LOCK_EX;
}

namespace {

// The file this thread has marked (MarkAsClaimed): its own opens do not
// wait for that mark, only for those of others.
struct OwnMark {
    dev_t device = 0;
    ino_t inode = 0;
    int fd = -1;  // -1: none marked
};
thread_local OwnMark t_ownMark;

bool IsOwnMark(const struct stat& st) {
    return t_ownMark.fd >= 0 && st.st_dev == t_ownMark.device && st.st_ino == t_ownMark.inode;
}

} // namespace

int MarkAsClaimed(const char* path) {
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !MarkClaimed(fd))) {
        close(fd);
        fd = -1;
    }
    if (fd >= 0) {
        t_ownMark.device = st.st_dev;
        t_ownMark.inode = st.st_ino;
        t_ownMark.fd = fd;
    }
    return fd;
}

void Unmark(int markFd) {
    if (markFd < 0)
        return;
    t_ownMark.fd = -1;
    close(markFd);
}

bool MarksAnotherFile(const struct stat& st) {
    return t_ownMark.fd >= 0 && !IsOwnMark(st);
}

bool HeldByOneOpen(const ShareEntry* entry) {
    std::lock_guard<std::mutex> lock(g_ShareLock);
    return entry != nullptr && entry->opens == 1 && entry->lockLevel == LOCK_EX;
}

bool ClaimedByAnother(int fd) {
    // A lock never conflicts with its own open file description: on the file
    // this thread marks, the look goes through the mark, so that it sees the
    // marks of others and not its own.
    struct stat st;
    if (t_ownMark.fd >= 0 && fstat(fd, &st) == 0 && IsOwnMark(st))
        fd = t_ownMark.fd;
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = k_ClaimMark;
    probe.l_len = 1;
    return fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

bool ClaimWait::LookAgain(bool claimed) {
    if (!claimed)
        return ++m_unmarked < 3;
    if (m_waitedUs / 1000 >= k_ClaimWaitMs)
        return false;
    m_unmarked = 0;
    usleep(static_cast<useconds_t>(m_pauseUs));
    m_waitedUs += m_pauseUs;
    m_pauseUs = m_pauseUs * 2 < m_longestPauseUs ? m_pauseUs * 2 : m_longestPauseUs;
    return true;
}

void RemovalClaim::Release() {
    if (m_fd >= 0) {
        flock(m_fd, LOCK_UN);  // the flock first, so the mark outlasts it
        close(m_fd);
    }
    m_fd = -1;
}

RemovalClaim::Result RemovalClaim::Claim(int directoryFd, const char* name) {
    Release();
    ClaimWait wait(100, 10000);  // 0.1 ms, doubling up to 10 ms
    // Whether the name still names the file behind `fd` (whose fstat is `st`).
    auto namesIt = [&](const struct stat& st) {
        struct stat named;
        return fstatat(directoryFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev &&
               named.st_ino == st.st_ino;
    };
    // A file swapped for another before it is held is looked at again, as is
    // one another claim holds for a moment.
    for (int attempt = 0; attempt < 4;) {
        struct stat before;
        if (fstatat(directoryFd, name, &before, AT_SYMLINK_NOFOLLOW) != 0)
            return missing;
        if (!S_ISREG(before.st_mode))
            return claimed;
        int fd = openat(directoryFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT)
                return missing;
            // Not ours to read: no open of this process holds it, and another
            // process's lock cannot be tested.
            return IsOpenHere(before.st_dev, before.st_ino) ? inUse : claimed;
        }
        // From here the descriptor keeps the file (and its inode number,
        // which the share table goes by) from being freed and reused.
        struct stat now;
        if (fstat(fd, &now) != 0 || now.st_dev != before.st_dev || now.st_ino != before.st_ino) {
            close(fd);
            ++attempt;
            continue;
        }
        MarkClaimed(fd);
        // Exclusive: refused while any open of this layer, in this process or
        // another, holds the file (every open holds its lock at least shared),
        // and while another claim does, which is waited for.
        bool held = IsOpenHere(now.st_dev, now.st_ino);
        bool unsupported = false;
        if (!held && !TryLock(fd, LOCK_EX, &unsupported)) {
            // The mark outlasts a claim's flock: a refusal seen without it
            // may still be a claim that ended in between (ClaimWait).
            const bool anotherClaim = ClaimedByAnother(fd);
            close(fd);
            if (!wait.LookAgain(anotherClaim))
                return inUse;
            continue;
        }
        // An open of this process that came between the look and the lock.
        held = held || IsOpenHere(now.st_dev, now.st_ino);
        // Held, or claimed, only while the name still names it.
        if (!namesIt(now)) {
            close(fd);
            ++attempt;
            continue;
        }
        if (held) {
            close(fd);
            return inUse;
        }
        m_fd = fd;
        return claimed;
    }
    return inUse;
}

} // namespace Internal
} // namespace File
} // namespace Vestrane
