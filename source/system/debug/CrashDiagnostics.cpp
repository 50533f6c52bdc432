// The report body's sections and their line formats.
#include "system/debug/CrashDiagnostics.h"

#include "system/debug/CrashDiagnosticsPlatform.h"
#include "system/debug/SafeFormat.h"
#include "system/util/Bits.h"

#include <atomic>

namespace Vestrane {
namespace Debug {

namespace {

std::atomic<int32_t> s_bodyDepth{0};

// The module table of one report body (static: the crash path has no heap).
ModuleRecord s_modules[k_MaxModules];

} // namespace

uint32_t CompleteBodyFlags(uint32_t flags, bool haveCrash) {
    if (flags == 0 || (flags & 1) != 0)
        flags |= haveCrash ? k_BodyWithCrash : k_BodyWithoutCrash;
    return flags;
}

void WriteSectionHeading(ILogWriter& writer, const char* title) {
    writer.Write("%s", "");
    WriteRuleLine(writer, '-', 40);
    writer.Write("    %s", title);
    WriteRuleLine(writer, '-', 40);
    writer.Write("%s", "");
}

void WriteRegisters(ILogWriter& writer, const RegisterEntry* registers, int count) {
    char line[96];
    size_t length = 0;
    line[0] = '\0';
    for (int i = 0; i < count; ++i) {
        char entry[40];
        const RegisterEntry& r = registers[i];
        switch (r.kind & 0xFE) {
        case k_Register8:
            SafeFormat(entry, sizeof entry, "%9s = %2.2x", r.name, static_cast<unsigned>(r.value & 0xFF));
            break;
        case k_Register16:
            SafeFormat(entry, sizeof entry, "%9s = %4.4x", r.name, static_cast<unsigned>(r.value & 0xFFFF));
            break;
        case k_Register32:
            SafeFormat(entry, sizeof entry, "%9s = %8.8x", r.name, static_cast<unsigned>(r.value));
            break;
        default:
            SafeFormat(entry, sizeof entry, "%9s = %16.16lx", r.name, static_cast<unsigned long>(r.value));
            break;
        }
        const size_t entryLength = SafeLength(entry);
        if (length > 0 && length + entryLength > 80) {
            writer.Write("%s", line);
            length = 0;
            line[0] = '\0';
        }
        length += SafeCopy(line + length, sizeof line - length, entry);
    }
    if (length > 0)
        writer.Write("%s", line);
}

void WriteHexDump(ILogWriter& writer, uint64_t address, size_t count) {
    for (size_t done = 0; done < count; done += 16) {
        const uint64_t at = address + done;
        unsigned char bytes[16];
        if (!SafeRead(at, bytes, sizeof bytes)) {
            writer.Write("%016lX: <can't read from this address>", static_cast<unsigned long>(at));
            return;
        }
        char line[128];
        int length = SafeFormat(line, sizeof line, "%016lX: ", static_cast<unsigned long>(at));
        for (int group = 0; group < 4; ++group) {
            const unsigned char* b = bytes + group * 4;
            length = SafeAppend(line, sizeof line, "%02X %02X %02X %02X  ", b[0], b[1], b[2], b[3]);
        }
        for (int i = 0; i < 16; ++i)
            line[length++] = bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
        line[length] = '\0';
        writer.Write("%s", line);
    }
}

int FormatModuleLine(char* buffer, size_t size, const ModuleRecord& m) {
    const uint8_t* g = m.guid;
    const uint32_t data1 = Util::Load32(g);
    const unsigned data2 = Util::Load16(g + 4);
    const unsigned data3 = Util::Load16(g + 6);
    SafeFormat(buffer, size, "DBG-MODULE<%p %08x \"%s\" \"%s\" %u {%08x-%04x-%04x-",
                            reinterpret_cast<void*>(static_cast<uintptr_t>(m.base)), m.size, m.name, m.pdbName,
                            m.signature, data1, data2, data3);
    for (int i = 8; i < 16; ++i)
        SafeAppend(buffer, size, "%02x", g[i]);
    SafeAppend(buffer, size, "} %u %u", m.age, m.timeDateStamp);
    if (m.buildStamp != 0)
        SafeAppend(buffer, size, " %8x", m.buildStamp);
    return SafeAppend(buffer, size, ">");
}

void SortModules(ModuleRecord* modules, int count) {
    // Insertion sort by swapping: no temporary record on the (alternate) stack.
    for (int i = 1; i < count; ++i) {
        for (int j = i; j > 0 && modules[j - 1].base > modules[j].base; --j) {
            unsigned char* a = reinterpret_cast<unsigned char*>(&modules[j - 1]);
            unsigned char* b = reinterpret_cast<unsigned char*>(&modules[j]);
            for (size_t k = 0; k < sizeof(ModuleRecord); ++k) {
                unsigned char t = a[k];
                a[k] = b[k];
                b[k] = t;
            }
        }
    }
}

void ModuleOfAddress(const ModuleRecord* modules, int count, uint64_t address, const char** path,
                     int* section, uint64_t* offset) {
    *path = "<unknown>";
    *section = 0;
    *offset = 0;
    for (int i = 0; i < count; ++i) {
        for (int s = 0; s < modules[i].segmentCount; ++s) {
            if (address >= modules[i].segmentStart[s] && address < modules[i].segmentEnd[s]) {
                *path = modules[i].path;
                *section = s + 1;
                *offset = address - modules[i].segmentStart[s];
                return;
            }
        }
    }
}

void WriteReportBody(uint32_t flags, ILogWriter& writer, int skip, const CrashInfo* crash) {
    if (s_bodyDepth.fetch_add(1) != 0) {
        s_bodyDepth.fetch_sub(1);
        return;
    }
    AcquireSymbolizer();
    flags = CompleteBodyFlags(flags, crash != nullptr);
    uint64_t instruction = 0;
    uint64_t frame = 0;
    uint64_t stack = 0;
    if (crash != nullptr) {
        instruction = crash->instructionPointer;
        frame = crash->framePointer;
        stack = crash->stackPointer;
    } else {
        Platform::CurrentPosition(&instruction, &frame, &stack);
        skip += 1;
    }
    WriteRuleLine(writer, '-', 78);

    if ((flags & k_BodyRegisters) != 0 && crash != nullptr) {
        WriteSectionHeading(writer, "x86 Registers");
        WriteRegisters(writer, crash->registers, crash->registerCount);
        writer.Write("%s", "");
    }
    const int moduleCount = (flags & (k_BodyManualTraces | k_BodyModules)) != 0
                                ? CollectModules(s_modules, k_MaxModules)
                                : 0;
    if ((flags & k_BodyManualTraces) != 0) {
        WriteSectionHeading(writer, "Stack Trace (Manual)");
        writer.Write("%s", "Address  Frame    Logical addr  Module");
        writer.Write("%s", "");
        Platform::WriteManualTraces(writer, skip, crash, s_modules, moduleCount);
    }
    if ((flags & k_BodySymbolizedTraces) != 0) {
        WriteSectionHeading(writer, "Stack Trace (Using DBGHELP.DLL)");
        Platform::WriteSymbolizedTraces(writer, skip, crash, (flags & k_BodyFrameParameters) != 0);
        writer.Write("%s", "");
    }
    if ((flags & k_BodyModules) != 0) {
        WriteSectionHeading(writer, "Loaded Modules");
        for (int i = 0; i < moduleCount; ++i) {
            char line[k_WriterLineLimit + 1];
            FormatModuleLine(line, sizeof line, s_modules[i]);
            writer.Write("%s", line);
        }
    }
    if ((flags & (k_BodyCodeBytes | k_BodyStackBytes)) != 0) {
        WriteSectionHeading(writer, "Memory Dump");
        if ((flags & k_BodyCodeBytes) != 0) {
            writer.Write("Code: %d bytes starting at (EIP = %016lX)", 16, static_cast<unsigned long>(instruction));
            writer.Write("%s", "");
            WriteHexDump(writer, instruction, 16);
            writer.Write("%s", "");
            writer.Write("%s", "");
        }
        if ((flags & k_BodyStackBytes) != 0) {
            writer.Write("Stack: %d bytes starting at (ESP = %016lX)", 1024, static_cast<unsigned long>(stack));
            writer.Write("%s", "");
            WriteHexDump(writer, stack, 1024);
            writer.Write("%s", "");
            writer.Write("%s", "");
        }
    }
    WriteRuleLine(writer, '-', 78);
    ReleaseSymbolizer();
    s_bodyDepth.fetch_sub(1);
}

} // namespace Debug
} // namespace Vestrane
