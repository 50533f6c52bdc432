// Space accounting of an archive being written.

#include "SFileSpace.h"

#include "SFileArchives.h"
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
    const uint64_t limit = GetFormatVersion(archive) == 0 ? 0xFFFFFFFFull : 0xFFFFFFFFFFFFull;
    const uint64_t cursor = archive->writeCursor == ~0ull ? 0 : archive->writeCursor;
    uint64_t room = limit;
    room = Subtract(room, k_BytesPerKnownName * knownNames);
    room = Subtract(room, k_BytesPerBlockEntry * archive->blockTable.size());
    room = Subtract(room, k_BytesPerHashEntry * archive->hashTable.size());
    room = Subtract(room, archive->reservedBytes);
    room = Subtract(room, cursor);
    return Subtract(room, k_HeadRoom);
}

bool ReserveSpace(Archive* archive, uint64_t size) {
    const uint64_t needed = SizeWithOverhead(archive, size);
    ScopedLock hold(&archive->lock, true);
    if (needed > FreeSpace(archive, archive->knownNames.size()))
        return false;
    archive->reservedBytes += needed;
    return true;
}

void ReturnReservedSpace(Archive* archive, uint64_t size, bool includesOverhead) {
    const uint64_t amount = includesOverhead ? size : SizeWithOverhead(archive, size);
    ScopedLock hold(&archive->lock, true);
    archive->reservedBytes = Subtract(archive->reservedBytes, amount);
}

uint64_t TakeSpace(Archive* archive, uint64_t size, bool includesOverhead) {
    const uint64_t amount = includesOverhead ? size : SizeWithOverhead(archive, size);
    ScopedLock hold(&archive->lock, true);
    if (archive->writeCursor == ~0ull || archive->writeCursor < archive->writeCursorFloor)
        archive->writeCursor = archive->writeCursorFloor;
    const uint64_t position = archive->writeCursor;
    archive->writeCursor += amount;
    archive->reservedBytes = Subtract(archive->reservedBytes, amount);
    return position;
}

void TrimSpace(Archive* archive, int64_t offset, uint64_t oldSize, uint64_t newSize, bool includesOverhead) {
    if (offset < 0)
        return;
    if (!includesOverhead) {
        oldSize = SizeWithOverhead(archive, oldSize);
        newSize = SizeWithOverhead(archive, newSize);
    }
    ScopedLock hold(&archive->lock, true);
    if (static_cast<uint64_t>(offset) + oldSize != archive->writeCursor)
        return;
    const uint64_t end = static_cast<uint64_t>(offset) + newSize;
    archive->writeCursor = end < archive->writeCursorFloor ? archive->writeCursorFloor : end;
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
    if (archive->writeCursor == ~0ull || archive->writeCursor < archive->writeCursorFloor)
        archive->writeCursor = archive->writeCursorFloor;
    return archive->writeCursor;
}

void CommitSpace(Archive* archive, uint64_t storedSize, uint64_t reservedSize) {
    {
        ScopedLock hold(&archive->lock, true);
        archive->writeCursor += SizeWithOverhead(archive, storedSize);
        archive->reservedBytes = Subtract(archive->reservedBytes, SizeWithOverhead(archive, reservedSize));
    }
    ReleaseSectoredWriter(archive);
}

} // namespace System_SFile

namespace System_SFile {

uint64_t FreeSpace(const Archive* archive) { return FreeSpace(archive, archive->knownNames.size()); }

} // namespace System_SFile
