#include "ResourceImage.h"

#include <cstring>
#include <vector>

namespace Corvana {

namespace {

// The resource system's flags of a tree node.
constexpr quint16 kCompressedZlib = 0x01;
constexpr quint16 kDirectory = 0x02;
constexpr quint16 kCompressedZstd = 0x04;

} // namespace

bool isResourceImage(const QByteArray& bytes) {
    const quint64 size = static_cast<quint64>(bytes.size());
    const uchar* base = reinterpret_cast<const uchar*>(bytes.constData());
    auto fits = [size](quint64 at, quint64 length) { return at <= size && length <= size - at; };
    auto word = [base](quint64 at) {
        const uchar* p = base + at;
        return (static_cast<quint32>(p[0]) << 24) | (static_cast<quint32>(p[1]) << 16) |
               (static_cast<quint32>(p[2]) << 8) | static_cast<quint32>(p[3]);
    };
    auto half = [base](quint64 at) { return static_cast<quint16>((base[at] << 8) | base[at + 1]); };
    if (size < 8 || std::memcmp(base, "qres", 4) != 0)
        return false;
    const quint32 version = word(4);
    if (version < 1 || version > 3)
        return false;
    // Versions 1 and 2: magic, version and three offsets; version 3 adds
    // the file's flags.
    if (size < (version >= 3 ? 24u : 20u))
        return false;
    const quint64 tree = word(8), data = word(12), names = word(16);
    // Every node of the tree, and the name and data each one points at,
    // lies inside the file; directories point at nodes of the tree only.
    const quint64 nodeSize = version >= 2 ? 22 : 14;
    if (!fits(tree, nodeSize))
        return false;
    const quint64 nodeCount = (size - tree) / nodeSize;
    std::vector<quint64> pending{0};
    std::vector<bool> seen(static_cast<size_t>(nodeCount), false);
    while (!pending.empty()) {
        const quint64 node = pending.back();
        pending.pop_back();
        if (node >= nodeCount || seen[static_cast<size_t>(node)])
            return false;
        seen[static_cast<size_t>(node)] = true;
        const quint64 at = tree + node * nodeSize;
        if (node != 0) {
            // A nameless entry's path would be its parent's own; a name
            // holding a '/' is a path of its own, which the resource system
            // cleans, so it can name the folder it lies in or one above.
            const quint64 name = names + word(at);
            const quint64 length = fits(name, 6) ? half(name) : 0;
            if (length == 0 || !fits(name + 6, length * 2))
                return false;
            for (quint64 i = 0; i < length; ++i) {
                if (half(name + 6 + i * 2) == '/')
                    return false;
            }
        }
        const quint16 flags = half(at + 4);
        if (flags & kDirectory) {
            const quint64 count = word(at + 6), first = word(at + 10);
            if (first > nodeCount || count > nodeCount - first)
                return false;
            for (quint64 child = first; child < first + count; ++child)
                pending.push_back(child);
            continue;
        }
        const quint64 payload = data + word(at + 10);
        if (!fits(payload, 4) || !fits(payload + 4, word(payload)))
            return false;
        // The product's files are never compressed with zstd; a zlib entry
        // starts with the size it inflates to, which is allocated at once.
        if (flags & kCompressedZstd)
            return false;
        if (flags & kCompressedZlib) {
            if (word(payload) < 4 || word(payload + 4) > kMaxResourceEntrySize)
                return false;
        }
    }
    return true;
}

} // namespace Corvana
