// Bytes of an archive written over while files may be open on them.

#include "SFileOverwrites.h"

#include "KaptaStacks.h"
#include "SFileSpace.h"
#include "system/lock/Mutex.h"

namespace System_SFile {

uint64_t OverwriteCount(const Archive* archive) {
    return archive->overwrites.count.load(std::memory_order_acquire);
}

void NoteWrite(Archive* archive, uint64_t position, uint64_t length) {
    if (!archive || length == 0)
        return;
    Vestrane::Lock::ScopedLock hold(&archive->lock, true);
    Archive::Overwrites& log = archive->overwrites;
    const uint64_t count = log.count.load(std::memory_order_relaxed) + 1;
    const uint64_t end = length > ~0ull - position ? ~0ull : position + length;
    log.ranges.push_back({count, position, end});
    // Published after the range: a handle that sees the new count finds it.
    log.count.store(count, std::memory_order_release);
}

OverwriteNotice::OverwriteNotice(Archive* archive, const BlockEntry& entry)
    : m_archive(entry.offset >= 0 ? archive : nullptr),
      m_begin(entry.offset >= 0 ? static_cast<uint64_t>(entry.offset) : 0),
      m_length(archive ? SizeWithOverhead(archive, entry.storedSize ? entry.storedSize : entry.logicalSize) : 0) {
    NoteWrite(m_archive, m_begin, m_length);
}

OverwriteNotice::~OverwriteNotice() { NoteWrite(m_archive, m_begin, m_length); }

bool OverwrittenSince(Archive* archive, uint64_t count, uint64_t begin, uint64_t end) {
    if (!archive || archive->overwrites.count.load(std::memory_order_acquire) == count)
        return false;
    Vestrane::Lock::ScopedLock hold(&archive->lock, true);
    for (auto it = archive->overwrites.ranges.rbegin(); it != archive->overwrites.ranges.rend(); ++it) {
        if (it->count <= count)
            break;
        if (it->begin < end && begin < it->end)
            return true;
    }
    return false;
}

bool RunWrittenOver(const System_Kapta::FileHandle* handle) {
    if (!handle || !handle->watchesOverwrites || !handle->archivePtr || handle->blockEntry.offset < 0)
        return false;
    const System_SFile::BlockEntry& entry = handle->blockEntry;
    const uint64_t begin = static_cast<uint64_t>(entry.offset);
    const uint64_t stored = SizeWithOverhead(handle->archivePtr, entry.storedSize ? entry.storedSize : entry.logicalSize);
    const uint64_t end = stored > ~0ull - begin ? ~0ull : begin + stored;
    return OverwrittenSince(handle->archivePtr, handle->overwriteCount, begin, end);
}

} // namespace System_SFile
