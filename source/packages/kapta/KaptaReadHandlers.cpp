// The raw and the sector read handlers.

#include "KaptaReadHandlers.h"

#include <zlib.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "SComp.h"
#include "SFileArchives.h"
#include "system/debug/ErrorStack.h"
#include "system/memory/Memory.h"

namespace System_Kapta {

namespace {

using System_SFile::Archive;
using System_SFile::BlockEntry;

constexpr int32_t k_Category = 4;

void Push(int32_t code, const char* text) { Vestrane::Debug::PushError(code, text, k_Category); }

uint32_t* AllocateWords(uint64_t count) {
    return static_cast<uint32_t*>(
        Vestrane::Memory::Allocate(static_cast<size_t>(count * 4), Vestrane::Memory::k_ZeroFill));
}

bool Overlaps(const void* a, size_t aLength, const void* b, size_t bLength) {
    const uint8_t* x = static_cast<const uint8_t*>(a);
    const uint8_t* y = static_cast<const uint8_t*>(b);
    return x < y + bLength && y < x + aLength;
}

// The words of a table as the file holds them, turned into host order.
void WordsFromFile(uint32_t* words, uint64_t count) {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(words);
    for (uint64_t i = 0; i < count; ++i)
        words[i] = System_SFile::Load32(bytes + i * 4);
}

} // namespace

// ---------------------------------------------------------------------------
// Read functions installed in the handle

bool CallReadData(IOHandler* handler, void* buffer, int64_t position, int32_t* amount) {
    return handler->ReadData(buffer, position, amount);
}

bool CallFirstRead(IOHandler* handler, void* buffer, int64_t position, int32_t* amount) {
    FileHandle* handle = handler->Handle();
    handle->read = &CallReadData;
    if (handler->InitializeAndRead(buffer, position, amount))
        return true;
    handle->read = &CallFirstRead;
    return false;
}

bool CallWriteData(IOHandler* handler, const void* buffer, int64_t position, int32_t amount) {
    return handler->WriteData(buffer, position, amount);
}

uint32_t FileKeyOf(const Archive* archive, const char* name, const BlockEntry& entry) {
    const char* component = name ? name : "";
    for (const char* p = component; *p; ++p)
        if (*p == '/' || *p == '\\')
            component = p + 1;
    uint32_t key = System_SFile::HashName(component, 3);
    if (entry.flags & System_SFile::k_FileKeyAdjusted) {
        // Entry offsets here are relative to the archive's start: the
        // file's position minus the low 32 bits of the start.
        (void)archive;
        key = (static_cast<uint32_t>(entry.offset) + key) ^ static_cast<uint32_t>(entry.logicalSize);
    }
    return key;
}

// ---------------------------------------------------------------------------
// KaptaReadHandler

int32_t KaptaReadHandler::ClampReadAmount(int32_t amount, FileHandle* handle, int64_t position) {
    return Clamp(amount, position, handle->blockEntry.storedSize);
}

bool KaptaReadHandler::ReadData(void* buffer, int64_t position, int32_t* amount) {
    if (ReadRawData(buffer, position, *amount))
        return true;
    char text[256];
    std::snprintf(text, sizeof text, "%s - PerformRead error %lld %d", "System_Kapta::KaptaReadHandler::ReadData",
                  static_cast<long long>(position), *amount);
    Push(104, text);
    // A streamed archive file is repaired by the archive API's recovery.
    if (!m_handle->archivePtr || ArchiveFileIsStreamed() || !m_handle->errorHandler)
        return false;
    return m_handle->errorHandler->HandleFileReadError(m_handle, buffer, position, *amount);
}

// ---------------------------------------------------------------------------
// SectorReadHandler

SectorReadHandler::SectorReadHandler(FileHandle* handle, FileHandle* archiveFile, void* table)
    : KaptaReadHandler(handle, archiveFile) {
    const BlockEntry& entry = handle->blockEntry;
    const Archive* archive = handle->archivePtr;
    m_enciphered = (entry.flags & System_SFile::k_FileCipherMask) != 0;
    m_implode = ((entry.flags & System_SFile::k_FileSectorMask) >> 8) != System_SComp::k_TypeZlib;
    if (m_enciphered)
        m_fileKey = FileKeyOf(archive, handle->name, entry);
    const bool singleUnit = (entry.flags & System_SFile::k_FileSingleUnit) != 0;
    if (singleUnit) {
        m_sectorSize = static_cast<uint32_t>(entry.logicalSize);
        m_sectorCount = entry.logicalSize ? 1 : 0;
    } else {
        m_sectorSize = archive ? archive->sectorSize : 0;
        m_sectorCount = static_cast<uint32_t>(System_Kapta::SectorCount(entry.logicalSize, m_sectorSize));
    }
    if (table) {
        m_table = static_cast<uint32_t*>(table);
        m_tableState = k_TableInRoom;
    }
    if (singleUnit) {
        if (!m_table) {
            m_table = AllocateWords(3);
            m_tableState = k_TableOnHeap;
        }
        m_table[0] = 0;
        m_table[1] = m_table[2] = static_cast<uint32_t>(entry.storedSize);
    }
}

SectorReadHandler::~SectorReadHandler() {
    ReleaseTables();
    if (m_tableState == k_TableOnHeap && m_table)
        Vestrane::Memory::Free(m_table);
    if (m_sectorBuffer)
        Vestrane::Memory::Free(m_sectorBuffer);
}

void SectorReadHandler::ReleaseTables() {
    if (m_checksums) {
        Vestrane::Memory::Free(m_checksums);
        m_checksums = nullptr;
    }
}

int32_t SectorReadHandler::ClampReadAmount(int32_t amount, FileHandle* handle, int64_t position) {
    return Clamp(amount, position, handle->blockEntry.logicalSize);
}

uint32_t SectorReadHandler::SectorLength(uint32_t index) const {
    if (index + 1 < m_sectorCount)
        return m_sectorSize;
    const uint64_t logical = m_handle->blockEntry.logicalSize;
    return static_cast<uint32_t>(logical - static_cast<uint64_t>(m_sectorCount - 1) * m_sectorSize);
}

void SectorReadHandler::PushEntryError(int32_t code, const char* operation, const char* what) {
    const BlockEntry& e = m_handle->blockEntry;
    char text[512];
    std::snprintf(text, sizeof text, "%s - %s entry: %lld %llu %llu %u %d", operation, what,
                  static_cast<long long>(e.offset), static_cast<unsigned long long>(e.storedSize),
                  static_cast<unsigned long long>(e.logicalSize), e.flags, e.delta);
    Push(code, text);
}

bool SectorReadHandler::InitializeAndRead(void* buffer, int64_t position, int32_t* amount) {
    if (InitializeSectorTable() && ReadData(buffer, position, amount))
        return true;
    // CallFirstRead puts itself back: the next read initializes again.
    ReleaseTables();
    char text[256];
    std::snprintf(text, sizeof text, "%s - fail to repair offset %lld amount %d",
                  "System_Kapta::SectorReadHandler::InitializeAndRead", static_cast<long long>(position), *amount);
    Push(87, text);
    return false;
}

bool SectorReadHandler::InitializeSectorTable() {
    const uint32_t n = m_sectorCount;
    if (n == 0 || m_sectorSize == 0)
        return false;
    if (m_handle->blockEntry.flags & System_SFile::k_FileSingleUnit)
        return true;
    const uint64_t words = static_cast<uint64_t>(n) + 2;
    if (!m_table) {
        m_table = AllocateWords(words);
        m_tableState = k_TableOnHeap;
    }
    // A table of n + 1 words may be followed by little data: read no further
    // than the stored bytes.
    const uint64_t stored = m_handle->blockEntry.storedSize;
    const uint32_t size = static_cast<uint32_t>(words * 4 < stored ? words * 4 : stored);
    std::memset(m_table, 0, static_cast<size_t>(words * 4));
    if (!ReadRawData(m_table, 0, static_cast<int32_t>(size))) {
        const bool streamed = ArchiveFileIsStreamed();
        char text[256];
        std::snprintf(text, sizeof text, "%s - fail to read sector table of size:%u, streaming:%d",
                      "System_Kapta::SectorReadHandler::InitializeSectorTable", size, streamed ? 1 : 0);
        Push(104, text);
        if (!streamed || !m_handle->errorHandler ||
            !m_handle->errorHandler->HandleSectorTableError(m_handle, m_table, 0, static_cast<int32_t>(size)))
            return false;
    }
    if (m_enciphered)
        System_SFile::DecipherBlock(m_table, static_cast<uint32_t>(words * 4), m_fileKey - 1);
    WordsFromFile(m_table, words);
    return ValidateSectorTable() && InitializeChecksumTable();
}

bool SectorReadHandler::ValidateSectorTable() {
    const uint32_t n = m_sectorCount;
    const uint64_t stored = m_handle->blockEntry.storedSize;
    uint32_t* t = m_table;
    auto fail = [&](uint32_t i) {
        char what[128];
        std::snprintf(what, sizeof what, "fail to validate %u %u %u", i, t[i], i ? t[i - 1] : 0u);
        PushEntryError(104, "System_Kapta::SectorReadHandler::ValidateSectorTable", what);
        return false;
    };
    const bool shortForm = static_cast<uint32_t>(t[0] - 4 * n - 4) <= 3;
    // The table lies before the first sector.
    if (!shortForm && static_cast<uint64_t>(t[0]) < (static_cast<uint64_t>(n) + 2) * 4)
        return fail(0);
    for (uint32_t i = 1; i <= n; ++i) {
        if (t[i] <= t[i - 1] || t[i] > stored)
            return fail(i);
        // No sector is stored larger than it reads: the in-place decode
        // relies on it.
        if (t[i] - t[i - 1] > SectorLength(i - 1))
            return fail(i);
    }
    if (shortForm)
        t[n + 1] = t[n];
    else if (t[n + 1] < t[n] || t[n + 1] > stored)
        return fail(n + 1);
    return true;
}

bool SectorReadHandler::InitializeChecksumTable() {
    static const char k_Name[] = "System_Kapta::SectorReadHandler::InitializeChecksumTable";
    const uint32_t n = m_sectorCount;
    const uint32_t begin = m_table[n];
    const uint32_t length = m_table[n + 1] - begin;
    // Only an entry whose flags say its sectors carry checksums has a table.
    if (length == 0 || !(m_handle->blockEntry.flags & System_SFile::k_FileSectorChecksums))
        return true;
    char text[256];
    // A table the readers cannot use is given to the error handler; one that
    // answers true leaves the file without checksums.
    auto giveUp = [&](int32_t code) {
        Push(code, text);
        ReleaseTables();
        return m_handle->errorHandler && m_handle->errorHandler->HandleChecksumTableError(m_handle);
    };
    const uint64_t full = static_cast<uint64_t>(n) * 4;
    if (full < length) {
        std::snprintf(text, sizeof text, "%s - fail to validate checksum %u %u", k_Name, length,
                      static_cast<uint32_t>(full));
        return giveUp(104);
    }
    std::vector<uint8_t, Vestrane::Memory::AllocSTL<uint8_t>> stored(length);
    if (!ReadRawData(stored.data(), begin, static_cast<int32_t>(length))) {
        std::snprintf(text, sizeof text, "%s - fail to read checksum %u %u", k_Name, begin, length);
        return giveUp(104);
    }
    m_checksums = AllocateWords(n);
    uint32_t produced = static_cast<uint32_t>(full);
    if (!System_SComp::Decompress(m_checksums, &produced, stored.data(), length) || produced != full) {
        std::snprintf(text, sizeof text, "%s - fail to decompress checksum %u", k_Name, length);
        return giveUp(1006);
    }
    WordsFromFile(m_checksums, n);
    return true;
}

bool SectorReadHandler::Transform(uint8_t* output, uint32_t outputLength, const uint8_t* stored,
                                  uint32_t storedLength) {
    if (storedLength == 0 || storedLength > outputLength)
        return false;
    if (storedLength == outputLength) {
        if (output != stored)
            std::memmove(output, stored, storedLength);
        return true;
    }
    uint32_t produced = outputLength;
    if (!m_implode)
        return System_SComp::Decompress(output, &produced, stored, storedLength) && produced == outputLength;
    // The implode decoder reads and writes as it goes: never in place.
    if (Overlaps(output, outputLength, stored, storedLength)) {
        std::vector<uint8_t, Vestrane::Memory::AllocSTL<uint8_t>> copy(stored, stored + storedLength);
        return System_SComp::ImplodeDecompress(output, &produced, copy.data(), storedLength) &&
               produced == outputLength;
    }
    return System_SComp::ImplodeDecompress(output, &produced, stored, storedLength) && produced == outputLength;
}

bool SectorReadHandler::ProcessSector(uint8_t* output, uint8_t* stored, uint32_t storedLength,
                                      uint32_t outputLength, uint32_t index) {
    if (m_enciphered)
        System_SFile::DecipherBlock(stored, storedLength & ~3u, m_fileKey + index);
    if (m_checksums && m_checksums[index] != 0) {
        uint32_t sum = static_cast<uint32_t>(adler32(adler32(0, Z_NULL, 0), stored, storedLength));
        if (sum == 0)
            sum = 0xFFFFFFFFu;
        if (sum != m_checksums[index])
            return false;
    }
    return Transform(output, outputLength, stored, storedLength);
}

bool SectorReadHandler::ProcessSectors(uint8_t* output, const uint8_t* stored, uint32_t first, uint32_t last) {
    for (uint32_t i = first; i <= last; ++i) {
        uint8_t* in = const_cast<uint8_t*>(stored) + (m_table[i] - m_table[first]);
        const uint32_t storedLength = m_table[i + 1] - m_table[i];
        const uint32_t outputLength = SectorLength(i);
        uint8_t* out = output + static_cast<size_t>(i - first) * m_sectorSize;
        if (ProcessSector(out, in, storedLength, outputLength, i))
            continue;
        char what[128];
        std::snprintf(what, sizeof what, "transform error %u, %u %u", i, storedLength, outputLength);
        PushEntryError(1006, "System_Kapta::SectorReadHandler::ProcessSectors", what);
        if (!m_handle->errorHandler || !m_handle->errorHandler->HandleSectorError(static_cast<int32_t>(i)))
            return false;
        // A skipped sector reads as zeros, never as what was left there.
        std::memset(out, 0, outputLength);
    }
    return true;
}

bool SectorReadHandler::ReadAndDecompressData(uint8_t* buffer, uint32_t first, uint32_t last) {
    const uint64_t output =
        static_cast<uint64_t>(m_sectorSize) * (last - first) + SectorLength(last);
    const uint32_t storedLength = m_table[last + 1] - m_table[first];
    // Validation keeps every sector's stored bytes within its output.
    if (storedLength > output)
        return false;
    uint8_t* tail = buffer + (output - storedLength);
    if (!ReadRawData(tail, m_table[first], static_cast<int32_t>(storedLength))) {
        char what[160];
        std::snprintf(what, sizeof what, "PerformRead error %u %u %u %u",
                      static_cast<uint32_t>(static_cast<uint64_t>(first) * m_sectorSize), m_table[first],
                      storedLength, static_cast<uint32_t>(output));
        PushEntryError(104, "System_Kapta::SectorReadHandler::ReadAndDecompressData", what);
        return false;
    }
    return ProcessSectors(buffer, tail, first, last);
}

bool SectorReadHandler::LoadSectorBuffer(uint32_t index) {
    if (m_bufferedSector == static_cast<int64_t>(index))
        return true;
    if (!m_sectorBuffer)
        m_sectorBuffer = static_cast<uint8_t*>(Vestrane::Memory::Allocate(m_sectorSize, Vestrane::Memory::k_ZeroFill));
    // Noted only once decoded: a failed sector is never served later.
    m_bufferedSector = -1;
    if (!ReadAndDecompressData(m_sectorBuffer, index, index))
        return false;
    m_bufferedSector = index;
    return true;
}

bool SectorReadHandler::ReadData(void* buffer, int64_t position, int32_t* amount) {
    const uint64_t logical = m_handle->blockEntry.logicalSize;
    const uint64_t size = m_sectorSize;
    const uint64_t begin = static_cast<uint64_t>(position);
    const uint64_t end = begin + static_cast<uint64_t>(*amount);
    bool ok = m_sectorCount != 0 && size != 0 && position >= 0 && *amount >= 0 && end <= logical;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const bool endAligned = end % size == 0 || end == logical;
    if (ok && begin % size == 0 && endAligned) {
        if (end > begin)
            ok = ReadAndDecompressData(out, static_cast<uint32_t>(begin / size), static_cast<uint32_t>((end - 1) / size));
    } else {
        for (uint64_t at = begin; ok && at < end;) {
            const uint32_t index = static_cast<uint32_t>(at / size);
            const uint64_t sectorStart = static_cast<uint64_t>(index) * size;
            const uint64_t sectorEnd = sectorStart + SectorLength(index);
            if (at == sectorStart && end >= sectorEnd) {
                // Whole sectors straight into the caller's buffer; with an
                // aligned end (or the file's) the rest goes in this step.
                const uint32_t last = endAligned ? static_cast<uint32_t>((end - 1) / size)
                                                 : static_cast<uint32_t>(end / size) - 1;
                ok = ReadAndDecompressData(out + (at - begin), index, last);
                const uint64_t runEnd = static_cast<uint64_t>(last) * size + SectorLength(last);
                at = runEnd < end ? runEnd : end;
                continue;
            }
            ok = LoadSectorBuffer(index);
            if (!ok)
                break;
            const uint64_t stop = end < sectorEnd ? end : sectorEnd;
            std::memcpy(out + (at - begin), m_sectorBuffer + (at - sectorStart), static_cast<size_t>(stop - at));
            at = stop;
        }
    }
    if (ok)
        return true;
    if (!m_handle->archivePtr || ArchiveFileIsStreamed())
        return false;
    if (m_handle->errorHandler && m_handle->errorHandler->HandleFileReadError(m_handle, buffer, position, *amount))
        return true;
    char text[256];
    std::snprintf(text, sizeof text, "%s - fail to repair non-streamed file offset %lld amount %d",
                  "System_Kapta::SectorReadHandler::ReadData", static_cast<long long>(position), *amount);
    Push(87, text);
    return false;
}

} // namespace System_Kapta
