// Write-back: the listfile, the attributes and the tables written at the end
// of a prepared archive, then its header.

#include <cstdio>
#include <cstring>

#include "SFileArchives.h"
#include "SFileInternal.h"
#include "SFileListfile.h"
#include "SFileModify.h"
#include "SFilePackedTables.h"
#include "SFileSpace.h"
#include "system/file/File.h"

namespace System_SFile {

using Vestrane::CoreString;

namespace {

void Complain(const char* text) { std::fputs(text, stderr); }

// Closes a file written during write-back; true when its entry was finished.
bool FinishFile(HSFILE file) {
    const bool finished = System_Kapta::HSFileFlush(file);
    // The close writes the file's per-block MD5s: without them it is not
    // finished either.
    return System_Kapta::CloseHSFILE(file) && finished;
}

bool WriteListfile(Archive* archive, ByteVector* text) {
    BuildListfileText(archive, text);
    HSFILE file = nullptr;
    // Replacing: a file a caller named "(listfile)" in this session gives way
    // (left, it would fail every write-back of the archive).
    if (!CreateArchiveFile(archive, k_ListfileName, text->size(),
                         Kapta::KPT_COMPRESSED_SCOMP | Kapta::KPT_ADD_REPLACE, &file)) {
        Complain("*** WriteArchiveChanges: creating listfile failed\n");
        return false;
    }
    bool ok = true;
    if (!text->empty() &&
        !System_Kapta::HSFileWrite(file, text->data(), 0, static_cast<int32_t>(text->size()))) {
        Complain("*** WriteArchiveChanges: writing listfile failed\n");
        ok = false;
    }
    if (!FinishFile(file) && ok) {
        Complain("*** WriteArchiveChanges: writing listfile failed\n");
        ok = false;
    }
    return ok;
}

bool WriteAttributeFile(Archive* archive, bool result) {
    const uint32_t blocks = static_cast<uint32_t>(archive->blockTable.size());
    ByteVector bytes;
    const uint32_t flags = EncodeAttributes(archive->blockTable.data(), blocks, &bytes);
    if (!flags)
        return result;
    HSFILE file = nullptr;
    // Created with room for every block; the writer's finish cuts it to the
    // blocks written.
    if (!CreateArchiveFile(archive, k_AttributesName, AttributesRoom(blocks),
                         Kapta::KPT_COMPRESSED_SCOMP | Kapta::KPT_ADD_REPLACE, &file)) {
        Complain("*** WriteAttributeFile: creating attributes file failed\n");
        return false;
    }
    const uint64_t n = static_cast<uint64_t>(blocks) + 1;
    struct Part {
        uint32_t flag;
        uint64_t length;
        const char* failure;
    };
    const Part parts[] = {
        {0, 8, "*** WriteAttributeFile: writing attributes file header failed\n"},
        {k_AttributeCRC32, 4 * n, "*** WriteAttributeFile: writing attributes file CRC block failed\n"},
        {k_AttributeFileTime, 8 * n, "*** WriteAttributeFile: writing attributes file time block failed\n"},
        {k_AttributeMD5, 16 * n, "*** WriteAttributeFile: writing attributes file MD5 block failed\n"},
        {k_AttributeDelta, (n + 6) / 8, "*** WriteAttributeFile: writing attributes file deltaFlag block failed\n"},
    };
    uint64_t at = 0;
    for (const Part& part : parts) {
        if (part.flag && !(flags & part.flag))
            continue;
        if (!System_Kapta::HSFileWrite(file, bytes.data() + at, static_cast<int64_t>(at),
                                       static_cast<int32_t>(part.length))) {
            Complain(part.failure);
            result = false;
        }
        at += part.length;
    }
    if (!FinishFile(file))
        result = false;
    return result;
}

// The listfile text as names, for the packed hash entry table.
std::vector<CoreString> NamesOfText(const ByteVector& text) {
    std::vector<CoreString> names;
    const char* chars = reinterpret_cast<const char*>(text.data());
    ForEachListedName(chars, text.size(),
                      [&](size_t start, size_t length) { names.emplace_back(chars + start, length); });
    return names;
}

void ClearPackedFields(Archive* archive) {
    for (uint32_t field : {k_HdrBlockEntryTablePos, k_HdrHashEntryTablePos, k_HdrHashEntryTableSize,
                           k_HdrBlockEntryTableSize})
        Store64(archive->header + field, 0);
    std::memset(archive->header + k_HdrBlockEntryTableMD5, 0, 16);
    std::memset(archive->header + k_HdrHashEntryTableMD5, 0, 16);
}

// The packed tables, built from the classic ones (kept) and the listfile
// just written. Only when the listfile names every file: a file it leaves out
// would be lost to packed lookups.
bool WritePackedTables(Archive* archive, const ByteVector& text, bool* written) {
    *written = false;
    const std::vector<CoreString> names = NamesOfText(text);
    if (!ListfileCoversHashTable(archive, names))
        return true;
    const uint32_t count = static_cast<uint32_t>(archive->blockTable.size());
    BlockEntryTable* blocks = new BlockEntryTable(count, archive->flags);
    if (!blocks->Build(archive->blockTable.data(), count)) {
        delete blocks;
        Complain("*** WriteArchiveChanges: building the packed tables failed\n");
        return false;
    }
    delete archive->newBlockTable;
    archive->newBlockTable = blocks;
    bool ok = BuildHashEntryTable(archive, names);
    if (!ok)
        Complain("*** WriteArchiveChanges: building the packed tables failed\n");
    ok = ok && WriteHashEntryTable(archive) && WriteBlockEntryTable(archive);
    // The classic tables stay the archive's own until it is destroyed.
    delete archive->newHashTable;
    archive->newHashTable = nullptr;
    delete archive->newBlockTable;
    archive->newBlockTable = nullptr;
    *written = ok;
    return ok;
}

} // namespace

bool WriteArchiveChanges(Archive* archive) {
    if (archive->newHashTable || archive->newBlockTable)
        return false;
    if (archive->rollBack) {
        Complain("*** WriteArchiveChanges: a file's write failed half-way; the archive is restored from its "
                 "backup when it is next opened\n");
        return false;
    }
    const uint32_t version = GetFormatVersion(archive);
    archive->locale = 0;
    archive->platform = 0;
    CompactBlockTable(archive);
    // The special files and the tables go at the cursor: a special file in
    // a free run far down would make the next backup hold everything after
    // it.
    struct AtCursor {
        Archive* archive;
        explicit AtCursor(Archive* a) : archive(a) { SetPlacementAtCursor(archive, true); }
        ~AtCursor() { SetPlacementAtCursor(archive, false); }
    } atCursor(archive);
    ByteVector text;
    bool result = WriteListfile(archive, &text);
    result = WriteAttributeFile(archive, result);
    const uint32_t wanted = HashTableSizeForFiles(archive);
    if (wanted != archive->hashTable.size())
        GrowHashTable(archive, wanted);
    bool packed = false;
    if (result && version >= 2 && !text.empty())
        result = WritePackedTables(archive, text, &packed);
    if (!packed)
        ClearPackedFields(archive);
    result = result && WriteHashTable(archive);
    bool high = false;
    result = result && WriteBlockTable(archive, &high, true);
    if (result) {
        if (high) {
            result = WriteHighOffsetTable(archive, true);
        } else {
            Store64(archive->header + k_HdrHighOffsetPos, 0);
            Store64(archive->header + k_HdrHighOffsetSize, 0);
            std::memset(archive->header + k_HdrHighOffsetMD5, 0, 16);
        }
    }
    // A special file whose close failed half-way rolls the archive back too.
    if (archive->rollBack) {
        Complain("*** WriteArchiveChanges: a file's write failed half-way; the archive is restored from its "
                 "backup when it is next opened\n");
        result = false;
    }
    // Everything the header will point at is on disk before the header is.
    if (result && !System_Kapta::HSFileFlush(archive->m_hsfile)) {
        Complain("*** WriteArchiveChanges: flushing archive failed\n");
        result = false;
    }
    if (result && !WriteArchiveHeader(archive)) {
        Complain("*** WriteArchiveChanges: writing archive header failed\n");
        result = false;
    }
    if (result && !System_Kapta::HSFileFlush(archive->m_hsfile)) {
        Complain("*** WriteArchiveChanges: flushing archive failed\n");
        result = false;
    }
    ReleaseListfile(archive);
    if (archive->listfileRefcount > 0)
        Complain("*** WriteArchiveChanges: listfile was Acquired more than Released\n");
    if (result) {
        // The archive is whole again: the backup is stale.
        const CoreString backup = archive->name + k_BackupSuffix;
        if (Vestrane::File::Delete(backup.c_str()))
            SyncFolderOf(backup.c_str());
        archive->keepBackup = false;
    }
    return result;
}

} // namespace System_SFile
