// Space accounting of an archive being written.

#include "SFileSpace.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "SFileArchives.h"
#include "SFileListfile.h"
#include "system/lock/Mutex.h"

namespace System_SFile {

namespace {

using Vestrane::Lock::ScopedLock;

// What every table costs per item when write-back writes it: a listfile
// line, a block entry with its attributes and high offset, a hash slot.
constexpr uint64_t k_BytesPerKnownName = 262;
constexpr uint64_t k_BytesPerBlockEntry = 58;
constexpr uint64_t k_BytesPerHashEntry = 16;
constexpr uint64_t k_HeadRoom = 65536;

uint64_t Subtract(uint64_t from, uint64_t amount) { return amount > from ? 0 : from - amount; }

} // namespace

uint64_t SizeWithOverhead(const Archive* archive, uint64_t size) {
    return SizeWithMD5Blocks(GetMD5BlockSize(archive), size);
}

uint64_t FreeSpace(const Archive* archive, uint64_t knownNames) {
    if (archive->newBlockTable)
        return ~0ull;
    const uint64_t limit = FormatReach(archive);
    const uint64_t cursor = archive->writeCursor == ~0ull ? 0 : archive->writeCursor;
    uint64_t room = limit;
    room = Subtract(room, k_BytesPerKnownName * knownNames);
    room = Subtract(room, k_BytesPerBlockEntry * archive->blockTable.size());
    room = Subtract(room, k_BytesPerHashEntry * archive->hashTable.size());
    room = Subtract(room, archive->reservedBytes);
    room = Subtract(room, cursor);
    return Subtract(room, k_HeadRoom);
}

bool ReserveSpace(Archive* archive, uint64_t size) { return RaisePromise(archive, 0, size); }

bool RaisePromise(Archive* archive, uint64_t promised, uint64_t size) {
    if (size <= promised)
        return true;
    const uint64_t more = SizeWithOverhead(archive, size) - SizeWithOverhead(archive, promised);
    ScopedLock hold(&archive->lock, true);
    if (more > FreeSpace(archive, KnownNameCount(archive)))
        return false;
    archive->reservedBytes += more;
    return true;
}

void ReturnReservedSpace(Archive* archive, uint64_t size, bool includesOverhead) {
    const uint64_t amount = includesOverhead ? size : SizeWithOverhead(archive, size);
    ScopedLock hold(&archive->lock, true);
    archive->reservedBytes = Subtract(archive->reservedBytes, amount);
}

namespace {

using Space = Archive::SpaceMap;

// The cursor, set to the floor when unset or below it. Lock held.
uint64_t& Cursor(Archive* archive) {
    if (archive->writeCursor == ~0ull || archive->writeCursor < archive->writeCursorFloor)
        archive->writeCursor = archive->writeCursorFloor;
    return archive->writeCursor;
}

void EraseFree(Space& space, Space::Runs::iterator it) {
    space.bySize.erase({it->second, it->first});
    space.free.erase(it);
}

void PutFree(Space& space, uint64_t offset, uint64_t length) {
    space.free.emplace(offset, length);
    space.bySize.insert({length, offset});
}

// [offset, end) joins the free runs, merged with the runs it touches; what
// reaches the cursor moves the cursor back instead. Lock held.
void AddFree(Archive* archive, uint64_t offset, uint64_t end) {
    Space& space = archive->space;
    uint64_t& cursor = Cursor(archive);
    if (offset < archive->writeCursorFloor)
        offset = archive->writeCursorFloor;
    if (end > cursor)
        end = cursor;
    if (offset >= end)
        return;
    auto it = space.free.upper_bound(offset);
    if (it != space.free.begin()) {
        auto before = std::prev(it);
        if (before->first + before->second >= offset) {
            offset = before->first;
            if (before->first + before->second > end)
                end = before->first + before->second;
            EraseFree(space, before);
        }
    }
    while (it != space.free.end() && it->first <= end) {
        if (it->first + it->second > end)
            end = it->first + it->second;
        auto next = std::next(it);
        EraseFree(space, it);
        it = next;
    }
    if (end == cursor)
        cursor = offset;
    else
        PutFree(space, offset, end - offset);
}

// [offset, end) less the runs the tables on disk use. Lock held.
void AddFreeUnkept(Archive* archive, uint64_t offset, uint64_t end) {
    const Space::Runs& kept = archive->space.kept;
    auto it = kept.upper_bound(offset);
    if (it != kept.begin())
        --it;
    for (; it != kept.end() && it->first < end && offset < end; ++it) {
        const uint64_t keptEnd = it->first + it->second;
        if (keptEnd <= offset)
            continue;
        if (it->first > offset)
            AddFree(archive, offset, it->first);
        offset = keptEnd;
    }
    if (offset < end)
        AddFree(archive, offset, end);
}

// A run given up: free unless kept, or waiting while `pinnedAt` is read.
void GiveUp(Archive* archive, uint64_t pinnedAt, uint64_t offset, uint64_t end) {
    Space& space = archive->space;
    if (offset >= end)
        return;
    if (space.pins.count(pinnedAt)) {
        space.waiting.emplace(pinnedAt, std::make_pair(offset, end - offset));
        return;
    }
    AddFreeUnkept(archive, offset, end);
}

uint64_t WithOverhead(const Archive* archive, uint64_t size, bool includesOverhead) {
    return includesOverhead ? size : SizeWithOverhead(archive, size);
}

} // namespace

uint64_t TakeSpace(Archive* archive, uint64_t size, bool includesOverhead) {
    const uint64_t amount = WithOverhead(archive, size, includesOverhead);
    return TakeSpace(archive, amount, true, amount);
}

uint64_t TakeSpace(Archive* archive, uint64_t size, bool includesOverhead, uint64_t reserved) {
    const uint64_t amount = WithOverhead(archive, size, includesOverhead);
    const uint64_t settled = WithOverhead(archive, reserved, includesOverhead);
    ScopedLock hold(&archive->lock, true);
    Space& space = archive->space;
    archive->reservedBytes = Subtract(archive->reservedBytes, settled);
    uint64_t& cursor = Cursor(archive);
    if (amount == 0)
        return cursor;
    auto best = space.atCursorOnly ? space.bySize.end() : space.bySize.lower_bound({amount, 0});
    if (best != space.bySize.end()) {
        const uint64_t length = best->first;
        const uint64_t position = best->second;
        space.bySize.erase(best);
        space.free.erase(position);
        if (length > amount)
            PutFree(space, position + amount, length - amount);
        return position;
    }
    const uint64_t position = cursor;
    cursor += amount;
    return position;
}

uint64_t TakeSpaceAtCursor(Archive* archive, uint64_t size, bool includesOverhead) {
    const uint64_t amount = WithOverhead(archive, size, includesOverhead);
    ScopedLock hold(&archive->lock, true);
    archive->reservedBytes = Subtract(archive->reservedBytes, amount);
    uint64_t& cursor = Cursor(archive);
    const uint64_t position = cursor;
    cursor += amount;
    return position;
}

void TrimSpace(Archive* archive, int64_t offset, uint64_t oldSize, uint64_t newSize, bool includesOverhead) {
    if (offset < 0)
        return;
    oldSize = WithOverhead(archive, oldSize, includesOverhead);
    newSize = WithOverhead(archive, newSize, includesOverhead);
    if (newSize >= oldSize)
        return;
    ScopedLock hold(&archive->lock, true);
    const uint64_t at = static_cast<uint64_t>(offset);
    AddFreeUnkept(archive, at + newSize, at + oldSize);
}

void ReleaseRun(Archive* archive, int64_t offset, uint64_t size, bool includesOverhead) {
    if (offset < 0 || size == 0)
        return;
    size = WithOverhead(archive, size, includesOverhead);
    ScopedLock hold(&archive->lock, true);
    const uint64_t at = static_cast<uint64_t>(offset);
    GiveUp(archive, at, at, at + size);
}

void PrepareSpace(Archive* archive, uint64_t headerSize, uint64_t backupTail) {
    ScopedLock hold(&archive->lock, true);
    Space& space = archive->space;
    space.free.clear();
    space.bySize.clear();
    space.kept.clear();
    space.waiting.clear();
    const uint64_t extent = archive->end > archive->start ? static_cast<uint64_t>(archive->end - archive->start) : 0;
    const uint32_t md5BlockSize = GetMD5BlockSize(archive);
    std::vector<std::pair<uint64_t, uint64_t>, Vestrane::Memory::AllocSTL<std::pair<uint64_t, uint64_t>>> used;
    // What lies inside the archive is in use; what the tables on disk use
    // below the backup's tail is kept as well.
    auto use = [&](uint64_t offset, uint64_t length, bool table) {
        if (length == 0 || offset >= extent)
            return;
        const uint64_t end = length > extent - offset ? extent : offset + length;
        if (table && offset >= backupTail)
            return;
        used.push_back({offset, end});
        if (offset < backupTail) {
            uint64_t& kept = space.kept[offset];
            if (end - offset > kept)
                kept = end - offset;
        }
    };
    for (const BlockEntry& e : archive->blockTable)
        if ((e.flags & k_FileExists) && e.offset >= 0)
            use(static_cast<uint64_t>(e.offset), SizeWithMD5Blocks(md5BlockSize, e.storedSize), false);
    const uint8_t* h = archive->header;
    const uint64_t hashBytes = static_cast<uint64_t>(Load32(h + k_HdrHashCount)) * 16;
    const uint64_t blockBytes = static_cast<uint64_t>(Load32(h + k_HdrBlockCount)) * 16;
    const bool sized = GetFormatVersion(archive) >= 2;
    auto larger = [](uint64_t a, uint64_t b) { return a > b ? a : b; };
    use(GetHashTablePosition(archive),
        SizeWithMD5Blocks(md5BlockSize, sized ? larger(hashBytes, Load64(h + k_HdrHashTableSize)) : hashBytes), true);
    use(GetBlockTablePosition(archive),
        SizeWithMD5Blocks(md5BlockSize, sized ? larger(blockBytes, Load64(h + k_HdrBlockTableSize)) : blockBytes),
        true);
    if (GetFormatVersion(archive) >= 1 && Load64(h + k_HdrHighOffsetPos))
        use(Load64(h + k_HdrHighOffsetPos),
            SizeWithMD5Blocks(md5BlockSize, sized ? larger(blockBytes / 8, Load64(h + k_HdrHighOffsetSize))
                                                  : blockBytes / 8),
            true);
    if (sized) {
        use(Load64(h + k_HdrBlockEntryTablePos), SizeWithMD5Blocks(md5BlockSize, Load64(h + k_HdrBlockEntryTableSize)),
            true);
        use(Load64(h + k_HdrHashEntryTablePos), SizeWithMD5Blocks(md5BlockSize, Load64(h + k_HdrHashEntryTableSize)),
            true);
    }
    std::sort(used.begin(), used.end());
    archive->writeCursorFloor = headerSize;
    uint64_t cursor = headerSize;
    if (archive->writeCursor != ~0ull && archive->writeCursor > cursor)
        cursor = archive->writeCursor;
    uint64_t reached = headerSize;
    for (const auto& run : used) {
        if (run.first > reached)
            PutFree(space, reached, run.first - reached);
        if (run.second > reached)
            reached = run.second;
    }
    if (reached > cursor)
        cursor = reached;
    else if (cursor > reached)
        PutFree(space, reached, cursor - reached);
    archive->writeCursor = cursor;
    // A run at the cursor's edge is no run: fold it back.
    auto last = space.free.empty() ? space.free.end() : std::prev(space.free.end());
    if (last != space.free.end() && last->first + last->second == archive->writeCursor) {
        archive->writeCursor = last->first;
        EraseFree(space, last);
    }
}

void PinRun(Archive* archive, int64_t offset) {
    if (offset < 0)
        return;
    ScopedLock hold(&archive->lock, true);
    ++archive->space.pins[static_cast<uint64_t>(offset)];
}

void UnpinRun(Archive* archive, int64_t offset) {
    if (offset < 0)
        return;
    ScopedLock hold(&archive->lock, true);
    Space& space = archive->space;
    auto it = space.pins.find(static_cast<uint64_t>(offset));
    if (it == space.pins.end())
        return;
    if (--it->second > 0)
        return;
    space.pins.erase(it);
    auto range = space.waiting.equal_range(static_cast<uint64_t>(offset));
    std::vector<std::pair<uint64_t, uint64_t>, Vestrane::Memory::AllocSTL<std::pair<uint64_t, uint64_t>>> runs;
    for (auto w = range.first; w != range.second; ++w)
        runs.push_back(w->second);
    space.waiting.erase(range.first, range.second);
    for (const auto& run : runs)
        AddFreeUnkept(archive, run.first, run.first + run.second);
}

uint64_t RoomForRewrite(Archive* archive, int64_t offset, uint64_t size, bool includesOverhead) {
    if (offset < 0)
        return 0;
    size = WithOverhead(archive, size, includesOverhead);
    ScopedLock hold(&archive->lock, true);
    Space& space = archive->space;
    const uint64_t at = static_cast<uint64_t>(offset);
    uint64_t end = at + size;
    auto kept = space.kept.find(at);
    if (kept != space.kept.end() && at + kept->second > end)
        end = at + kept->second;
    const uint64_t cursor = Cursor(archive);
    for (;;) {
        if (end >= cursor)
            return ~0ull;
        auto it = space.free.upper_bound(end);
        if (it == space.free.begin())
            break;
        --it;
        if (it->first + it->second <= end)
            break;
        end = it->first + it->second;
    }
    return end - at;
}

bool ResizeInPlace(Archive* archive, int64_t offset, uint64_t oldSize, uint64_t newSize, bool includesOverhead) {
    if (offset < 0)
        return false;
    oldSize = WithOverhead(archive, oldSize, includesOverhead);
    newSize = WithOverhead(archive, newSize, includesOverhead);
    ScopedLock hold(&archive->lock, true);
    Space& space = archive->space;
    const uint64_t at = static_cast<uint64_t>(offset);
    if (newSize < oldSize) {
        GiveUp(archive, at, at + newSize, at + oldSize);
        return true;
    }
    if (newSize > RoomForRewrite(archive, offset, oldSize, true))
        return false;
    // The entry's own run as preparation found it is its own; past it, the
    // free runs it grows into, then the cursor.
    uint64_t from = at + oldSize;
    auto kept = space.kept.find(at);
    if (kept != space.kept.end() && at + kept->second > from)
        from = at + kept->second;
    const uint64_t to = at + newSize;
    uint64_t& cursor = Cursor(archive);
    // Past the cursor the growth takes new room: no more than the archive
    // has for new files.
    if (to > cursor && to - cursor > FreeSpace(archive, KnownNameCount(archive)))
        return false;
    while (from < to) {
        if (from >= cursor) {
            cursor = to;
            break;
        }
        auto it = space.free.upper_bound(from);
        if (it == space.free.begin())
            return false;
        --it;
        const uint64_t runStart = it->first;
        const uint64_t runEnd = it->first + it->second;
        if (runEnd <= from)
            return false;
        EraseFree(space, it);
        if (runStart < from)
            PutFree(space, runStart, from - runStart);
        if (runEnd > to)
            PutFree(space, to, runEnd - to);
        from = runEnd;
    }
    return true;
}

void SetPlacementAtCursor(Archive* archive, bool on) {
    ScopedLock hold(&archive->lock, true);
    archive->space.atCursorOnly = on;
}

uint64_t FreeBytes(Archive* archive) {
    ScopedLock hold(&archive->lock, true);
    uint64_t total = 0;
    for (const auto& run : archive->space.free)
        total += run.second;
    return total;
}

uint64_t ArchiveExtent(Archive* archive) {
    const uint64_t size = archive->end > archive->start ? static_cast<uint64_t>(archive->end - archive->start) : 0;
    ScopedLock hold(&archive->lock, true);
    return archive->writeCursor != ~0ull && archive->writeCursor > size ? archive->writeCursor : size;
}

bool AcquireSectoredWriter(Archive* archive) {
    Archive::SectoredWriterToken& token = archive->sectoredWriter;
    std::unique_lock<std::mutex> hold(token.mutex);
    if (token.held && pthread_equal(token.thread, pthread_self()))
        return false;
    token.released.wait(hold, [&token] { return !token.held; });
    token.held = true;
    token.thread = pthread_self();
    return true;
}

void ReleaseSectoredWriter(Archive* archive) {
    Archive::SectoredWriterToken& token = archive->sectoredWriter;
    {
        std::lock_guard<std::mutex> hold(token.mutex);
        token.held = false;
        token.thread = pthread_t{};
    }
    token.released.notify_one();
}

uint64_t CurrentWriteCursor(Archive* archive) {
    ScopedLock hold(&archive->lock, true);
    return Cursor(archive);
}

void CommitSpace(Archive* archive, int64_t offset, uint64_t takenSize, uint64_t storedSize) {
    TrimSpace(archive, offset, takenSize, storedSize, false);
    ReleaseSectoredWriter(archive);
}

} // namespace System_SFile

namespace System_SFile {

uint64_t FreeSpace(const Archive* archive) { return FreeSpace(archive, KnownNameCount(archive)); }

} // namespace System_SFile
