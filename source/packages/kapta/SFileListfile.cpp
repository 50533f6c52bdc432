// The listfile cache, known names and the "(attributes)" encoding.

#include "SFileListfile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "SFile.h"
#include "SFileArchives.h"
#include "SFileLimits.h"
#include "SFileModify.h"
#include "SFilePackedTables.h"
#include "SFileRepair.h"

namespace System_SFile {

const char k_ListfileName[] = "(listfile)";
const char k_AttributesName[] = "(attributes)";
const char k_SignatureName[] = "(signature)";
const char k_PatchMetadataName[] = "(patch_metadata)";

namespace {

// Names that hash alike compare alike: letter case and the two separators
// do not matter.
int FoldAscii(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 'a';
    return c == '/' ? '\\' : c;
}

int CompareIgnoringCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const int x = FoldAscii(static_cast<unsigned char>(*a));
        const int y = FoldAscii(static_cast<unsigned char>(*b));
        if (x != y || x == 0)
            return x - y;
    }
}

} // namespace

bool IsSpecialName(const char* name) {
    return std::strcmp(name, k_ListfileName) == 0 || std::strcmp(name, k_AttributesName) == 0 ||
           std::strcmp(name, k_SignatureName) == 0;
}

void DestroyListfile(Listfile* listfile) { delete listfile; }

// ---------------------------------------------------------------------------
// The cache

Listfile::~Listfile() { Clear(); }

void Listfile::Clear() {
    for (Buffer* b = m_buffers; b;) {
        Buffer* next = b->next;
        Vestrane::Memory::Free(b->data);
        delete b;
        b = next;
    }
    m_buffers = nullptr;
    m_names.clear();
}

void Listfile::Load(const char* text, size_t length) {
    char* data = ReserveText(length);
    if (data)
        std::memcpy(data, text, length);
    AdoptText(length);
}

char* Listfile::ReserveText(size_t length) {
    Clear();
    if (length == 0)
        return nullptr;
    char* data = static_cast<char*>(Vestrane::Memory::Allocate(length + 1, Vestrane::Memory::k_ZeroFill));
    m_buffers = new Buffer{data, static_cast<uint32_t>(length + 1 > 0xFFFFFFFFu ? 0xFFFFFFFFu : length + 1), 0,
                           nullptr};
    return data;
}

void Listfile::AdoptText(size_t length) {
    if (!m_buffers || length == 0)
        return;
    char* data = m_buffers->data;
    ForEachListedName(data, length, [&](size_t start, size_t) { m_names.push_back(data + start); });
    // The line ends become the names' terminators.
    for (size_t i = 0; i < length; ++i)
        if (data[i] == '\r' || data[i] == '\n')
            data[i] = '\0';
}

void Listfile::Discard() { Clear(); }

const char* Listfile::AddName(const char* name) {
    const size_t length = std::strlen(name);
    if (length + 1 >= k_ListfileBufferSize)
        return nullptr;
    Buffer* buffer = m_buffers;
    while (buffer && buffer->free <= length + 1)
        buffer = buffer->next;
    if (!buffer) {
        buffer = new Buffer{static_cast<char*>(Vestrane::Memory::Allocate(k_ListfileBufferSize, Vestrane::Memory::k_ZeroFill)),
                            k_ListfileBufferSize, k_ListfileBufferSize, nullptr};
        // Appended, so the names read from the archive stay first.
        Buffer** tail = &m_buffers;
        while (*tail)
            tail = &(*tail)->next;
        *tail = buffer;
    }
    char* copy = buffer->data + (buffer->size - buffer->free);
    std::memcpy(copy, name, length + 1);
    buffer->free -= static_cast<uint32_t>(length + 1);
    m_names.push_back(copy);
    return copy;
}

std::vector<Listfile::Item, Vestrane::Memory::AllocSTL<Listfile::Item>> Listfile::Enumerate() const {
    std::vector<Item, Vestrane::Memory::AllocSTL<Item>> items;
    items.reserve(m_names.size() + 3);
    bool seen[3] = {false, false, false};
    const char* const specials[3] = {k_SignatureName, k_ListfileName, k_AttributesName};
    for (const char* name : m_names) {
        bool special = false;
        for (int i = 0; i < 3; ++i)
            if (std::strcmp(name, specials[i]) == 0) {
                special = true;
                seen[i] = true;
            }
        items.push_back({name, special});
    }
    for (int i = 0; i < 3; ++i)
        if (!seen[i])
            items.push_back({specials[i], true});
    return items;
}

// ---------------------------------------------------------------------------
// Known names

bool KnownNameLess(const KnownName& a, const KnownName& b) {
    if (!a.name || !b.name) {
        if (a.name != b.name)
            return !a.name;
        return a.blockIndex < b.blockIndex;
    }
    const int order = CompareIgnoringCase(a.name, b.name);
    return order != 0 ? order < 0 : a.blockIndex < b.blockIndex;
}

bool KnownNameOrder::operator()(const KnownName& a, const KnownName& b) const { return KnownNameLess(a, b); }

bool KnownNameOrder::operator()(const KnownName& a, const char* name) const {
    return !a.name || CompareIgnoringCase(a.name, name) < 0;
}

bool KnownNameOrder::operator()(const char* name, const KnownName& b) const {
    return b.name && CompareIgnoringCase(name, b.name) < 0;
}

namespace {

// The known names become `names`: sorted once, then each placed at the end
// of the set (no search).
void SetKnownNames(Archive* archive, std::vector<KnownName, Vestrane::Memory::AllocSTL<KnownName>>* names) {
    std::stable_sort(names->begin(), names->end(), KnownNameLess);
    archive->knownNames.clear();
    archive->knownNamesAdded.clear();
    for (const KnownName& k : *names)
        archive->knownNames.insert(archive->knownNames.end(), k);
}

// Past this many names added, a removal puts them in order first rather
// than look through them.
constexpr size_t k_AddedNamesSearched = 1024;

} // namespace

void SettleKnownNames(Archive* archive) {
    auto& added = archive->knownNamesAdded;
    if (added.empty())
        return;
    std::stable_sort(added.begin(), added.end(), KnownNameLess);
    std::vector<KnownName, Vestrane::Memory::AllocSTL<KnownName>> merged;
    merged.reserve(archive->knownNames.size() + added.size());
    std::merge(archive->knownNames.begin(), archive->knownNames.end(), added.begin(), added.end(),
               std::back_inserter(merged), KnownNameLess);
    added.clear();
    archive->knownNames.clear();
    for (const KnownName& k : merged)
        archive->knownNames.insert(archive->knownNames.end(), k);
}

void AddKnownName(Archive* archive, const char* name, uint32_t blockIndex) {
    archive->knownNamesAdded.push_back(KnownName{name, blockIndex});
}

void RemoveKnownName(Archive* archive, const char* name) {
    if (!name)
        return;
    if (archive->knownNamesAdded.size() > k_AddedNamesSearched)
        SettleKnownNames(archive);
    const auto range = archive->knownNames.equal_range(name);
    archive->knownNames.erase(range.first, range.second);
    auto& added = archive->knownNamesAdded;
    added.erase(std::remove_if(added.begin(), added.end(),
                               [name](const KnownName& k) { return k.name && CompareIgnoringCase(k.name, name) == 0; }),
                added.end());
}

void RemoveKnownName(Archive* archive, const char* name, uint32_t blockIndex) {
    if (!name)
        return;
    if (archive->knownNamesAdded.size() > k_AddedNamesSearched)
        SettleKnownNames(archive);
    auto it = archive->knownNames.find(KnownName{name, blockIndex});
    if (it != archive->knownNames.end()) {
        archive->knownNames.erase(it);
        return;
    }
    auto& added = archive->knownNamesAdded;
    for (auto k = added.begin(); k != added.end(); ++k)
        if (k->blockIndex == blockIndex && k->name && CompareIgnoringCase(k->name, name) == 0) {
            added.erase(k);
            return;
        }
}

bool ResolveListfileNames(Archive* archive, const char* archiveName) {
    struct Slot {
        uint32_t a, b, blockIndex;
        bool matched;
    };
    std::vector<Slot, Vestrane::Memory::AllocSTL<Slot>> slots;
    for (const HashSlot& s : archive->hashTable)
        if (s.blockIndex < k_SlotDeleted)
            slots.push_back({s.checkA, s.checkB, s.blockIndex, false});
    std::stable_sort(slots.begin(), slots.end(),
                     [](const Slot& x, const Slot& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
    // Marks every slot with the name's checks; the first one's block index,
    // or k_NotFound when none has them.
    auto match = [&slots](const char* name) {
        const uint32_t a = HashName(name, 1), b = HashName(name, 2);
        auto it = std::lower_bound(slots.begin(), slots.end(), a,
                                   [b](const Slot& s, uint32_t key) { return s.a != key ? s.a < key : s.b < b; });
        uint32_t found = k_NotFound;
        for (; it != slots.end() && it->a == a && it->b == b; ++it) {
            if (found == k_NotFound)
                found = it->blockIndex;
            it->matched = true;
        }
        return found;
    };
    std::vector<KnownName, Vestrane::Memory::AllocSTL<KnownName>> found;
    for (const char* special : {k_ListfileName, k_AttributesName, k_SignatureName, k_PatchMetadataName})
        if (match(special) != k_NotFound)
            found.push_back({special, k_NotFound});
    if (Listfile* cache = archive->listfile.cache)
        for (const char* name : cache->Names()) {
            if (!*name)
                continue;
            const uint32_t index = match(name);
            if (index != k_NotFound)
                found.push_back({name, index});
            else if (!IsSpecialName(name) && std::strcmp(name, k_PatchMetadataName) != 0)
                std::fprintf(stderr, "Listfile references unknown file \"%s\"!\n", name);
        }
    SetKnownNames(archive, &found);
    bool complete = true;
    for (const Slot& s : slots)
        if (!s.matched)
            complete = false;
    if (!complete)
        std::fprintf(stderr, "Archive \"%s\" has an incomplete listfile!\n", archiveName ? archiveName : "");
    archive->listfileComplete = complete;
    return complete;
}

bool ResolvePackedListfileNames(Archive* archive) {
    std::vector<KnownName, Vestrane::Memory::AllocSTL<KnownName>> found;
    if (Listfile* cache = archive->listfile.cache)
        for (const Listfile::Item& item : cache->Enumerate()) {
            if (item.special || !*item.name)
                continue;
            const uint32_t index = archive->newHashTable && archive->newBlockTable
                                       ? archive->newHashTable->FindName(item.name, *archive->newBlockTable)
                                       : k_NotFound;
            found.push_back({item.name, index});
        }
    SetKnownNames(archive, &found);
    archive->listfileComplete = true;
    return true;
}

void BuildListfileText(Archive* archive, ByteVector* text) {
    SettleKnownNames(archive);
    text->clear();
    const char* last = nullptr;
    for (const KnownName& k : archive->knownNames) {
        // The special files are the library's own and never listed.
        if (k.blockIndex == k_NotFound || !k.name || !*k.name || IsSpecialName(k.name))
            continue;
        if (last && CompareIgnoringCase(last, k.name) == 0)
            continue;
        last = k.name;
        const size_t length = std::strlen(k.name);
        text->insert(text->end(), k.name, k.name + length);
        text->push_back('\r');
        text->push_back('\n');
    }
}

// ---------------------------------------------------------------------------
// "(attributes)"

uint64_t AttributesRoom(uint32_t blockCount) {
    const uint64_t n = static_cast<uint64_t>(blockCount) + 1;
    return 8 + 28 * n + (static_cast<uint64_t>(blockCount) + 7) / 8;
}

uint32_t EncodeAttributes(const BlockEntry* entries, uint32_t blockCount, ByteVector* out) {
    static const uint8_t k_NoMD5[16] = {};
    const uint64_t n = static_cast<uint64_t>(blockCount) + 1;
    uint32_t flags = 0;
    for (uint32_t i = 0; i < blockCount; ++i) {
        const BlockEntry& e = entries[i];
        if (e.crc32)
            flags |= k_AttributeCRC32;
        if (e.fileTime)
            flags |= k_AttributeFileTime;
        if (std::memcmp(e.md5, k_NoMD5, 16) != 0)
            flags |= k_AttributeMD5;
        if (e.delta)
            flags |= k_AttributeDelta;
    }
    out->clear();
    if (!flags)
        return 0;
    out->resize(8);
    Store32(out->data(), k_AttributesVersion);
    Store32(out->data() + 4, flags);
    auto append = [out](uint64_t bytes) {
        const size_t at = out->size();
        out->resize(at + static_cast<size_t>(bytes));
        return out->data() + at;
    };
    if (flags & k_AttributeCRC32) {
        uint8_t* p = append(4 * n);
        for (uint32_t i = 0; i < blockCount; ++i)
            Store32(p + 4 * i, entries[i].crc32);
    }
    if (flags & k_AttributeFileTime) {
        uint8_t* p = append(8 * n);
        for (uint32_t i = 0; i < blockCount; ++i)
            Store64(p + 8 * i, entries[i].fileTime);
    }
    if (flags & k_AttributeMD5) {
        uint8_t* p = append(16 * n);
        for (uint32_t i = 0; i < blockCount; ++i)
            std::memcpy(p + 16 * i, entries[i].md5, 16);
    }
    if (flags & k_AttributeDelta) {
        uint8_t* p = append((n + 6) / 8);
        for (uint32_t i = 0; i < blockCount; ++i)
            if (entries[i].delta)
                p[i / 8] |= static_cast<uint8_t>(0x80u >> (i & 7));
    }
    return flags;
}

bool ParseAttributesLayout(const uint8_t* bytes, uint64_t size, uint32_t entryCount, AttributeLayout* layout) {
    const uint64_t n = entryCount;
    if (size < 8 || size > 512 * n + 8 || size > 0xEFFFFFFFull)
        return false;
    const uint32_t flags = Load32(bytes + 4);
    uint64_t at = 8;
    layout->flags = flags;
    layout->crcOffset = at;
    if (flags & k_AttributeCRC32)
        at += 4 * n;
    layout->timeOffset = at;
    if (flags & k_AttributeFileTime)
        at += 8 * n;
    layout->md5Offset = at;
    if (flags & k_AttributeMD5)
        at += 16 * n;
    layout->deltaOffset = at;
    const uint64_t d = at - 8;
    uint64_t expected = d;
    layout->deltaAsWords = false;
    layout->deltaEntries = 0;
    if (flags & k_AttributeDelta) {
        const uint64_t bits = (n + 6) / 8;
        if (size == d + bits + 8) {
            expected = d + bits;
            layout->deltaEntries = n ? n - 1 : 0;
        } else {
            expected = d + 4 * n;
            layout->deltaAsWords = true;
            layout->deltaEntries = n;
        }
    }
    const bool unknownFlags = (flags & ~0xFu) != 0;
    return size - 8 >= expected && (size == expected + 8 || unknownFlags);
}

bool ApplyAttributes(Archive* archive, const uint8_t* bytes, uint64_t size, uint32_t entryCount) {
    AttributeLayout layout;
    if (!ParseAttributesLayout(bytes, size, entryCount, &layout))
        return false;
    // The archive keeps what its attributes hold: files written from now on
    // get their sums, and a packed table gets the vectors to hold them.
    uint32_t kept = 0;
    if (layout.flags & k_AttributeCRC32)
        kept |= k_ArchiveAttributeCRC32;
    if (layout.flags & k_AttributeFileTime)
        kept |= k_ArchiveAttributeFileTime;
    if (layout.flags & k_AttributeMD5)
        kept |= k_ArchiveAttributeMD5;
    if (layout.flags & k_AttributeDelta)
        kept |= k_ArchiveAttributeDelta;
    archive->flags |= kept;
    if (archive->newBlockTable)
        archive->newBlockTable->AddAttributes(kept);
    for (uint32_t i = 0; i < entryCount; ++i) {
        if (layout.flags & k_AttributeCRC32)
            SetBlockCRC32(archive, i, Load32(bytes + layout.crcOffset + 4ull * i));
        if (layout.flags & k_AttributeFileTime)
            SetBlockFileTime(archive, i, Load64(bytes + layout.timeOffset + 8ull * i));
        // With MD5 checking asked for, every file with an MD5 is to be
        // checked once; otherwise no mark survives a load.
        bool check = false;
        if (layout.flags & k_AttributeMD5) {
            const uint8_t* md5 = bytes + layout.md5Offset + 16ull * i;
            SetBlockMD5(archive, i, md5);
            check = (archive->flags & k_ArchiveCheckMD5Values) &&
                    std::any_of(md5, md5 + 16, [](uint8_t byte) { return byte != 0; });
        }
        if (layout.flags & k_AttributeDelta) {
            const bool delta = i < layout.deltaEntries &&
                               (layout.deltaAsWords ? Load32(bytes + layout.deltaOffset + 4ull * i) != 0
                                                    : (bytes[layout.deltaOffset + i / 8] & (0x80u >> (i & 7))) != 0);
            SetBlockDelta(archive, i, delta);
        }
        SetBlockMD5Checked(archive, i, check);
    }
    return true;
}

} // namespace System_SFile

// ---------------------------------------------------------------------------
// Reading the special files of an opened archive

namespace System_SFile {

namespace {

// Opens a special file straight from the archive's own tables: callers hold
// the archive lock, and a lookup through the archive set would take the
// set's lock after it.
HSFILE OpenSpecial(Archive* archive, const char* name) {
    uint32_t index = k_NotFound;
    if (archive->newHashTable && archive->newBlockTable) {
        index = archive->newHashTable->FindName(name, *archive->newBlockTable);
    } else {
        const uint32_t slot = LookupHashTable(archive, name, true);
        if (slot != k_NotFound)
            index = archive->hashTable[slot].blockIndex;
    }
    BlockEntry entry;
    if (index == k_NotFound || !GetBlockEntry(archive, index, &entry) || !(entry.flags & k_FileExists) ||
        (!(entry.flags & k_FileTransformMask) && entry.storedSize != entry.logicalSize))
        return nullptr;
    return System_Kapta::BuildReadStack(archive, archive, name, &entry, index, 0);
}

bool ReadWhole(HSFILE file, uint64_t size, ByteVector* bytes) {
    // Read under the archive's lock: no purge from here.
    Vestrane::Kapta::PurgeBlockedScope noPurge;
    bytes->assign(static_cast<size_t>(size), 0);
    uint32_t got = 0;
    return size == 0 || (SFileReadFile(file, bytes->data(), static_cast<uint32_t>(size), &got) && got == size);
}

bool HasSpecialEntry(const Archive* archive, const char* name) {
    if (archive->newHashTable && archive->newBlockTable)
        return archive->newHashTable->FindName(name, *archive->newBlockTable) != k_NotFound;
    return LookupHashTable(archive, name, true) != k_NotFound;
}

} // namespace

bool ReadListfile(Archive* archive) {
    if (!archive->listfile.cache)
        archive->listfile.cache = new Listfile;
    HSFILE file = OpenSpecial(archive, k_ListfileName);
    if (!file)
        return false;
    // The size decides the allocation: no more than the archive's bytes can
    // expand to.
    const int64_t size = SFileGetFileSize(file);
    const uint64_t bound = ListfileBound(archive);
    Listfile* cache = archive->listfile.cache;
    bool ok = size >= 0 && static_cast<uint64_t>(size) <= bound && size <= 0xEFFFFFFFll;
    // Read once, straight into the buffer the cache keeps.
    if (ok && size > 0) {
        char* text = cache->ReserveText(static_cast<size_t>(size));
        uint32_t got = 0;
        // Read under the archive's lock: no purge from here.
        Vestrane::Kapta::PurgeBlockedScope noPurge;
        ok = SFileReadFile(file, text, static_cast<uint32_t>(size), &got) && got == static_cast<uint64_t>(size);
    }
    SFileCloseFile(file);
    if (!ok) {
        cache->Discard();
        return false;
    }
    cache->AdoptText(static_cast<size_t>(size));
    return true;
}

bool AcquireListfile(Archive* archive) {
    if (archive->listfileRefcount++ > 0)
        return archive->listfileComplete;
    LoadTables(archive);
    if (!archive->listfile.cache || archive->listfile.cache->Empty())
        ReadListfile(archive);
    if (archive->newHashTable)
        return ResolvePackedListfileNames(archive);
    return ResolveListfileNames(archive, DisplayName(archive).c_str());
}

void ReleaseListfile(Archive* archive) {
    if (archive->listfileRefcount <= 0) {
        archive->listfileRefcount = 0;
        return;
    }
    if (--archive->listfileRefcount == 0) {
        archive->knownNames.clear();
        archive->knownNamesAdded.clear();
        archive->listfileComplete = false;
    }
}

bool ReadAttributes(Archive* archive) {
    HSFILE file = OpenSpecial(archive, k_AttributesName);
    if (!file)
        return !HasSpecialEntry(archive, k_AttributesName);
    const uint32_t entries = Load32(archive->header + k_HdrBlockCount);
    const int64_t size = SFileGetFileSize(file);
    ByteVector bytes;
    // Sized against the entry count before anything is allocated, and only
    // the blocks that are applied are read: what follows them is not looked
    // at.
    const uint64_t used = 8 + Limits::k_AttributeBytesPerEntry * entries;
    bool ok = size >= 8 && static_cast<uint64_t>(size) <= 512ull * entries + 8 && size <= 0xEFFFFFFFll &&
              ReadWhole(file, static_cast<uint64_t>(size) < used ? static_cast<uint64_t>(size) : used, &bytes);
    SFileCloseFile(file);
    ok = ok && ApplyAttributes(archive, bytes.data(), static_cast<uint64_t>(size), entries);
    return ok;
}

} // namespace System_SFile
