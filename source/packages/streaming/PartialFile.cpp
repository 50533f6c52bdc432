#include "packages/streaming/PartialFile.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "system/debug/Assert.h"
#include "system/debug/ErrorStack.h"
#include "system/file/FileStack.h"
#include "system/file/Inode.h"
#include "system/log/Log.h"
#include "system/memory/Memory.h"
#include "system/string/Path.h"
#include "system/thread/Thread.h"
#include "system/util/Bits.h"

namespace Vestrane {
namespace Storage {

namespace {

const char k_SourceFile[] = "source/packages/streaming/PartialFile.cpp";
const char k_Magic[4] = {'p', 't', 'v', '3'};
const uint32_t k_Version = 3;
const int64_t k_LockStaleSeconds = 50;

void SystemSleep(uint32_t milliseconds) { Thread::Sleep(milliseconds); }

const PartFileHooks k_SystemHooks = {&SystemSleep, &Time::Milliseconds, &Time::Now, 28000};
PartFileHooks g_Hooks = k_SystemHooks;

// Positional reads and writes of any length, in pieces the file API takes.
const int64_t k_TransferPiece = int64_t(1) << 30;

bool ReadAt(File::StreamRecord* file, void* buffer, int64_t offset, int64_t length) {
    char* out = static_cast<char*>(buffer);
    while (length > 0) {
        uint32_t piece = static_cast<uint32_t>(std::min(length, k_TransferPiece));
        if (!File::ReadBlockFromOffset(file, out, offset, piece))
            return false;
        out += piece;
        offset += piece;
        length -= piece;
    }
    return true;
}

bool StreamSize(File::StreamRecord* file, int64_t* size) {
    File::FileInfo info{};
    if (!File::GetStreamInfo(file, &info))
        return false;
    *size = static_cast<int64_t>(info.size);
    return true;
}

} // namespace

const uint32_t k_OpenRetrySleeps[k_OpenAttempts] = {100, 500, 1000, 2000, 3000, 5000, 7000, 10000, 12000, 15000, 1};

const PartFileHooks& SystemPartFileHooks() { return k_SystemHooks; }
const PartFileHooks& GetPartFileHooks() { return g_Hooks; }
void SetPartFileHooks(const PartFileHooks* hooks) { g_Hooks = hooks != nullptr ? *hooks : k_SystemHooks; }

StorageSource::~StorageSource() = default;

// ---------------------------------------------------------------------------
// Lock file

bool PartFileLock::TryAcquire() {
    if (stream.load(std::memory_order_acquire) != nullptr)
        return true;
    File::StreamRecord* file = nullptr;
    if (!File::Open(path.c_str(), File::Mode::read | File::Mode::write | File::Mode::create, &file))
        return false;
    stream.store(file, std::memory_order_release);
    return true;
}

bool PartFileLock::IsStale(int64_t thresholdSeconds) {
    File::FileInfo info{};
    if (!File::GetFileInfo(path.c_str(), &info))
        return true;
    const Time::Timestamp now = GetPartFileHooks().now();
    return now - info.lastWrite > thresholdSeconds * 1000000000LL;
}

void PartFileLock::Release() {
    File::StreamRecord* file = stream.exchange(nullptr, std::memory_order_acq_rel);
    if (file == nullptr)
        return;
    // The file layer deletes only a file that no stream holds, and claims it
    // while it does: a process that took the lock file in between keeps it
    // (the delete is refused), and one about to lock it finds the name gone
    // and starts again on a new file.
    File::Close(file);
    File::Delete(path.c_str());
}

// ---------------------------------------------------------------------------
// Construction

PartialFile::PartialFile(int64_t dataSize, int32_t tag, File::StreamRecord* file, const char* path,
                         PartFileLock* lock)
    : m_chunkSize(k_ChunkSize),
      m_dataSize(dataSize),
      m_tag(tag),
      m_chunkCount(static_cast<uint32_t>((dataSize + k_ChunkSize - 1) / k_ChunkSize)),
      m_file(file),
      m_canonicalPath(Inode::GetCanonicalPath(path)),
      m_onDisk(nullptr),
      m_tracker(nullptr),
      m_open(false),
      m_complete(false),
      m_dirtyFirst(-1),
      m_dirtyLast(-1),
      m_lastFlush(GetPartFileHooks().milliseconds()) {
    m_mutex.Init();
    m_lock.path = lock->path;
    m_lock.stream.store(lock->stream.exchange(nullptr));
}

PartialFile::~PartialFile() {
    Close();
    {
        Lock::AutoLock hold(m_mutex);
        GetBitfieldFactory()->Destroy(m_lock.path.c_str(), m_onDisk);
        m_onDisk = nullptr;
        delete m_tracker;
        m_tracker = nullptr;
    }
    m_lock.Release();
    m_mutex.Destroy();
}

void PartialFile::DetachLock(PartFileLock* lock) { lock->stream.store(m_lock.stream.exchange(nullptr)); }

void PartialFile::Close() {
    Lock::AutoLock hold(m_mutex);
    if (!m_open)
        return;
    FlushBitfieldLocked();
    if (m_file != nullptr)
        File::Close(m_file);
    m_file = nullptr;
    m_open = false;
}

// ---------------------------------------------------------------------------
// Header

bool PartialFile::Validate() {
    Lock::AutoLock hold(m_mutex);
    int64_t size = 0;
    if (!StreamSize(m_file, &size))
        return false;
    if (size == m_dataSize) {
        // Every chunk is here: what was written of half chunks before is in the file or was its own.
        if (!IsReadOnly())
            PartialChunkTracker::DropSaved(m_lock.path.c_str());
        ResetBitfield(true);
        return RebuildHeader();
    }
    CoreString reason;
    if (ReadHeader(size, &reason)) {
        m_complete.store(IsAllPresent(), std::memory_order_release);
        // Half chunks written before a close in this process are this file's
        // still: taken over now, so a download of them keeps those bytes.
        if (PartialChunkTracker::HasSaved(m_lock.path.c_str()))
            Tracker();
        return true;
    }
    if (size > 0 && !IsReadOnly())  // an empty file is a new one
        Log::Write(0, k_StorageLogName, "Storage::PartialFile - %s: %s; started afresh, its chunks are fetched again\n",
                   m_canonicalPath.c_str(), reason.c_str());
    // Starting afresh, the file forgets the half chunks written into the old one.
    if (!IsReadOnly())
        PartialChunkTracker::DropSaved(m_lock.path.c_str());
    ResetBitfield(false);
    return RebuildHeader();
}

bool PartialFile::ReadHeader(int64_t fileSize, CoreString* reason) {
    auto fail = [reason](const std::string& what) {
        *reason = what.c_str();
        return false;
    };
    auto text = [](auto number) { return std::to_string(number); };
    if (fileSize < k_TrailerSize)
        return fail(text(fileSize) + " bytes, shorter than a trailer");
    uint8_t trailer[k_TrailerSize];
    if (!File::ReadBlockFromOffset(m_file, trailer, fileSize - k_TrailerSize, k_TrailerSize))
        return fail("the trailer could not be read");
    // Everything the trailer says is checked against what is expected before
    // anything is sized from it.
    if (std::memcmp(trailer, k_Magic, 4) != 0)
        return fail("no part file trailer at the end of its " + text(fileSize) + " bytes");
    if (Util::Load32(trailer + 4) != k_Version)
        return fail("version " + text(Util::Load32(trailer + 4)) + ", not " + text(k_Version));
    const uint32_t tag = Util::Load32(trailer + 8);
    const uint64_t dataSize = Util::Load64(trailer + 12);
    const uint32_t chunkSize = Util::Load32(trailer + 20);
    if (chunkSize != static_cast<uint32_t>(k_ChunkSize))
        return fail("chunk size " + text(chunkSize) + ", not " + text(k_ChunkSize));
    if (dataSize != static_cast<uint64_t>(m_dataSize))
        return fail("data size " + text(dataSize) + ", not " + text(m_dataSize));
    if (tag != static_cast<uint32_t>(m_tag))
        return fail("tag " + text(tag) + ", not " + text(static_cast<uint32_t>(m_tag)));
    const uint32_t bytes = BitfieldBytes(m_chunkCount);
    if (fileSize != m_dataSize + bytes + k_TrailerSize)
        return fail(text(fileSize) + " bytes, not " + text(m_dataSize + bytes + k_TrailerSize));
    IBitfieldFactory* factory = GetBitfieldFactory();
    const char* key = m_lock.path.c_str();
    if (factory->HasBitfield(key)) {
        m_onDisk = factory->CreateFromData(key, m_chunkCount, nullptr);
        return m_onDisk != nullptr || fail("the bitfield could not be taken over");
    }
    Bitfield* bitfield = factory->Create(key, m_chunkCount);
    if (!File::ReadBlockFromOffset(m_file, bitfield->bytes, m_dataSize, bytes)) {
        factory->Destroy(key, bitfield);
        return fail("the bitfield could not be read");
    }
    m_onDisk = factory->CreateFromData(key, m_chunkCount, bitfield);
    return true;
}

void PartialFile::ResetBitfield(bool allSet) {
    VESTRANE_ASSERT_AT(m_onDisk == nullptr, "m_onDisk==NULL", "", k_SourceFile, __LINE__);
    m_onDisk = GetBitfieldFactory()->Create(m_lock.path.c_str(), m_chunkCount);
    if (allSet)
        std::memset(m_onDisk->bytes, 0xFF, m_onDisk->length);
    m_complete.store(allSet, std::memory_order_release);
}

bool PartialFile::IsAllPresent() const { return m_onDisk != nullptr && m_onDisk->AllSet(m_chunkCount); }

bool PartialFile::RebuildHeader() {
    if (IsReadOnly())
        return false;
    const int64_t bytes = BitfieldBytes(m_chunkCount);
    const int64_t wanted = m_dataSize + bytes + k_TrailerSize;
    int64_t size = 0;
    bool ok = StreamSize(m_file, &size);
    if (ok && size != wanted)
        ok = File::SetEOF(m_file, wanted, File::Whence::begin);
    if (ok && m_chunkCount > 0)
        ok = WriteBitfieldRange(0, m_chunkCount - 1);
    if (ok) {
        uint8_t trailer[k_TrailerSize];
        std::memcpy(trailer, k_Magic, 4);
        Util::Store32(trailer + 4, k_Version);
        Util::Store32(trailer + 8, static_cast<uint32_t>(m_tag));
        Util::Store64(trailer + 12, static_cast<uint64_t>(m_dataSize));
        Util::Store32(trailer + 20, static_cast<uint32_t>(m_chunkSize));
        ok = File::WriteBlockFromOffset(m_file, trailer, m_dataSize + bytes, k_TrailerSize);
    }
    const bool flushed = File::Flush(m_file);
    if (!ok || !flushed) {
        Debug::PushError(0, "Storage::PartialFile::RebuildHeader - Failed to write to disk", Debug::k_CategoryStreaming);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Presence

bool PartialFile::IsChunkPresent(uint32_t chunk) const {
    return m_onDisk != nullptr && chunk < m_chunkCount && m_onDisk->Test(chunk);
}

void PartialFile::ChunkRange(int64_t offset, int64_t length, uint32_t* first, uint32_t* last) const {
    *first = static_cast<uint32_t>(offset / m_chunkSize);
    *last = static_cast<uint32_t>((offset + length - 1) / m_chunkSize);
}

bool PartialFile::Read(void* buffer, int64_t offset, int64_t length) {
    if (offset < 0 || length < 0 || offset > m_dataSize - length)
        return false;
    if (!IsComplete() && !IsRangePresent(offset, length))
        return false;
    return ReadAt(m_file, buffer, offset, length);
}

bool PartialFile::IsRangePresent(int64_t offset, int64_t length) {
    if (m_onDisk == nullptr || offset < 0 || length <= 0 || offset > m_dataSize - length)
        return false;
    uint32_t first, last;
    ChunkRange(offset, length, &first, &last);
    return SkipPresent(first, last) > last;
}

uint32_t PartialFile::SkipPresent(uint32_t chunk, uint32_t last) const {
    if (m_onDisk == nullptr)
        return chunk;
    while (chunk <= last) {
        // Eight present chunks at a time where a whole byte is set.
        if ((chunk & 7) == 0 && last - chunk >= 7 && m_onDisk->Byte(chunk >> 3) == 0xFF) {
            chunk += 8;
            continue;
        }
        if (!m_onDisk->Test(chunk))
            break;
        ++chunk;
    }
    return chunk;
}

bool PartialFile::SkipPresentHead(ChunkRun* run) {
    while (run->length > 0) {
        const int64_t chunk = run->offset / m_chunkSize;
        if (!IsChunkPresent(static_cast<uint32_t>(chunk)))
            return true;
        const int64_t next = (chunk + 1) * m_chunkSize;
        run->length -= next - run->offset;
        run->offset = next;
    }
    if (run->length < 0)
        run->length = 0;
    return false;
}

bool PartialFile::MissingLength(ChunkRun* run) {
    const int64_t end = run->offset + run->length;
    int64_t length = 0;
    while (run->offset + length < end && !IsChunkPresent(static_cast<uint32_t>((run->offset + length) / m_chunkSize))) {
        const int64_t position = run->offset + length;
        length += m_chunkSize - position % m_chunkSize;
    }
    run->length = length;
    return length != 0;
}

void PartialFile::AlignRange(ChunkRun* run) {
    int64_t start = run->offset - run->offset % m_chunkSize;
    int64_t end = run->offset + run->length;
    end = std::min(((end + m_chunkSize - 1) / m_chunkSize) * m_chunkSize, m_dataSize);
    run->offset = start;
    run->length = std::max<int64_t>(end - start, 0);
    const int64_t temporaryCount = (run->length + m_chunkSize - 1) / m_chunkSize;
    VESTRANE_ASSERT_AT(temporaryCount <= INT_MAX, "temporaryCount <= INT_MAX", "", k_SourceFile, __LINE__);
    run->chunkCount = static_cast<int32_t>(temporaryCount);
}

int64_t PartialFile::PresentBytes(int64_t offset, int64_t length) {
    if (m_onDisk == nullptr || length <= 0 || offset < 0)
        return 0;
    const int64_t end = std::min(offset + length, m_dataSize);
    int64_t total = 0;
    for (int64_t position = offset; position < end;) {
        const int64_t chunk = position / m_chunkSize;
        const int64_t next = std::min((chunk + 1) * m_chunkSize, end);
        if (m_onDisk->Test(static_cast<uint32_t>(chunk)))
            total += next - position;
        position = next;
    }
    return total;
}

int64_t PartialFile::GetPresentBytes() {
    if (IsComplete())
        return m_dataSize;
    if (m_onDisk == nullptr)
        return 0;
    int64_t total = static_cast<int64_t>(m_onDisk->CountSet()) * m_chunkSize;
    // The last chunk may be short; spare bits of a bitfield made all set count nothing.
    if (m_chunkCount > 0 && m_onDisk->Test(m_chunkCount - 1))
        total -= static_cast<int64_t>(m_chunkCount) * m_chunkSize - m_dataSize;
    for (uint32_t spare = m_chunkCount; spare < m_onDisk->length * 8u; ++spare) {
        if (m_onDisk->Test(spare))
            total -= m_chunkSize;
    }
    return total;
}

bool PartialFile::FindMissingRun(int64_t offset, int64_t length, ChunkRun* run) {
    *run = ChunkRun{0, 0, 0, false};
    if (length <= 0 || offset < 0 || offset >= m_dataSize)
        return true;
    uint32_t first, last;
    ChunkRange(offset, std::min(length, m_dataSize - offset), &first, &last);
    uint32_t chunk = SkipPresent(first, last);
    if (chunk > last)
        return true;
    run->offset = static_cast<int64_t>(chunk) * m_chunkSize;
    run->length = m_chunkSize;
    run->chunkCount = 1;
    ++chunk;
    while (chunk <= last && !IsChunkPresent(chunk)) {
        run->length += m_chunkSize;
        ++run->chunkCount;
        ++chunk;
    }
    run->length = std::min(run->length, m_dataSize - run->offset);
    return chunk > last;
}

bool PartialFile::Matches(const char* path, int64_t dataSize, int32_t tag) {
    if (path == nullptr || dataSize != m_dataSize || tag != m_tag)
        return false;
    return Inode::GetCanonicalPath(path) == m_canonicalPath;
}

void PartialFile::GetDirtyRange(int64_t* first, int64_t* last) {
    Lock::AutoLock hold(m_mutex);
    *first = m_dirtyFirst;
    *last = m_dirtyLast;
}

// ---------------------------------------------------------------------------
// Writing

bool PartialFile::EnsureWritable() {
    if (!IsReadOnly())
        return true;
    if (!m_lock.IsStale(k_LockStaleSeconds) || !m_lock.TryAcquire())
        return false;
    // The previous writer's bits, written after its data reached the disk, are ours now too.
    if (m_onDisk != nullptr && m_file != nullptr) {
        const uint32_t bytes = m_onDisk->length;
        uint8_t* onDisk = static_cast<uint8_t*>(Memory::Allocate(bytes > 0 ? bytes : 1));
        if (File::ReadBlockFromOffset(m_file, onDisk, m_dataSize, bytes)) {
            for (uint32_t i = 0; i < bytes; ++i)
                m_onDisk->OrByte(i, onDisk[i]);
        }
        Memory::Free(onDisk);
    }
    return true;
}

void PartialFile::Widen(uint32_t first, uint32_t last) {
    if (m_dirtyFirst < 0 || first < m_dirtyFirst)
        m_dirtyFirst = first;
    if (m_dirtyLast < 0 || last > m_dirtyLast)
        m_dirtyLast = last;
}

void PartialFile::SetChunkBit(uint32_t chunk) {
    m_onDisk->Set(chunk);
    Widen(chunk, chunk);
}

bool PartialFile::WriteChunks(const void* buffer, int64_t offset, int32_t count) {
    if (buffer == nullptr || offset < 0 || count <= 0 || offset % m_chunkSize != 0 || offset > m_dataSize - count)
        return false;
    if (count % m_chunkSize != 0 && offset + count != m_dataSize)
        return false;
    Lock::AutoLock hold(m_mutex);
    if (m_file == nullptr || m_onDisk == nullptr || !EnsureWritable())
        return false;
    m_unsynced = true;
    if (!File::WriteBlockFromOffset(m_file, buffer, offset, static_cast<uint32_t>(count)))
        return false;
    uint32_t first, last;
    ChunkRange(offset, count, &first, &last);
    for (uint32_t chunk = first; chunk <= last; ++chunk) {
        m_onDisk->Set(chunk);
        if (m_tracker != nullptr)
            m_tracker->Forget(chunk);
    }
    Widen(first, last);
    const uint64_t now = GetPartFileHooks().milliseconds();
    if (now - m_lastFlush >= static_cast<uint64_t>(offset % 4096) + GetPartFileHooks().bitfieldIntervalMs)
        return FlushBitfieldLocked();
    return true;
}

bool PartialFile::WriteRange(const void* buffer, int64_t offset, int32_t count) {
    if (buffer == nullptr || offset < 0 || count < 0 || offset > m_dataSize - count)
        return false;
    if (count == 0)
        return true;
    Lock::AutoLock hold(m_mutex);
    if (m_file == nullptr || m_onDisk == nullptr || !EnsureWritable())
        return false;
    m_unsynced = true;
    if (!File::WriteBlockFromOffset(m_file, buffer, offset, static_cast<uint32_t>(count)))
        return false;
    MarkRangePresentLocked(offset, count);
    return true;
}

void PartialFile::MarkRangePresent(int64_t offset, int32_t count) {
    Lock::AutoLock hold(m_mutex);
    MarkRangePresentLocked(offset, count);
}

void PartialFile::MarkRangePresentLocked(int64_t offset, int64_t count) {
    if (m_onDisk == nullptr || offset < 0 || count <= 0 || offset >= m_dataSize)
        return;
    const int64_t end = std::min(offset + count, m_dataSize);
    for (int64_t position = offset; position < end;) {
        const uint32_t chunk = static_cast<uint32_t>(position / m_chunkSize);
        const int64_t chunkStart = static_cast<int64_t>(chunk) * m_chunkSize;
        const int64_t chunkEnd = std::min(chunkStart + m_chunkSize, m_dataSize);
        const int64_t stop = std::min(end, chunkEnd);
        if (position == chunkStart && stop == chunkEnd) {
            if (m_tracker != nullptr)
                m_tracker->Forget(chunk);
            SetChunkBit(chunk);
        } else if (!m_onDisk->Test(chunk)) {
            const int32_t from = static_cast<int32_t>(position - chunkStart);
            if (Tracker()->Add(chunk, from, static_cast<int32_t>(stop - chunkStart)))
                SetChunkBit(chunk);
        }
        position = stop;
    }
}

PartialChunkTracker* PartialFile::Tracker() {
    if (m_tracker == nullptr) {
        const int32_t lastSize = static_cast<int32_t>(m_dataSize % m_chunkSize);
        m_tracker = new PartialChunkTracker(m_chunkSize, m_chunkCount, lastSize, m_lock.path.c_str());
    }
    return m_tracker;
}

bool PartialFile::ApplyWrittenBytes(void* bytes, int64_t offset, int64_t length) {
    if (bytes == nullptr || offset < 0 || length <= 0 || offset > m_dataSize - length)
        return false;
    Lock::AutoLock hold(m_mutex);
    if (m_tracker == nullptr || m_tracker->Size() == 0)
        return true;
    uint8_t* out = static_cast<uint8_t*>(bytes);
    uint32_t first, last;
    ChunkRange(offset, length, &first, &last);
    for (uint32_t chunk = first; chunk <= last; ++chunk) {
        const PartialChunkTracker::Intervals* written = m_tracker->Written(chunk);
        if (written == nullptr || m_onDisk->Test(chunk))
            continue;
        const int64_t chunkStart = static_cast<int64_t>(chunk) * m_chunkSize;
        for (const auto& interval : *written) {
            const int64_t from = std::max(offset, chunkStart + interval.first);
            const int64_t to = std::min(offset + length, chunkStart + interval.second);
            if (to > from && (m_file == nullptr || !ReadAt(m_file, out + (from - offset), from, to - from)))
                return false;
        }
    }
    return true;
}

bool PartialFile::MarkRangeRemote(int64_t offset, int64_t length) {
    Lock::AutoLock hold(m_mutex);
    if (m_onDisk == nullptr)
        return false;
    if (offset < 0)
        offset = 0;
    const int64_t end = std::min(offset + std::max<int64_t>(length, 0), m_dataSize);
    if (end > offset) {
        uint32_t first, last;
        ChunkRange(offset, end - offset, &first, &last);
        for (uint32_t chunk = first; chunk <= last; ++chunk) {
            m_onDisk->Clear(chunk);
            if (m_tracker != nullptr)
                m_tracker->Forget(chunk);
        }
        Widen(first, last);
    }
    m_complete.store(false, std::memory_order_release);
    return true;
}

bool PartialFile::FlushBitfield() {
    Lock::AutoLock hold(m_mutex);
    return FlushBitfieldLocked();
}

bool PartialFile::Sync() {
    Lock::AutoLock hold(m_mutex);
    if (!m_open || m_file == nullptr)
        return false;
    if (IsReadOnly() || (m_dirtyFirst < 0 && !m_unsynced))
        return true;  // nothing written since the last sync
    if (!FlushBitfieldLocked() || (m_unsynced && !File::Flush(m_file)))
        return false;
    m_unsynced = false;
    return true;
}

bool PartialFile::SyncDataAhead() {
    File::StreamRecord* file;
    {
        Lock::AutoLock hold(m_mutex);
        if (!m_open || m_file == nullptr || IsReadOnly() || !m_unsynced)
            return true;
        file = m_file;
    }
    // m_unsynced stays set: what is written during the flush is flushed by the next Sync.
    return File::Flush(file);
}

bool PartialFile::FlushBitfieldLocked() {
    if (m_dirtyFirst < 0)
        return true;
    if (m_file == nullptr)
        return false;
    // The data the bits vouch for reaches the disk before the bits do.
    if (!IsReadOnly() && !File::Flush(m_file))
        return false;
    m_unsynced = false;
    if (!WriteBitfieldRange(static_cast<uint32_t>(m_dirtyFirst), static_cast<uint32_t>(m_dirtyLast)))
        return false;
    m_dirtyFirst = m_dirtyLast = -1;
    m_lastFlush = GetPartFileHooks().milliseconds();
    return true;
}

bool PartialFile::WriteBitfieldRange(uint32_t firstChunk, uint32_t lastChunk) {
    if (IsReadOnly() && m_lock.IsStale(k_LockStaleSeconds))
        m_lock.TryAcquire();
    if (IsReadOnly())
        return true;
    const uint32_t firstByte = firstChunk >> 3;
    const uint32_t lastByte = std::min(lastChunk >> 3, m_onDisk->length - 1);
    const uint32_t count = lastByte - firstByte + 1;
    uint8_t small[256];
    uint8_t* bytes = count <= sizeof small ? small : static_cast<uint8_t*>(Memory::Allocate(count));
    for (uint32_t i = 0; i < count; ++i)
        bytes[i] = m_onDisk->Byte(firstByte + i);
    const bool ok = File::WriteBlockFromOffset(m_file, bytes, m_dataSize + firstByte, count);
    if (bytes != small)
        Memory::Free(bytes);
    if (!ok)
        return false;
    File::StreamRecord* lock = m_lock.stream.load(std::memory_order_acquire);
    if (lock != nullptr)
        File::SetModificationTime(lock, GetPartFileHooks().now());
    return true;
}

// ---------------------------------------------------------------------------
// Opening

PartialFile* OpenPartialFile(File::FileStackLayer* layer, const char* path, int64_t dataSize, int32_t tag) {
    if (layer == nullptr || path == nullptr || dataSize <= 0 || dataSize > k_MaxDataSize)
        return nullptr;
    if (!Streaming::CreatePathDirectories(path))
        return nullptr;
    PartFileLock lock;
    lock.path = CoreString(path) + ".lock";
    lock.TryAcquire();  // not held: the part file is read-only
    for (int attempt = 0; attempt < k_OpenAttempts; ++attempt) {
        File::StreamRecord* file = nullptr;
        const uint32_t mode = File::Mode::read | File::Mode::write | File::Mode::shareRead |
                              File::Mode::shareWrite | File::Mode::append;
        if (File::OpenOnLayer(layer, path, mode, &file)) {
            PartialFile* partial = new PartialFile(dataSize, tag, file, path, &lock);
            if (partial->Validate()) {
                partial->SetOpen();
                return partial;
            }
            partial->SetOpen();  // so the destructor closes the part file
            partial->DetachLock(&lock);
            delete partial;
        }
        GetPartFileHooks().sleep(k_OpenRetrySleeps[attempt]);
    }
    lock.Release();
    return nullptr;
}

} // namespace Storage

namespace Streaming {

bool CreatePathDirectories(const char* path) {
    if (path == nullptr)
        return false;
    const size_t cut = static_cast<size_t>(Path::FileName(path) - path);
    if (cut == 0)
        return true;
    if (cut > 259)
        return false;
    char directory[260];
    std::memcpy(directory, path, cut);
    directory[cut] = '\0';
    int kind = File::Exists(directory);
    if (kind == File::Kind::file)
        return false;
    if (kind == File::Kind::none)
        File::CreateDirectoryEx(directory, true, true);
    return File::IsDirectory(directory);
}

} // namespace Streaming
} // namespace Vestrane
