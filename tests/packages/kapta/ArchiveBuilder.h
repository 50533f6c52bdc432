#pragma once
// A test-only archive builder: files stored raw, in sectors (any codec list,
// hand-made implode streams, checksums, the cipher) or as single units, the
// classic and the packed tables and the header, laid out as write-back lays
// them. It writes what the readers must read; it is not the writer.

#include <zlib.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "packages/kapta/KaptaReadHandlers.h"
#include "packages/kapta/MemoryArchive.h"
#include "packages/kapta/SComp.h"
#include "packages/kapta/SFileArchives.h"
#include "packages/kapta/SFilePackedTables.h"
#include "ImplodeEncoder.h"
#include "system/util/MD5.h"

namespace KaptaTest {

// Implode-codes `data` as literals and back-references at distance `period`
// (the data repeats with that period after its first `period` bytes).
inline Bytes ImplodePeriodic(const uint8_t* data, size_t size, uint32_t period) {
    Imploder imploder(false, 4);
    size_t at = 0;
    for (; at < size && at < period; ++at)
        imploder.Literal(data[at]);
    while (at < size) {
        const size_t left = size - at;
        if (left < 2) {
            imploder.Literal(data[at++]);
            continue;
        }
        const uint32_t length = static_cast<uint32_t>(left < 518 ? left : 518);
        imploder.Match(length, period);
        at += length;
    }
    return imploder.Finish();
}

struct FileSpec {
    std::string name;
    Bytes data;
    // Sectored with the dispatcher's codec list; empty: raw (unless implode).
    std::vector<System_SComp::Algorithm> codecs;
    // Sectored with compression byte 1, each sector imploded with this
    // period (0: not).
    uint32_t implodePeriod = 0;
    // With implodePeriod: compression byte 2, each sector's implode stream
    // behind the dispatcher's type byte 0x08.
    bool implodeTypeByte = false;
    bool singleUnit = false;
    bool checksums = false;
    bool enciphered = false;
    bool keyAdjusted = false;
    // A table of n + 1 words (no checksum slot).
    bool shortTable = false;
    uint32_t extraFlags = 0;
    uint16_t locale = 0;
    uint8_t md5[16] = {};
    // Stored bytes replaced after the build (crafted files).
    Bytes storedOverride;
};

struct Built {
    Bytes stored;
    uint32_t flags;
};

class ArchiveBuilder {
public:
    uint32_t version = 1;
    uint32_t sectorShift = 3;  // 4096-byte sectors
    bool compressTables = false;
    bool packed = false;       // also write the packed tables (version 3)
    uint32_t hashSlots = 0;    // 0: from the file count
    // Version 3: one MD5 per started block after each file and table.
    uint32_t md5BlockSize = 0;
    std::vector<FileSpec> files;

    uint32_t SectorSize() const { return 512u << sectorShift; }

    // Stored bytes and flags of one file placed at `offset`.
    Built Store(const FileSpec& f, int64_t offset) const {
        Built out{{}, System_SFile::k_FileExists | f.extraFlags};
        const bool sectored = !f.codecs.empty() || f.implodePeriod != 0;
        if (!sectored) {
            out.stored = f.data;
            return out;
        }
        out.flags |= (f.implodePeriod && !f.implodeTypeByte) ? 0x0100u : 0x0200u;
        System_SFile::BlockEntry entry{};
        entry.offset = offset;
        entry.logicalSize = f.data.size();
        entry.flags = out.flags | (f.keyAdjusted ? System_SFile::k_FileKeyAdjusted : 0u);
        if (f.enciphered)
            out.flags |= 0x10000u | (f.keyAdjusted ? System_SFile::k_FileKeyAdjusted : 0u);
        entry.flags = out.flags;
        const uint32_t key = System_Kapta::FileKeyOf(nullptr, f.name.c_str(), entry);
        const uint32_t size = f.singleUnit ? static_cast<uint32_t>(f.data.size()) : SectorSize();
        const uint32_t n = f.data.empty() ? 0 : static_cast<uint32_t>((f.data.size() - 1) / size + 1);
        std::vector<Bytes> sectors;
        std::vector<uint32_t> sums;
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* src = f.data.data() + static_cast<size_t>(i) * size;
            const uint32_t length = static_cast<uint32_t>(std::min<size_t>(size, f.data.size() - static_cast<size_t>(i) * size));
            Bytes s;
            if (f.implodePeriod) {
                s = ImplodePeriodic(src, length, f.implodePeriod);
                if (f.implodeTypeByte)
                    s.insert(s.begin(), System_SComp::k_TypeImplode);
                if (s.size() >= length)
                    s.assign(src, src + length);
            } else {
                s.resize(length);
                uint32_t produced = length;
                int needs = 0;
                System_SComp::Compress(s.data(), &produced, &needs, src, length,
                                       static_cast<uint32_t>(f.codecs.size()), f.codecs.data());
                s.resize(produced);
            }
            uint32_t sum = static_cast<uint32_t>(adler32(adler32(0, Z_NULL, 0), s.data(), static_cast<uInt>(s.size())));
            sums.push_back(sum ? sum : 0xFFFFFFFFu);
            if (f.enciphered)
                System_SFile::EncipherBlock(s.data(), static_cast<uint32_t>(s.size()) & ~3u, key + i);
            sectors.push_back(s);
        }
        if (f.singleUnit) {
            out.flags |= System_SFile::k_FileSingleUnit;
            out.stored = sectors.empty() ? Bytes() : sectors[0];
            return out;
        }
        const uint32_t words = f.shortTable ? n + 1 : n + 2;
        std::vector<uint32_t> table(n + 2);
        uint32_t at = words * 4;
        for (uint32_t i = 0; i < n; ++i) {
            table[i] = at;
            at += static_cast<uint32_t>(sectors[i].size());
        }
        table[n] = at;
        Bytes checksumBytes;
        if (f.checksums) {
            out.flags |= System_SFile::k_FileSectorChecksums;
            Bytes raw(n * 4);
            for (uint32_t i = 0; i < n; ++i)
                System_SFile::Store32(raw.data() + i * 4, sums[i]);
            checksumBytes.resize(raw.size());
            uint32_t produced = static_cast<uint32_t>(raw.size());
            int needs = 0;
            const System_SComp::Algorithm sparse = {System_SComp::k_TypeSparse, 0};
            System_SComp::Compress(checksumBytes.data(), &produced, &needs, raw.data(), produced, 1, &sparse);
            checksumBytes.resize(produced);
        }
        table[n + 1] = at + static_cast<uint32_t>(checksumBytes.size());
        Bytes tableBytes(words * 4);
        for (uint32_t i = 0; i < words; ++i)
            System_SFile::Store32(tableBytes.data() + i * 4, table[i]);
        if (f.enciphered)
            System_SFile::EncipherBlock(tableBytes.data(), static_cast<uint32_t>(tableBytes.size()), key - 1);
        out.stored = tableBytes;
        for (const Bytes& s : sectors)
            out.stored.insert(out.stored.end(), s.begin(), s.end());
        out.stored.insert(out.stored.end(), checksumBytes.begin(), checksumBytes.end());
        return out;
    }

    // The archive's bytes (relative to its start).
    Bytes Build() const {
        MemoryBytes memory;
        System_SFile::Archive archive;
        memory.Attach(&archive);
        System_SFile::Store16(archive.header + System_SFile::k_HdrVersion, static_cast<uint16_t>(version));
        archive.sectorSize = SectorSize();
        archive.compressTables = compressTables;
        if (version >= 3)
            System_SFile::Store32(archive.header + System_SFile::k_HdrMD5BlockSize, md5BlockSize);
        uint64_t cursor = System_SFile::HeaderSizeForVersion(version);
        const uint32_t slots = hashSlots ? hashSlots : System_SFile::HashTableSizeForFiles(static_cast<uint32_t>(files.size()));
        archive.hashTable.assign(slots, System_SFile::HashSlot{System_SFile::k_SlotEmpty, System_SFile::k_SlotEmpty,
                                                              0xFFFF, 0xFF, 0, System_SFile::k_SlotEmpty});
        memory.bytes.resize(cursor);
        for (size_t i = 0; i < files.size(); ++i) {
            const FileSpec& f = files[i];
            Built b = Store(f, static_cast<int64_t>(cursor));
            if (!f.storedOverride.empty())
                b.stored = f.storedOverride;
            System_SFile::BlockEntry e{};
            e.offset = static_cast<int64_t>(cursor);
            e.storedSize = b.stored.size();
            e.logicalSize = f.data.size();
            e.flags = b.flags;
            std::memcpy(e.md5, f.md5, 16);
            archive.blockTable.push_back(e);
            if (!b.stored.empty())
                MemoryBytes::Write(&memory, b.stored.data(), cursor, static_cast<uint32_t>(b.stored.size()));
            cursor += b.stored.size();
            if (md5BlockSize && version >= 3) {
                for (size_t at = 0; at < b.stored.size(); at += md5BlockSize) {
                    uint8_t digest[16];
                    Vestrane::Util::MD5::Compute(digest, b.stored.data() + at,
                                                 std::min<size_t>(md5BlockSize, b.stored.size() - at));
                    MemoryBytes::Write(&memory, digest, cursor, 16);
                    cursor += 16;
                }
            }
            PlaceName(&archive, f.name, f.locale, static_cast<uint32_t>(i));
        }
        archive.writeCursor = cursor;
        if (packed) {
            archive.newBlockTable = new System_SFile::BlockEntryTable(static_cast<uint32_t>(files.size()), archive.flags);
            archive.newBlockTable->Build(archive.blockTable.data(), static_cast<uint32_t>(files.size()));
            std::vector<Vestrane::CoreString> names;
            for (const FileSpec& f : files)
                names.emplace_back(f.name.c_str());
            if (!System_SFile::BuildHashEntryTable(&archive, names) || !System_SFile::WriteHashEntryTable(&archive) ||
                !System_SFile::WriteBlockEntryTable(&archive))
                return {};
        }
        bool high = false;
        if (!System_SFile::WriteHashTable(&archive) || !System_SFile::WriteBlockTable(&archive, &high, true))
            return {};
        if (high && !System_SFile::WriteHighOffsetTable(&archive, true))
            return {};
        if (!System_SFile::WriteArchiveHeader(&archive))
            return {};
        return memory.bytes;
    }

    static void PlaceName(System_SFile::Archive* archive, const std::string& name, uint16_t locale, uint32_t index) {
        const uint32_t n = static_cast<uint32_t>(archive->hashTable.size());
        uint32_t slot = System_SFile::HashName(name.c_str(), 0) & (n - 1);
        while (archive->hashTable[slot].blockIndex != System_SFile::k_SlotEmpty)
            slot = (slot + 1) & (n - 1);
        archive->hashTable[slot] = {System_SFile::HashName(name.c_str(), 1), System_SFile::HashName(name.c_str(), 2),
                                    locale, 0, 0, index};
    }
};

inline bool WriteFileBytes(const std::string& path, const Bytes& bytes, size_t leading = 0) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    Bytes junk(leading, 0x5A);
    out.write(reinterpret_cast<const char*>(junk.data()), static_cast<std::streamsize>(junk.size()));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace KaptaTest
