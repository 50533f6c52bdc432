#pragma once
// Our minidump: the public container format, holding the fault, the faulting
// thread with its context and stack memory, the module list, the system's
// processor facts and the report's user texts. No other memory goes in: the
// heap may hold secrets.
//
// The writer allocates nothing; it runs while the faulting thread waits in
// its signal handler.

#include "system/debug/CrashDiagnostics.h"

#include <cstddef>
#include <cstdint>

namespace Vestrane {
namespace Debug {

// Stream types of the container.
enum : uint32_t {
    k_DumpThreadListStream = 3,
    k_DumpModuleListStream = 4,
    k_DumpMemoryListStream = 5,
    k_DumpExceptionStream = 6,
    k_DumpSystemInfoStream = 7,
    k_DumpUserStreamBase = 0x1000,
};

constexpr uint32_t k_DumpSignature = 0x504D444D;  // "MDMP"
constexpr uint32_t k_DumpVersion = 0xA793;
constexpr uint64_t k_DumpType = 0x40;             // the type the report asks for
constexpr size_t k_DumpContextSize = 1232;        // an x86-64 thread context
constexpr uint16_t k_DumpArchitectureAmd64 = 9;
constexpr int k_DumpMaxUserTexts = 16;

struct MiniDumpInput {
    uint32_t threadId;
    const ExceptionRecord* exception;  // null: no exception stream
    const uint8_t* context;            // k_DumpContextSize bytes
    uint64_t stackStart;
    const uint8_t* stack;
    uint32_t stackSize;
    const ModuleRecord* modules;
    int moduleCount;
    const char* const* userTexts;
    int userTextCount;  // at most k_DumpMaxUserTexts
    uint32_t processorCount;
    uint32_t timeDateStamp;
};

// Writes the whole dump to `descriptor` (from offset 0). False when a write
// failed.
bool WriteMiniDumpTo(int descriptor, const MiniDumpInput& input);

// The x86-64 thread context of the container from a machine context
// (ucontext_t*): control, integer, segment and floating-point parts.
void BuildDumpContext(const void* machineContext, uint8_t (&out)[k_DumpContextSize]);

} // namespace Debug
} // namespace Vestrane
