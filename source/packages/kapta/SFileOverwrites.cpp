// Bytes of an archive written over while files may be open on them.

#include "SFileOverwrites.h"

#include <algorithm>

#include "KaptaStacks.h"
#include "SFileSpace.h"
#include "system/lock/Mutex.h"

namespace System_SFile {

uint64_t OverwriteCount(const Archive* archive) {
    return archive->overwrites.count.load(std::memory_order_acquire);
}

uint64_t BeginOverwrite(Archive* archive, uint64_t position, uint64_t length) {
    if (!archive || length == 0)
        return 0;
    Vestrane::Lock::ScopedLock hold(&archive->lock, true);
    Archive::Overwrites& log = archive->overwrites;
    const uint64_t end = length > ~0ull - position ? ~0ull : position + length;
    const uint64_t id = ++log.lastId;
    log.open.push_back({id, ~0ull, position, end});
    // Counted before the count moves: a handle that sees the new count sees
    // the overwrite under way.
    log.underWay.fetch_add(1, std::memory_order_acq_rel);
    log.count.fetch_add(1, std::memory_order_acq_rel);
    return id;
}

void EndOverwrite(Archive* archive, uint64_t id) {
    if (!archive || id == 0)
        return;
    Vestrane::Lock::ScopedLock hold(&archive->lock, true);
    Archive::Overwrites& log = archive->overwrites;
    auto it = std::find_if(log.open.begin(), log.open.end(), [id](const Archive::Overwrites::Range& r) {
        return r.id == id;
    });
    if (it == log.open.end())
        return;
    Archive::Overwrites::Range range = *it;
    log.open.erase(it);
    range.ended = log.count.load(std::memory_order_relaxed) + 1;
    // Listed as ended before the count moves and before it stops counting
    // as under way: a check never misses it.
    log.ended.push_back(range);
    log.count.store(range.ended, std::memory_order_release);
    log.underWay.fetch_sub(1, std::memory_order_acq_rel);
}

bool OverwrittenSince(Archive* archive, uint64_t count, uint64_t begin, uint64_t end) {
    if (!archive)
        return false;
    const Archive::Overwrites& log = archive->overwrites;
    if (log.underWay.load(std::memory_order_acquire) == 0 && log.count.load(std::memory_order_acquire) == count)
        return false;
    Vestrane::Lock::ScopedLock hold(&archive->lock, true);
    auto crosses = [&](const Archive::Overwrites::Range& r) { return r.begin < end && begin < r.end; };
    for (const auto& r : log.open)
        if (crosses(r))
            return true;
    // Ended after the handle opened: under way then, or begun since.
    for (auto it = log.ended.rbegin(); it != log.ended.rend() && it->ended > count; ++it)
        if (crosses(*it))
            return true;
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
