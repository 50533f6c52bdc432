#pragma once
// The two special files the library keeps itself: "(listfile)", the names
// stored in an archive, and "(attributes)", the per-entry CRC-32s, file times,
// MD5s and delta marks.
//
// The listfile cache owns every name it holds: the text read from an archive
// is one buffer whose line ends became NULs, names added later are copied
// into a chain of fixed buffers. Names handed out stay valid until the cache
// is loaded again or destroyed.
//
// File times in "(attributes)" are opaque 64-bit values: the library stores
// and returns them and never interprets them.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "SFileArchive.h"
#include "system/memory/Memory.h"

namespace System_SFile {

extern const char k_ListfileName[];        // "(listfile)"
extern const char k_AttributesName[];      // "(attributes)"
extern const char k_SignatureName[];       // "(signature)"
extern const char k_PatchMetadataName[];   // "(patch_metadata)"

// "(listfile)", "(attributes)" or "(signature)", byte for byte.
bool IsSpecialName(const char* name);

// The size of one name buffer of the cache; a name must be shorter.
constexpr uint32_t k_ListfileBufferSize = 260000;

using ByteVector = std::vector<uint8_t, Vestrane::Memory::AllocSTL<uint8_t>>;

// The names of a listfile text: `name(start, length)` for every run of bytes
// ended by a line end (a carriage return or a line feed; a line feed right
// after a carriage return belongs to it). Text after the last line end is no
// name.
template <typename Name>
void ForEachListedName(const char* text, size_t length, Name name) {
    size_t start = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        name(start, i - start);
        if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
}

class Listfile {
public:
    Listfile() = default;
    ~Listfile();
    Listfile(const Listfile&) = delete;
    Listfile& operator=(const Listfile&) = delete;

    // Replaces the cached names with those of a listfile's text: CR or LF
    // ends a name, an LF right after a CR belongs to the same line end, text
    // after the last line end is no name.
    void Load(const char* text, size_t length);
    // The same in two steps, for a text read straight into the cache:
    // ReserveText empties the cache and gives room for `length` bytes
    // (null for 0), AdoptText splits what was put there. Discard empties
    // the cache when the text could not be had.
    char* ReserveText(size_t length);
    void AdoptText(size_t length);
    void Discard();
    // Keeps a copy of `name`; the copy, or null when no buffer can hold it.
    const char* AddName(const char* name);

    const std::vector<const char*, Vestrane::Memory::AllocSTL<const char*>>& Names() const { return m_names; }
    bool Empty() const { return m_names.empty(); }

    struct Item {
        const char* name;
        bool special;
    };
    // Every cached name in order (the special ones marked), then each of
    // "(signature)", "(listfile)", "(attributes)" the cache did not hold.
    std::vector<Item, Vestrane::Memory::AllocSTL<Item>> Enumerate() const;

private:
    struct Buffer {
        char* data;
        uint32_t size;
        uint32_t free;
        Buffer* next;
    };
    void Clear();

    Buffer* m_buffers = nullptr;
    std::vector<const char*, Vestrane::Memory::AllocSTL<const char*>> m_names;
};

// Known names in the order of KnownNameOrder (SFileArchive.h).
bool KnownNameLess(const KnownName& a, const KnownName& b);
// Merges the names added since into the ordered set: call before reading
// `knownNames`.
void SettleKnownNames(Archive* archive);
// How many known names there are, settled or not.
inline uint64_t KnownNameCount(const Archive* archive) {
    return archive->knownNames.size() + archive->knownNamesAdded.size();
}
// Adds {name, block index}: appended, in constant time whatever the order.
void AddKnownName(Archive* archive, const char* name, uint32_t blockIndex);
// Drops every pair whose name equals `name` folded.
void RemoveKnownName(Archive* archive, const char* name);
// Drops the pair {`name` folded, block index}.
void RemoveKnownName(Archive* archive, const char* name, uint32_t blockIndex);

// Resolves the cached names against the classic hash table: every name a
// used slot has becomes a known name; a name without a slot is reported and
// skipped; a used slot without a name makes the listfile incomplete
// (reported with the archive's name). Returns the complete flag.
bool ResolveListfileNames(Archive* archive, const char* archiveName);
// The same against the packed tables: every non-special name, with the hash
// entry table's answer. Always complete.
bool ResolvePackedListfileNames(Archive* archive);

// The listfile text write-back stores: the known names with a block index,
// but the special files, sorted, each once whatever its letter case or
// separators, each ending in CR LF.
void BuildListfileText(Archive* archive, ByteVector* text);

// "(attributes)".
enum : uint32_t {
    k_AttributesVersion = 100,
    k_AttributeCRC32 = 1,
    k_AttributeFileTime = 2,
    k_AttributeMD5 = 4,
    k_AttributeDelta = 8,
};

// The attributes of `blockCount` entries plus one all-zero entry for the
// file itself: the blocks whose flag some entry needs, after the 8-byte
// header. Returns the flags; 0 (and nothing in `out`) when no entry has any.
uint32_t EncodeAttributes(const BlockEntry* entries, uint32_t blockCount, ByteVector* out);
// The room "(attributes)" is created with for `blockCount` entries before it:
// every block present.
uint64_t AttributesRoom(uint32_t blockCount);

// What a stored "(attributes)" of `size` bytes for `entryCount` entries says.
struct AttributeLayout {
    uint32_t flags;
    uint64_t crcOffset, timeOffset, md5Offset, deltaOffset;
    bool deltaAsWords;  // the older form: one 32-bit mark per entry
    // Entries with a mark in the block: in bits, all but the attributes
    // file's own (the last) one.
    uint64_t deltaEntries;
};
// Checks the size against the flags: 8 <= size <= 512 N + 8, the blocks the
// flags name fit, and either nothing follows them or the flags carry bits
// this library does not know.
bool ParseAttributesLayout(const uint8_t* bytes, uint64_t size, uint32_t entryCount, AttributeLayout* layout);
// `bytes` holds the file's first min(size, 8 + 32 N) bytes: all the blocks
// that are applied. Puts the attributes into the archive's entries (the packed table's vectors
// when it has one), makes the archive keep the kinds they hold, and sets
// the MD5-checked mark of every entry with an MD5 when the archive checks
// MD5s (SFILE_OPEN_CHECK_MD5), clearing every other.
bool ApplyAttributes(Archive* archive, const uint8_t* bytes, uint64_t size, uint32_t entryCount);

} // namespace System_SFile
