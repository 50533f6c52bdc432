#pragma once
// The check an external resource file passes before the resource system
// reads it in place: the resource system trusts every offset and size in
// the file, and the file comes from the installer's folder.

#include <QByteArray>

namespace Corvana {

// The largest size an entry of a product's resource file may declare for
// its uncompressed contents (64 MiB): far above any picture, page or sound
// the product ships.
constexpr quint32 kMaxResourceEntrySize = 64u * 1024 * 1024;

// Whether `bytes` can be handed to the resource system: "qres", a format
// version it reads (1 to 3) with the whole header of that version, and a
// tree whose every node, name and data lie inside the file, each node
// reached once; every entry below the root has a name without a '/'; a
// compressed entry is zlib-compressed and declares at most
// kMaxResourceEntrySize bytes.
bool isResourceImage(const QByteArray& bytes);

} // namespace Corvana
