#pragma once
// Share modes on Linux, for the operating-system layer of the file stack.
//
// Two parts carry them. The share table of this process, keyed by device and
// inode, decides between opens of this process as the access/share matrix
// does. An flock lock per file and process carries the part other processes
// can see: opens that deny write sharing while writing (or that share nothing)
// hold it exclusively, every other open holds it shared.
//
// No open of this layer shares deletion: a file that this process or another
// holds open can be neither deleted nor renamed. A removal claim checks both
// parts and, while it is held, keeps every open of this layer (in any process)
// away from the file, so the check and the removal are one step for them:
// such an open, and another claim, waits for it to end (a claim lasts one
// rename or unlink) and then looks at what the name holds.

#include <sys/stat.h>

#include <cstdint>

namespace Vestrane {
namespace File {
namespace Internal {

struct ShareEntry;

// Registers an open of `mode` on the file behind `fd` (whose fstat is `st`);
// null when the share modes of this process or another refuse it. An open that
// truncates counts as writing, with or without write access.
ShareEntry* AcquireShare(int fd, const struct stat& st, uint32_t mode);
// Gives back what AcquireShare took for the same `mode`; null is ignored.
void ReleaseShare(ShareEntry* entry, uint32_t mode);
// True when this process holds the file's lock exclusively.
bool HoldsExclusiveLock(const ShareEntry* entry);
// True when the one open behind `entry` is the only one of this layer on the
// file, in this process and every other (it holds the lock exclusively).
bool HeldByOneOpen(const ShareEntry* entry);

// True when a removal claim other than one on `fd` itself, or a mark of
// another thread or process (MarkAsClaimed), holds the file behind `fd` at
// the moment; this thread's own mark does not count, nor does it hide
// another's.
bool ClaimedByAnother(int fd);

// How an open or a claim whose lock was refused looks at the file again. A
// refusal under another claim's mark is that claim's (it lasts one rename or
// unlink): it is waited out, 5 s in all at most, the pause between looks
// doubling from `firstPauseUs` up to `longestPauseUs`. One seen without the
// mark may be a claim that ended between the refusal and the look, so it
// counts as a holder's only when seen three times in a row.
class ClaimWait {
public:
    ClaimWait(int firstPauseUs, int longestPauseUs) : m_pauseUs(firstPauseUs), m_longestPauseUs(longestPauseUs) {}

    // After a refusal (`claimed`: another claim's mark was seen): true when
    // the file is to be looked at again, once the pause is over.
    bool LookAgain(bool claimed);

private:
    int m_pauseUs;
    const int m_longestPauseUs;
    int m_waitedUs = 0;
    int m_unmarked = 0;  // refusals in a row seen without the mark
};

// Marks the file `path` names (no link followed) as a claim does, without
// its lock, so that opens of other threads and processes wait a moment
// instead of being refused: for a brief open of this thread about to find
// out whether the file may be replaced. The descriptor to give back to
// Unmark when done, or -1.
int MarkAsClaimed(const char* path);
void Unmark(int markFd);
// True while this thread marks a file other than the one whose fstat is
// `st`: one put in place of the marked file since. An open of this thread
// leaves such a file alone, since holding it, unmarked, would refuse the
// opens of others outright.
bool MarksAnotherFile(const struct stat& st);

// A file held against opens while it is deleted or renamed; released (the
// lock dropped) when destroyed. Another claim on the same file, in this
// process or another, is waited for (a few seconds at most): only an open
// makes a file in use.
class RemovalClaim {
public:
    RemovalClaim() = default;
    ~RemovalClaim() { Release(); }
    RemovalClaim(const RemovalClaim&) = delete;
    RemovalClaim& operator=(const RemovalClaim&) = delete;
    void Release();

    enum Result {
        claimed,    // nobody holds it (or it is no regular file): go ahead
        inUse,      // open in this process or locked by another
        missing,    // nothing of that name (errno tells why)
    };
    // Claims the entry `name` of the directory `directoryFd` (AT_FDCWD for a
    // path), never following a link: a link, a folder or a pipe is claimed
    // without a lock, since no open of this layer holds one.
    Result Claim(int directoryFd, const char* name);

private:
    int m_fd = -1;
};

} // namespace Internal
} // namespace File
} // namespace Vestrane
