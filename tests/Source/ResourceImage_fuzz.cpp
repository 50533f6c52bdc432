// The external resource file's check and, for what it passes, what the
// launcher then does with the file: the resource system registers it in
// place, and every entry is listed and read whole. The image lies at the end
// of a page with an unreadable page after it, so a read past the file
// faults.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QResource>

#include "ResourceImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    if (!Corvana::isResourceImage(bytes))
        return 0;
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t span = (size + page - 1) / page * page + page;
    void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        std::abort();
    uchar* region = static_cast<uchar*>(mapped);
    uchar* image = region + (span - page) - size;
    std::memcpy(image, data, size);
    if (mprotect(region + span - page, page, PROT_NONE) != 0)
        std::abort();
    const QString root = QStringLiteral("/fuzz");
    if (QResource::registerResource(image, root)) {
        // A tree of n nodes lists at most n entries: more means a walk
        // without end.
        const size_t most = size / 14 + 1;
        size_t listed = 0;
        QDirIterator entries(QStringLiteral(":/fuzz"), QDir::AllEntries | QDir::Hidden | QDir::System |
                                                           QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            if (++listed > most)
                std::abort();
            QFile file(entries.next());
            if (file.open(QFile::ReadOnly))
                file.readAll();
        }
        QResource::unregisterResource(image, root);
    }
    munmap(region, span);
    return 0;
}
