// The minidump container, written field by field in little-endian order.
#include "system/debug/MiniDump.h"

#include "system/debug/SafeFormat.h"
#include "system/util/Bits.h"

#include <errno.h>
#include <unistd.h>

namespace Vestrane {
namespace Debug {

namespace {

using Util::Store16;
using Util::Store32;
using Util::Store64;

void Zero(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        p[i] = 0;
}

uint32_t Align4(uint32_t v) { return (v + 3u) & ~3u; }

// Sizes of the fixed records.
constexpr uint32_t k_HeaderSize = 32;
constexpr uint32_t k_DirectoryEntrySize = 12;
constexpr uint32_t k_SystemInfoSize = 56;
constexpr uint32_t k_ThreadSize = 48;
constexpr uint32_t k_ModuleSize = 108;
constexpr uint32_t k_MemoryDescriptorSize = 16;
constexpr uint32_t k_ExceptionStreamSize = 168;
constexpr uint32_t k_CvHeaderSize = 24;  // "RSDS", GUID, age

struct Writer {
    int descriptor;
    bool ok;
    void At(uint32_t offset, const void* bytes, size_t count) {
        const char* p = static_cast<const char*>(bytes);
        off_t at = offset;
        while (ok && count > 0) {
            ssize_t written = pwrite(descriptor, p, count, at);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                ok = false;
                return;
            }
            p += written;
            at += written;
            count -= static_cast<size_t>(written);
        }
    }
};

// UTF-8 to UTF-16 units; returns the count (at most `capacity`).
size_t ToUtf16(const char* text, uint16_t* units, size_t capacity) {
    size_t count = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0 && count < capacity) {
        const uint32_t lead = *p++;
        uint32_t c = lead;
        int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        if (more > 0)
            c &= 0x3Fu >> more;
        for (; more > 0 && (*p & 0xC0) == 0x80; --more)
            c = c << 6 | (*p++ & 0x3Fu);
        if (more > 0 || (lead >= 0x80 && lead < 0xC0) || c > 0x10FFFF)
            c = 0xFFFD;
        if (c >= 0x10000) {
            if (count + 2 > capacity)
                break;
            c -= 0x10000;
            units[count++] = static_cast<uint16_t>(0xD800 + (c >> 10));
            units[count++] = static_cast<uint16_t>(0xDC00 + (c & 0x3FF));
        } else {
            units[count++] = static_cast<uint16_t>(c);
        }
    }
    return count;
}

// A MINIDUMP_STRING: byte length, UTF-16 units, a NUL unit.
uint32_t WriteString(Writer& out, uint32_t offset, const char* text) {
    static uint16_t units[600];
    const size_t count = ToUtf16(text, units, 599);
    uint8_t buffer[4 + 1200];
    Store32(buffer, static_cast<uint32_t>(count * 2));
    for (size_t i = 0; i <= count; ++i)
        Store16(buffer + 4 + i * 2, i < count ? units[i] : 0);
    const uint32_t size = static_cast<uint32_t>(4 + (count + 1) * 2);
    out.At(offset, buffer, size);
    return Align4(size);
}

bool HasBuildId(const ModuleRecord& m) {
    for (uint8_t b : m.guid)
        if (b != 0)
            return true;
    return false;
}

} // namespace

bool WriteMiniDumpTo(int descriptor, const MiniDumpInput& in) {
    Writer out{descriptor, true};
    const int userCount = in.userTextCount < k_DumpMaxUserTexts ? in.userTextCount : k_DumpMaxUserTexts;
    const bool haveException = in.exception != nullptr;
    const uint32_t streamCount = 4 + (haveException ? 1 : 0) + static_cast<uint32_t>(userCount);

    // Layout: header, directory, fixed streams, then the data they point at.
    uint32_t at = k_HeaderSize + k_DirectoryEntrySize * streamCount;
    const uint32_t systemInfoAt = at;
    at += k_SystemInfoSize;
    const uint32_t versionTextAt = at;  // the empty service-pack text
    at += 8;
    const uint32_t threadListAt = at;
    const uint32_t threadListSize = 4 + k_ThreadSize;
    at += threadListSize;
    const uint32_t moduleListAt = at;
    const uint32_t moduleListSize = 4 + k_ModuleSize * static_cast<uint32_t>(in.moduleCount);
    at += moduleListSize;
    const uint32_t memoryListAt = at;
    const uint32_t memoryListSize = 4 + k_MemoryDescriptorSize;
    at += memoryListSize;
    const uint32_t exceptionAt = at;
    if (haveException)
        at += k_ExceptionStreamSize;
    uint32_t userAt[k_DumpMaxUserTexts];
    uint32_t userSize[k_DumpMaxUserTexts];
    for (int i = 0; i < userCount; ++i) {
        userAt[i] = at;
        userSize[i] = static_cast<uint32_t>(SafeLength(in.userTexts[i]) + 1);
        at += Align4(userSize[i]);
    }
    at = (at + 15u) & ~15u;
    const uint32_t contextAt = at;
    at += k_DumpContextSize;
    const uint32_t stackAt = at;
    at += Align4(in.stackSize);

    // Header.
    uint8_t header[k_HeaderSize];
    Store32(header, k_DumpSignature);
    Store32(header + 4, k_DumpVersion);
    Store32(header + 8, streamCount);
    Store32(header + 12, k_HeaderSize);
    Store32(header + 16, 0);
    Store32(header + 20, in.timeDateStamp);
    Store64(header + 24, k_DumpType);
    out.At(0, header, sizeof header);

    // Directory.
    uint32_t entry = k_HeaderSize;
    auto directory = [&](uint32_t type, uint32_t size, uint32_t rva) {
        uint8_t d[k_DirectoryEntrySize];
        Store32(d, type);
        Store32(d + 4, size);
        Store32(d + 8, rva);
        out.At(entry, d, sizeof d);
        entry += k_DirectoryEntrySize;
    };
    directory(k_DumpSystemInfoStream, k_SystemInfoSize, systemInfoAt);
    directory(k_DumpThreadListStream, threadListSize, threadListAt);
    directory(k_DumpModuleListStream, moduleListSize, moduleListAt);
    directory(k_DumpMemoryListStream, memoryListSize, memoryListAt);
    if (haveException)
        directory(k_DumpExceptionStream, k_ExceptionStreamSize, exceptionAt);
    for (int i = 0; i < userCount; ++i)
        directory(k_DumpUserStreamBase + static_cast<uint32_t>(i), userSize[i], userAt[i]);

    // System facts.
    uint8_t system[k_SystemInfoSize];
    Zero(system, sizeof system);
    Store16(system, k_DumpArchitectureAmd64);
    system[6] = static_cast<uint8_t>(in.processorCount > 255 ? 255 : in.processorCount);
    Store32(system + 24, versionTextAt);
    out.At(systemInfoAt, system, sizeof system);
    WriteString(out, versionTextAt, "");

    // The faulting thread and its stack.
    uint8_t threads[4 + k_ThreadSize];
    Zero(threads, sizeof threads);
    Store32(threads, 1);
    Store32(threads + 4, in.threadId);
    Store64(threads + 4 + 24, in.stackStart);
    Store32(threads + 4 + 32, in.stackSize);
    Store32(threads + 4 + 36, stackAt);
    Store32(threads + 4 + 40, static_cast<uint32_t>(k_DumpContextSize));
    Store32(threads + 4 + 44, contextAt);
    out.At(threadListAt, threads, sizeof threads);

    uint8_t memory[4 + k_MemoryDescriptorSize];
    Store32(memory, 1);
    Store64(memory + 4, in.stackStart);
    Store32(memory + 12, in.stackSize);
    Store32(memory + 16, stackAt);
    out.At(memoryListAt, memory, sizeof memory);

    if (haveException) {
        uint8_t e[k_ExceptionStreamSize];
        Zero(e, sizeof e);
        Store32(e, in.threadId);
        Store32(e + 8, in.exception->code);
        Store64(e + 24, in.exception->address);
        const uint32_t parameters = in.exception->parameterCount > 2 ? 2 : in.exception->parameterCount;
        Store32(e + 32, parameters);
        for (uint32_t i = 0; i < parameters; ++i)
            Store64(e + 40 + 8 * i, in.exception->parameters[i]);
        Store32(e + 160, static_cast<uint32_t>(k_DumpContextSize));
        Store32(e + 164, contextAt);
        out.At(exceptionAt, e, sizeof e);
    }
    for (int i = 0; i < userCount; ++i)
        out.At(userAt[i], in.userTexts[i], userSize[i]);
    out.At(contextAt, in.context, k_DumpContextSize);
    if (in.stackSize > 0)
        out.At(stackAt, in.stack, in.stackSize);

    // Modules: the records, then each one's name and debug identity.
    uint8_t count[4];
    Store32(count, static_cast<uint32_t>(in.moduleCount));
    out.At(moduleListAt, count, sizeof count);
    for (int i = 0; i < in.moduleCount; ++i) {
        const ModuleRecord& m = in.modules[i];
        const uint32_t nameAt = at;
        at += WriteString(out, nameAt, m.path[0] != '\0' ? m.path : m.name);
        uint32_t cvAt = 0;
        uint32_t cvSize = 0;
        if (HasBuildId(m)) {
            uint8_t cv[k_CvHeaderSize + 257];
            Store32(cv, 0x53445352);  // "RSDS"
            for (int k = 0; k < 16; ++k)
                cv[4 + k] = m.guid[k];
            Store32(cv + 20, m.age);
            const size_t nameLength = SafeCopy(reinterpret_cast<char*>(cv + k_CvHeaderSize), 257, m.pdbName);
            cvAt = at;
            cvSize = static_cast<uint32_t>(k_CvHeaderSize + nameLength + 1);
            out.At(cvAt, cv, cvSize);
            at += Align4(cvSize);
        }
        uint8_t record[k_ModuleSize];
        Zero(record, sizeof record);
        Store64(record, m.base);
        Store32(record + 8, m.size);
        Store32(record + 12, 0);
        Store32(record + 16, m.timeDateStamp);
        Store32(record + 20, nameAt);
        Store32(record + 76, cvSize);
        Store32(record + 80, cvAt);
        out.At(moduleListAt + 4 + k_ModuleSize * static_cast<uint32_t>(i), record, sizeof record);
    }
    return out.ok;
}

} // namespace Debug
} // namespace Vestrane
