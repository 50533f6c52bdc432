// Kptstack_MD5Verify: the only layer of a verification view, the handle a
// file's I/O handler reads and writes the archive file through when the
// archive keeps per-block MD5s.
//
// A protected region of L bytes starts at the region position; block k
// covers [k * b, min((k + 1) * b, L)) and its digest is the 16 bytes at
// L + 16 k. Reads are checked block by block, a bad block is handed to the
// view's error handler for repair up to three times. Writes keep the digests
// of what was written and store the table behind the data at Close.
//
// Requests carry archive-file positions; the region position is subtracted
// here, and the view's read and write functions (its I/O handler, whose base
// is the region position) take positions inside the region.

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "KaptaHandlers.h"
#include "KaptaLayers.h"
#include "SFileLimits.h"
#include "SFileSpace.h"
#include "system/debug/ErrorStack.h"
#include "system/memory/Memory.h"
#include "system/util/MD5.h"

namespace System_Kapta {

namespace {

namespace MD5 = Vestrane::Util::MD5;
namespace Limits = System_SFile::Limits;

constexpr int32_t k_DigestBytes = 16;

struct Bytes {
    uint8_t* data;
    size_t size;
};

void Grow(Bytes* bytes, size_t size) {
    if (size <= bytes->size)
        return;
    uint8_t* grown = static_cast<uint8_t*>(Vestrane::Memory::Allocate(size, Vestrane::Memory::k_ZeroFill));
    if (bytes->data) {
        std::memcpy(grown, bytes->data, bytes->size);
        Vestrane::Memory::Free(bytes->data);
    }
    bytes->data = grown;
    bytes->size = size;
}

void Drop(Bytes* bytes) {
    Vestrane::Memory::Free(bytes->data);
    *bytes = Bytes{nullptr, 0};
}

struct MD5VerifyData {
    Bytes table;        // block count x 16, empty until needed
    Bytes blockBuffer;  // one block, two for a read partial at both ends
    int32_t frequency;  // b
    int64_t length;     // L
    uint32_t blockCount;
    bool writeMode;
    int64_t writtenEnd;
    // Written since the digests last went out.
    bool dirty;
};

MD5VerifyData* StateOf(const FileHandle* handle) { return static_cast<MD5VerifyData*>(handle->md5VerifyData); }

uint64_t BlockCount(int64_t length, int32_t frequency) {
    return (static_cast<uint64_t>(length) + static_cast<uint64_t>(frequency) - 1) / static_cast<uint64_t>(frequency);
}

void Push(int32_t code, const char* text) { Vestrane::Debug::PushError(code, text, 4); }

// Transfers through the view's handler at positions inside the region;
// every read must deliver its whole length.
bool ReadExact(FileHandle* view, void* buffer, int64_t position, int64_t length) {
    if (!view->read || length < 0 || length > 0x7FFFFFFF)
        return false;
    int32_t amount = static_cast<int32_t>(length);
    return view->read(view->ioHandler, buffer, position, &amount) && amount == static_cast<int32_t>(length);
}

bool WriteExact(FileHandle* view, const void* buffer, int64_t position, int64_t length) {
    if (!view->write || length < 0 || length > 0x7FFFFFFF)
        return false;
    return view->write(view->ioHandler, buffer, position, static_cast<int32_t>(length));
}

bool AllZero(const uint8_t* digest) {
    for (int i = 0; i < k_DigestBytes; ++i)
        if (digest[i])
            return false;
    return true;
}

bool Matches(const uint8_t* data, int32_t length, const uint8_t* expected) {
    uint8_t digest[k_DigestBytes];
    MD5::Compute(digest, data, static_cast<size_t>(length));
    return MD5::Equal(digest, expected);
}

bool InitializeMD5Buffer(FileHandle* view, MD5VerifyData* data) {
    if (data->table.size)
        return true;
    const uint64_t bytes = uint64_t(data->blockCount) * k_DigestBytes;
    // The table's last digest must be there before room is made for all
    // of it: a length from a crafted entry allocates nothing it does not
    // back with bytes.
    uint8_t last[k_DigestBytes];
    if (bytes == 0 || !ReadExact(view, last, data->length + static_cast<int64_t>(bytes) - k_DigestBytes, k_DigestBytes))
        return false;
    Grow(&data->table, static_cast<size_t>(bytes));
    if (!ReadExact(view, data->table.data, data->length, static_cast<int64_t>(bytes))) {
        Drop(&data->table);
        return false;
    }
    return true;
}

// Checks block `index` (`length` bytes at `bytes`); a bad block goes to the
// error handler, which may fetch the bytes and the digest again.
bool ValidateBlock(FileHandle* view, MD5VerifyData* data, uint8_t* bytes, uint32_t index, int32_t length,
                   bool* repaired) {
    uint8_t* expected = data->table.data + size_t(index) * k_DigestBytes;
    if (data->writeMode && AllZero(expected))
        return true;  // not computed yet
    if (Matches(bytes, length, expected))
        return true;
    KptErrorHandler* errors = view->errorHandler;
    if (!errors)
        return false;
    for (int attempt = 1; attempt <= MD5Verify::k_repairAttempts; ++attempt) {
        bool result = false;
        if (errors->HandleMD5BlockError(view, bytes, data->length, static_cast<int32_t>(index), data->frequency,
                                        length, expected)) {
            result = Matches(bytes, length, expected);
            *repaired = result;
        }
        if (result)
            return true;
        char text[256];
        std::snprintf(text, sizeof text, "%s - ValidateBlock fail %d %d %d %d",
                      "System_Kapta::MD5VerifyData::ValidateBlock", static_cast<int>(index), length, attempt,
                      result ? 1 : 0);
        Push(1006, text);
    }
    return false;
}

enum ReadType { k_WholeRegion = 0, k_OneBlock = 1, k_Spanning = 2 };

bool OutOfRange(const char* operation, int64_t position, int64_t amount, int64_t length) {
    char text[256];
    std::snprintf(text, sizeof text, "%s - range %lld %lld outside the region (0, %lld)", operation,
                  static_cast<long long>(position), static_cast<long long>(amount), static_cast<long long>(length));
    Push(87, text);
    return false;
}

bool VerifiedRead(FileHandle* view, MD5VerifyData* data, uint8_t* out, int64_t p, int64_t n) {
    const int64_t L = data->length;
    const int64_t b = data->frequency;
    if (p < 0 || n < 0 || p > L || n > L - p)
        return OutOfRange("System_Kapta::MD5VerifyData::ValidateRead", p, n, L);
    if (n == 0)
        return true;
    const uint32_t first = static_cast<uint32_t>(p / b);
    const uint32_t last = static_cast<uint32_t>((p + n - 1) / b);
    const ReadType type = (p == 0 && n == L) ? k_WholeRegion : first == last ? k_OneBlock : k_Spanning;
    auto blockStart = [&](uint32_t k) { return int64_t(k) * b; };
    auto blockLength = [&](uint32_t k) { return static_cast<int32_t>(std::min<int64_t>(b, L - blockStart(k))); };
    // A block is partial when the range does not cover all of it.
    auto partial = [&](uint32_t k) {
        return type == k_OneBlock || blockStart(k) < p || blockStart(k) + blockLength(k) > p + n;
    };
    const bool firstPartial = partial(first);
    const bool lastPartial = first != last && partial(last);
    Grow(&data->blockBuffer, static_cast<size_t>(b) * (firstPartial && lastPartial ? 2 : 1));
    uint8_t* firstBuffer = data->blockBuffer.data;
    uint8_t* lastBuffer = data->blockBuffer.data + (firstPartial ? b : 0);

    bool ok = true;
    if (type != k_OneBlock)
        ok = ReadExact(view, out, p, n);
    if (ok && firstPartial)
        ok = ReadExact(view, firstBuffer, blockStart(first), blockLength(first));
    if (ok && lastPartial)
        ok = ReadExact(view, lastBuffer, blockStart(last), blockLength(last));
    if (!ok)
        return false;

    bool valid = InitializeMD5Buffer(view, data);
    for (uint32_t k = first; valid && k <= last; ++k) {
        const bool isPartial = (k == first && firstPartial) || (k == last && lastPartial);
        uint8_t* bytes = !isPartial ? out + (blockStart(k) - p) : k == first ? firstBuffer : lastBuffer;
        bool repaired = false;
        valid = ValidateBlock(view, data, bytes, k, blockLength(k), &repaired);
        if (valid && isPartial) {
            const int64_t from = std::max(p, blockStart(k));
            const int64_t to = std::min(p + n, blockStart(k) + blockLength(k));
            std::memcpy(out + (from - p), bytes + (from - blockStart(k)), static_cast<size_t>(to - from));
        }
    }
    if (!valid) {
        char text[256];
        std::snprintf(text, sizeof text, "%s - InitializeMD5Buffer fail %d %lld",
                      "System_Kapta::MD5VerifyData::ValidateRead", static_cast<int>(type), static_cast<long long>(p));
        Push(1006, text);
        Drop(&data->table);  // loaded again by the next read
        return false;
    }
    return true;
}

// The region grows to `end`; the table never shrinks.
bool Extend(MD5VerifyData* data, int64_t end) {
    if (end <= data->length)
        return true;
    const uint64_t count = BlockCount(end, data->frequency);
    if (count * k_DigestBytes > Limits::k_MaxMD5TableBytes)
        return false;
    data->length = end;
    data->blockCount = static_cast<uint32_t>(count);
    Grow(&data->table, static_cast<size_t>(count * k_DigestBytes));
    return true;
}

// Digests of the blocks [p, p + n) touches, with `in` as their new bytes.
bool HashBlocks(FileHandle* view, MD5VerifyData* data, const uint8_t* in, int64_t p, int64_t n) {
    const int64_t b = data->frequency;
    const int64_t end = p + n;
    for (int64_t start = p - p % b; start < end; start += b) {
        const uint32_t k = static_cast<uint32_t>(start / b);
        const int64_t blockEnd = std::min(start + b, data->length);
        const int64_t from = std::max(p, start);
        const int64_t to = std::min(end, blockEnd);
        uint8_t* digest = data->table.data + size_t(k) * k_DigestBytes;
        if (from == start && to == blockEnd) {
            MD5::Compute(digest, in + (start - p), static_cast<size_t>(blockEnd - start));
            continue;
        }
        // Partial: merge the bytes written before with the new ones.
        Grow(&data->blockBuffer, static_cast<size_t>(b));
        uint8_t* buffer = data->blockBuffer.data;
        std::memset(buffer, 0, static_cast<size_t>(b));
        const int64_t existingEnd = std::min(data->writtenEnd, blockEnd);
        if (existingEnd > start) {
            if (!ReadExact(view, buffer, start, existingEnd - start))
                return false;
            bool repaired = false;
            if (!ValidateBlock(view, data, buffer, k, static_cast<int32_t>(existingEnd - start), &repaired))
                return false;
        }
        std::memcpy(buffer + (from - start), in + (from - p), static_cast<size_t>(to - from));
        const int64_t hashEnd = std::min(std::max(data->writtenEnd, end), blockEnd);
        MD5::Compute(digest, buffer, static_cast<size_t>(hashEnd - start));
    }
    return true;
}

bool WriteRange(FileHandle* view, MD5VerifyData* data, const uint8_t* in, int64_t p, int64_t n) {
    data->dirty = true;
    if (!Extend(data, p + n) || !HashBlocks(view, data, in, p, n) || !WriteExact(view, in, p, n))
        return false;
    data->writtenEnd = std::max(data->writtenEnd, p + n);
    return true;
}

// The digests of what was written, behind it; nothing when nothing was
// written since they last went out.
bool WriteDigests(FileHandle* view, MD5VerifyData* data) {
    if (!data->writeMode || !data->dirty || !data->table.size || data->writtenEnd <= 0)
        return true;
    const uint64_t bytes = BlockCount(data->writtenEnd, data->frequency) * k_DigestBytes;
    if (bytes > data->table.size ||
        !WriteExact(view, data->table.data, data->writtenEnd, static_cast<int64_t>(bytes)))
        return false;
    data->dirty = false;
    return true;
}

bool VerifiedWrite(FileHandle* view, MD5VerifyData* data, const uint8_t* in, int64_t p, int64_t n) {
    data->writeMode = true;
    // Room for every digest of the region (a file read before, or not at
    // all, since its open).
    Grow(&data->table, static_cast<size_t>(uint64_t(data->blockCount) * k_DigestBytes));
    if (p < 0 || n < 0)
        return OutOfRange("System_Kapta::MD5VerifyData::ValidateWrite", p, n, data->length);
    // A gap before the data is filled with zeros, one block at a time.
    if (p > data->writtenEnd) {
        const int64_t b = data->frequency;
        Bytes zeros{nullptr, 0};
        Grow(&zeros, static_cast<size_t>(b));
        bool ok = true;
        while (ok && data->writtenEnd < p) {
            const int64_t at = data->writtenEnd;
            const int64_t upTo = std::min(p, at - at % b + b);
            ok = WriteRange(view, data, zeros.data, at, upTo - at);
        }
        Drop(&zeros);
        if (!ok)
            return false;
    }
    return n == 0 || WriteRange(view, data, in, p, n);
}

void DestroyHandlers(FileHandle* view) {
    if (IOHandler* handler = view->ioHandler) {
        if (view->ioHandlerOnHeap)
            delete handler;
        else
            handler->~IOHandler();
        view->ioHandler = nullptr;
        view->read = nullptr;
        view->write = nullptr;
    }
    if (KptErrorHandler* errors = view->errorHandler) {
        if (static_cast<void*>(errors) == view->errorHandlerRoom)
            errors->~KptErrorHandler();
        else
            delete errors;
        view->errorHandler = nullptr;
    }
}

bool FailOpen(const char* what, long long a, long long b) {
    char text[256];
    std::snprintf(text, sizeof text, "%s - %s %lld %lld", "System_Kapta::MD5VerifyData::Open", what, a, b);
    Push(1006, text);
    return false;
}

bool VerifyOpen(LayerDescriptor*, LayerRequest* request) {
    FileHandle* view = request->handle;
    const FileHandle* verified = static_cast<const FileHandle*>(request->blockEntry);
    if (!view || !verified)
        return FailOpen("no file to verify", 0, 0);
    const System_SFile::BlockEntry& entry = verified->blockEntry;
    const int64_t b = request->amount;
    if (b < Limits::k_MinMD5BlockSize || b > Limits::k_MaxMD5BlockSize)
        return FailOpen("bad block size", b, 0);
    const bool writeMode = (request->flags & k_OpenWrite) != 0;
    const uint64_t length = entry.storedSize ? entry.storedSize : entry.logicalSize;
    if (length > 0x7FFFFFFFFFFFFFFFull)
        return FailOpen("bad region length", static_cast<long long>(length), 0);
    const uint64_t tableBytes = BlockCount(static_cast<int64_t>(length), static_cast<int32_t>(b)) * k_DigestBytes;
    if (tableBytes > Limits::k_MaxMD5TableBytes)
        return FailOpen("digest table too large", static_cast<long long>(length), b);
    // Reading, the region and its digests lie inside the archive.
    System_SFile::Archive* archive = verified->archivePtr;
    const uint64_t room = !writeMode && archive ? System_SFile::ArchiveExtent(archive) : 0;
    if (room > 0) {
        if (entry.offset < 0 || static_cast<uint64_t>(entry.offset) > room ||
            length + tableBytes > room - static_cast<uint64_t>(entry.offset))
            return FailOpen("region outside the archive", static_cast<long long>(entry.offset),
                            static_cast<long long>(length));
    }
    MD5VerifyData* data = static_cast<MD5VerifyData*>(
        Vestrane::Memory::Allocate(sizeof(MD5VerifyData), Vestrane::Memory::k_ZeroFill));
    data->frequency = static_cast<int32_t>(b);
    data->length = static_cast<int64_t>(length);
    data->blockCount = static_cast<uint32_t>(tableBytes / k_DigestBytes);
    // A file that has its place already (opened to be changed) keeps the
    // digests it has until its first write: reads before it are checked
    // against them, as any read of the file is. A new file's table starts
    // empty, to be filled as it is written.
    data->writeMode = writeMode && entry.offset < 0;
    if (data->writeMode)
        Grow(&data->table, static_cast<size_t>(tableBytes));
    view->md5VerifyData = data;
    if (entry.offset >= 0)
        SetMD5RegionPosition(view, entry.offset);
    return true;
}

// The view's handler reads the region: its base follows the region
// position, which the writers move when they place a file.
void PointHandlerAtRegion(FileHandle* view) {
    if (view->ioHandler)
        view->ioHandler->SetBaseOffset(GetMD5RegionPosition(view));
}

bool VerifyRead(LayerDescriptor* layer, LayerRequest* request) {
    FileHandle* view = request->handle;
    MD5VerifyData* data = StateOf(view);
    if (!data)
        return Forward(layer, request);
    PointHandlerAtRegion(view);
    const int64_t p = request->position - GetMD5RegionPosition(view);
    if (!VerifiedRead(view, data, static_cast<uint8_t*>(request->buffer), p, request->amount))
        return false;
    return true;
}

bool VerifyWrite(LayerDescriptor* layer, LayerRequest* request) {
    FileHandle* view = request->handle;
    MD5VerifyData* data = StateOf(view);
    if (!data)
        return Forward(layer, request);
    PointHandlerAtRegion(view);
    const int64_t p = request->position - GetMD5RegionPosition(view);
    return VerifiedWrite(view, data, static_cast<const uint8_t*>(request->buffer), p, request->amount);
}

// A writer's finish: the digests go out before its entry is published.
bool VerifyFlush(LayerDescriptor*, LayerRequest* request) {
    MD5VerifyData* data = StateOf(request->handle);
    if (data)
        PointHandlerAtRegion(request->handle);
    return !data || WriteDigests(request->handle, data);
}

bool VerifyClose(LayerDescriptor*, LayerRequest* request) {
    FileHandle* view = request->handle;
    bool result = true;
    if (MD5VerifyData* data = StateOf(view)) {
        PointHandlerAtRegion(view);
        result = WriteDigests(view, data);
        Drop(&data->table);
        Drop(&data->blockBuffer);
        Vestrane::Memory::Free(data);
        view->md5VerifyData = nullptr;
    }
    DestroyHandlers(view);
    return result;
}

struct Registration {
    Registration() { RegisterLayer(STACK_MD5VERIFY, &Kptstack_MD5Verify); }
} s_registration;

} // namespace

void SetMD5RegionPosition(FileHandle* view, int64_t position) {
    view->md5VerifyRange[0] = static_cast<uint32_t>(static_cast<uint64_t>(position));
    view->md5VerifyRange[1] = static_cast<uint32_t>(static_cast<uint64_t>(position) >> 32);
}

int64_t GetMD5RegionPosition(const FileHandle* view) {
    return static_cast<int64_t>(uint64_t(view->md5VerifyRange[0]) | (uint64_t(view->md5VerifyRange[1]) << 32));
}

void RestartMD5Writes(FileHandle* view) {
    MD5VerifyData* data = view ? StateOf(view) : nullptr;
    if (!data)
        return;
    data->writeMode = true;
    data->writtenEnd = 0;
    data->length = 0;
    data->blockCount = 0;
    data->dirty = false;
    if (data->table.size)
        std::memset(data->table.data, 0, data->table.size);
}

const LayerDescriptor Kptstack_MD5Verify = {
    STACK_MD5VERIFY, nullptr,
    {VerifyOpen, VerifyClose, VerifyRead, VerifyWrite, VerifyFlush, nullptr, nullptr, nullptr, nullptr, nullptr},
    "MD5Verify"};

} // namespace System_Kapta
