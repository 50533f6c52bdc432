#pragma once
// The diagnostic body of a crash report: registers, stack traces of the
// process's threads, the loaded modules and memory around the fault; and the
// symbolizer it needs, counted by its users.
//
// Everything here runs on the crash path: no heap, static buffers only, and
// reads of memory that may be unmapped go through SafeRead.

#include "system/debug/CrashWriter.h"

#include <cstddef>
#include <cstdint>

namespace Vestrane {
namespace Debug {

// What the fault was, in the terms of the report.
struct ExceptionRecord {
    uint32_t code;            // k_Exception* below
    uint64_t address;         // where it happened
    uint32_t parameterCount;  // 2 for an access violation: kind, accessed address
    uint64_t parameters[2];
};

// Register entry kinds: the value's width, plus bit 0.
enum : uint8_t {
    k_Register8 = 0x08,
    k_Register16 = 0x10,
    k_Register32 = 0x20,
    k_Register64 = 0x40,
};

struct RegisterEntry {
    uint8_t kind;
    char name[7];
    uint64_t value;
};

constexpr int k_MaxRegisters = 32;

// The faulting thread's state.
struct CrashInfo {
    uint64_t stackPointer;
    uint64_t framePointer;
    uint64_t instructionPointer;
    int32_t registerCount;
    RegisterEntry registers[k_MaxRegisters];
    uint32_t threadId;
    const ExceptionRecord* exception;  // null: no exception
    void* context;                     // the system's machine context (ucontext_t), or null
    bool signalFrame;                  // the context is a signal handler's, not one taken by the program
};

// Body flags.
enum : uint32_t {
    k_BodyRegisters = 0x10000,
    k_BodySymbolizedTraces = 0x20000,
    k_BodyFrameParameters = 0x40000,
    k_BodyManualTraces = 0x80000,
    k_BodyCodeBytes = 0x100000,
    k_BodyStackBytes = 0x200000,
    k_BodyModules = 0x400000,
    k_BodyWithCrash = 0x7B0000,
    k_BodyWithoutCrash = 0x6A0000,
    k_BodyCrashReport = 0x40001,
};

// Flags that are 0 or have bit 0 set gain the crash set (0x7B0000) with
// crash information and 0x6A0000 without.
uint32_t CompleteBodyFlags(uint32_t flags, bool haveCrash);

// Fills the registers and the three pointers of `info` from a machine
// context (ucontext_t*).
void FillCrashInfo(CrashInfo* info, void* context, uint32_t threadId, const ExceptionRecord* exception);

// The report body. Only the outermost call writes. Without crash information
// the walk starts at the caller, `skip` + 1 frames up.
void WriteReportBody(uint32_t flags, ILogWriter& writer, int skip, const CrashInfo* crash);

// An empty line, 40 '-', "    title", 40 '-', an empty line.
void WriteSectionHeading(ILogWriter& writer, const char* title);

// The register lines: "%9s = value" entries of their width, as many to a line
// as fit in 80 characters.
void WriteRegisters(ILogWriter& writer, const RegisterEntry* registers, int count);

// Hex dump of `count` bytes at `address`, 16 to a line; a line that cannot be
// read is "<can't read from this address>" and ends the dump.
void WriteHexDump(ILogWriter& writer, uint64_t address, size_t count);

// One loaded module as the report lists it.
struct ModuleRecord {
    uint64_t base;
    uint32_t size;
    char name[256];     // file name of the module
    char pdbName[256];  // debug file name: the module's name when it has a build-id, else ""
    uint32_t signature;
    uint8_t guid[16];   // the first 16 bytes of the build-id (zero without one)
    uint32_t age;
    uint32_t timeDateStamp;
    uint32_t buildStamp;  // 0: none
    // Where the module's loaded segments are (for ModuleOfAddress).
    char path[256];
    int segmentCount;
    uint64_t segmentStart[8];
    uint64_t segmentEnd[8];
};

constexpr int k_MaxModules = 256;

// "DBG-MODULE<base size "name" "pdb" signature {guid} age stamp[ build]>".
int FormatModuleLine(char* buffer, size_t size, const ModuleRecord& module);

// Sorts by base address.
void SortModules(ModuleRecord* modules, int count);

// The process's modules, sorted, at most `capacity`; returns the count.
int CollectModules(ModuleRecord* modules, int capacity);

// The module and its 1-based loaded segment holding `address`: "<unknown>"
// and 0 when none does.
void ModuleOfAddress(const ModuleRecord* modules, int count, uint64_t address, const char** path,
                     int* section, uint64_t* offset);

// The IDs of the process's threads: at most `capacity` listed, all counted.
// When none can be read, the calling thread alone (1 of 1).
void ListThreads(uint32_t* ids, int capacity, int* listed, int* total);
constexpr int k_MaxListedThreads = 128;

// Copies `count` bytes at `address` without faulting; false when any of
// them cannot be read.
bool SafeRead(uint64_t address, void* out, size_t count);

// The symbolizer (frames, symbols, source lines). The first acquire loads it,
// the release to zero unloads it. Returns the count after the change.
int AcquireSymbolizer();
int ReleaseSymbolizer();
bool SymbolizerLoaded();
// The module's shutdown: drops the install's use, and from then on no
// acquire loads the symbolizer in this process (a crash report's symbol
// lookup, which runs in a copy of the process, loads one of its own there).
// Returns the count after the change.
int RetireSymbolizer();
bool SymbolizerRetired();
// The error of the last failed load.
int SymbolizerError();

// Replaces the symbolizer's loader (null: the system's). The loader answers
// whether the symbolizer could be set up and, when not, an error number.
// For tests; call before the first acquire.
using SymbolizerLoader = bool (*)(int* error);
void SetSymbolizerLoader(SymbolizerLoader loader);

} // namespace Debug
} // namespace Vestrane
