#pragma once
// What the archive set, the openers and the file lookup share inside the
// library.

#include <vector>

#include "SFile.h"

namespace System_SFile {

// Sets the last error and pushes `code` with `format` ("%s" twice at most).
void PushApiError(uint32_t code, const char* format, const char* a, const char* b = nullptr);

// Enters a new archive in the set (under the set's lock) and gives it its
// handle.
HSARCHIVE EnterArchiveSet(Archive* archive);
// The archive of the set with this display name (under the set's lock).
Archive* FindOpenArchive(const Vestrane::CoreString& displayName);

// Reads the classic tables (or the packed ones) named by the header.
bool LoadTablesFromFile(Archive* archive);
// The names of the archive's "(listfile)", found through the classic tables;
// false when it cannot be read (none is an empty list).
bool ReadListfileNames(Archive* archive, std::vector<Vestrane::CoreString>* names);
// True when every used classic slot is named by `names` or a special file.
bool ListfileCoversHashTable(const Archive* archive, const std::vector<Vestrane::CoreString>& names);

} // namespace System_SFile
