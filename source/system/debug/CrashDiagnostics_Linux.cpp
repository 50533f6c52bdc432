// The report body on Linux: registers from the signal context, frames by
// libunwind, symbols and source lines by libdw, modules from the dynamic
// loader, threads from /proc/self/task and reads that cannot fault through
// process_vm_readv.
//
// The symbolizer is set up when the crash handler is installed. Looking
// symbols up still reads debug information and allocates, which a crash
// (in the allocator, say) may forbid: in a crash the symbolized frames come
// from a copy of the process that gets a time budget and is then ended.
// Outside a crash the walk runs in place, its lookups bounded by the same
// budget (frames past it are written without symbols). Names are shown as
// the source spells them (demangled).
#define UNW_LOCAL_ONLY
#include "system/debug/CrashDiagnostics.h"

#include "system/debug/CrashDiagnosticsPlatform.h"
#include "system/debug/CrashHandler.h"
#include "system/debug/SafeFormat.h"
#include "system/thread/Thread.h"

#include <dirent.h>
#include <elf.h>
#include <elfutils/libdwelf.h>
#include <elfutils/libdwfl.h>
#include <libelf.h>
#include <fcntl.h>
#include <libunwind.h>
#include <link.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <string>

namespace Vestrane {
namespace Debug {

namespace {

constexpr int k_MaxFrames = 100;
// How long the symbolized walk may look symbols up, in all; a copy of the
// process doing so in a crash stops looking a little earlier, to be done
// in time.
constexpr int k_SymbolBudgetSeconds = 5;
constexpr int64_t k_SymbolBudgetNanoseconds = k_SymbolBudgetSeconds * 1000000000LL;
constexpr int64_t k_CopyBudgetNanoseconds = k_SymbolBudgetNanoseconds - 500000000LL;
// How long the copy may take to show that the allocator still serves it,
// and the block it asks for (above the per-thread cache's sizes).
constexpr int64_t k_AllocatorProbeNanoseconds = 1000000000LL;
constexpr size_t k_AllocatorProbeSize = 64 * 1024;

// ---- the symbolizer ----

std::atomic<int32_t> s_symbolizerSpin{0};
int32_t s_symbolizerUsers = 0;
bool s_symbolizerAttempted = false;
// Set by the module's shutdown: nothing loads the symbolizer in this
// process any more.
bool s_symbolizerRetired = false;
int s_symbolizerError = 0;
Dwfl* s_dwfl = nullptr;
SymbolizerLoader s_loader = nullptr;

char* s_debugInfoPath = nullptr;

// The build-id of an open ELF file equals `id`.
bool SameBuildId(int descriptor, const unsigned char* id, int idLength) {
    Elf* elf = elf_begin(descriptor, ELF_C_READ_MMAP, nullptr);
    if (elf == nullptr)
        return false;
    const void* own = nullptr;
    const ssize_t length = dwelf_elf_gnu_build_id(elf, &own);
    const bool same = length == idLength && std::memcmp(own, id, static_cast<size_t>(length)) == 0;
    elf_end(elf);
    return same;
}

// A module's separate debug information, from local files only: the
// system's build-id folders, then the file its debug link names beside it,
// in its ".debug" folder or under "/usr/lib/debug" (taken only when its
// build-id matches). The standard lookup would ask a debug information
// server named in the environment, from inside a crash.
int FindLocalDebugInfo(Dwfl_Module* module, void** userData, const char* moduleName, Dwarf_Addr base,
                       const char* fileName, const char* debugLink, GElf_Word debugLinkCrc, char** debugFileName) {
    const int found = dwfl_build_id_find_debuginfo(module, userData, moduleName, base, fileName, debugLink,
                                                   debugLinkCrc, debugFileName);
    if (found >= 0 || fileName == nullptr || debugLink == nullptr || debugLink[0] == '\0')
        return found;
    const unsigned char* id = nullptr;
    Dwarf_Addr idAddress = 0;
    const int idLength = dwfl_module_build_id(module, &id, &idAddress);
    if (idLength <= 0)
        return -1;
    const char* slash = std::strrchr(fileName, '/');
    const std::string folder = slash != nullptr ? std::string(fileName, static_cast<size_t>(slash - fileName)) : ".";
    for (const std::string& candidate : {folder + "/" + debugLink, folder + "/.debug/" + debugLink,
                                         "/usr/lib/debug" + folder + "/" + debugLink}) {
        if (candidate == fileName)
            continue;
        const int descriptor = open(candidate.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0)
            continue;
        if (SameBuildId(descriptor, id, idLength)) {
            *debugFileName = strdup(candidate.c_str());
            return descriptor;
        }
        close(descriptor);
    }
    return -1;
}

const Dwfl_Callbacks s_callbacks = {
    dwfl_linux_proc_find_elf,
    FindLocalDebugInfo,
    nullptr,
    &s_debugInfoPath,
};

bool SystemLoader(int* error) {
    Dwfl* dwfl = dwfl_begin(&s_callbacks);
    if (dwfl == nullptr) {
        *error = dwfl_errno();
        return false;
    }
    dwfl_report_begin(dwfl);
    const int reported = dwfl_linux_proc_report(dwfl, getpid());
    if (dwfl_report_end(dwfl, nullptr, nullptr) != 0 || reported != 0) {
        *error = reported > 0 ? reported : dwfl_errno();
        dwfl_end(dwfl);
        return false;
    }
    s_dwfl = dwfl;
    return true;
}

void Lock() {
    int32_t expected = 0;
    while (!s_symbolizerSpin.compare_exchange_weak(expected, 1)) {
        expected = 0;
        sched_yield();
    }
}

void Unlock() { s_symbolizerSpin.store(0); }

bool LoadSymbolizer() {
    if (s_symbolizerAttempted)
        return s_dwfl != nullptr || (s_loader != nullptr && s_symbolizerError == 0);
    s_symbolizerAttempted = true;
    int error = 0;
    const bool loaded = s_loader != nullptr ? s_loader(&error) : SystemLoader(&error);
    s_symbolizerError = loaded ? 0 : (error != 0 ? error : -1);
    return loaded;
}

void UnloadSymbolizer() {
    if (s_dwfl != nullptr) {
        dwfl_end(s_dwfl);
        s_dwfl = nullptr;
    }
    s_symbolizerAttempted = false;
    s_symbolizerError = 0;
}

int64_t MonotonicNanoseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

const char* LastComponent(const char* path) {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\' || *p == ':')
            name = p + 1;
    return name;
}

// ---- modules ----

// One object of the loader's list while it is read.
constexpr size_t k_MaxProgramHeaders = 64;
ElfW(Phdr) s_programHeaders[k_MaxProgramHeaders];
char s_objectName[256];

// The NUL-ended text at `address`, cut to `size`, read page by page.
void SafeReadText(uint64_t address, char* out, size_t size) {
    size_t done = 0;
    while (done + 1 < size) {
        const uint64_t at = address + done;
        size_t take = static_cast<size_t>(((at | 4095) + 1) - at);
        if (take > size - 1 - done)
            take = size - 1 - done;
        if (!SafeRead(at, out + done, take))
            break;
        for (size_t i = 0; i < take; ++i)
            if (out[done + i] == '\0')
                return;
        done += take;
    }
    out[done] = '\0';
}

struct ModuleWalk {
    ModuleRecord* modules;
    int capacity;
    int count;
};

void ReadBuildId(const dl_phdr_info* info, ModuleRecord* module) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_NOTE)
            continue;
        uint64_t at = info->dlpi_addr + header.p_vaddr;
        const uint64_t end = at + header.p_memsz;
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            ElfW(Nhdr) note;
            if (!SafeRead(at, &note, sizeof note))
                break;
            const uint64_t nameAt = at + sizeof note;
            const uint64_t descAt = nameAt + ((note.n_namesz + 3u) & ~3u);
            const uint64_t next = descAt + ((note.n_descsz + 3u) & ~3u);
            char name[4];
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && SafeRead(nameAt, name, 4) &&
                name[0] == 'G' && name[1] == 'N' && name[2] == 'U' && name[3] == '\0' && note.n_descsz > 0) {
                uint8_t id[16] = {};
                const size_t take = note.n_descsz < 16 ? note.n_descsz : 16;
                if (SafeRead(descAt, id, take)) {
                    for (int k = 0; k < 16; ++k)
                        module->guid[k] = id[k];
                    SafeCopy(module->pdbName, sizeof module->pdbName, module->name);
                    return;
                }
            }
            if (next <= at)
                break;
            at = next;
        }
    }
}

int OnModule(dl_phdr_info* info, size_t, void* data) {
    ModuleWalk* walk = static_cast<ModuleWalk*>(data);
    if (walk->count >= walk->capacity)
        return 1;
    ModuleRecord* module = &walk->modules[walk->count];
    unsigned char* raw = reinterpret_cast<unsigned char*>(module);
    for (size_t i = 0; i < sizeof *module; ++i)
        raw[i] = 0;
    uint64_t low = ~0ULL;
    uint64_t high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD)
            continue;
        const uint64_t start = info->dlpi_addr + header.p_vaddr;
        const uint64_t end = start + header.p_memsz;
        if (module->segmentCount < 8) {
            module->segmentStart[module->segmentCount] = start;
            module->segmentEnd[module->segmentCount] = end;
            ++module->segmentCount;
        }
        if (start < low)
            low = start;
        if (end > high)
            high = end;
    }
    if (module->segmentCount == 0)
        return 0;
    module->base = low;
    module->size = static_cast<uint32_t>(high - low);
    const char* path = info->dlpi_name;
    if (path == nullptr || path[0] == '\0') {
        // The program itself.
        ssize_t length = readlink("/proc/self/exe", module->path, sizeof module->path - 1);
        module->path[length > 0 ? length : 0] = '\0';
    } else {
        SafeCopy(module->path, sizeof module->path, path);
    }
    SafeCopy(module->name, sizeof module->name, LastComponent(module->path));
    ReadBuildId(info, module);
    ++walk->count;
    return 0;
}

// ---- frames ----

// The name as the source spells it, for a name the compiler decorated;
// the name itself otherwise. A name of a template's depths is cut (its end
// shown as "...") so that the frame line keeps its displacement, parameters
// and source within the writer's line. Demangling allocates: only where the
// lookup itself may (the copy of a crashed process, a walk outside a crash).
constexpr size_t k_MaxShownName = 300;
char s_shownName[k_MaxShownName + 1];

const char* ShownName(const char* name) {
    char* readable = nullptr;
    if (name[0] == '_' && name[1] == 'Z') {
        int status = 0;
        readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
        if (status != 0) {
            std::free(readable);
            readable = nullptr;
        }
    }
    const char* shown = readable != nullptr ? readable : name;
    if (readable == nullptr && std::strlen(shown) <= k_MaxShownName)
        return name;
    SafeCopy(s_shownName, sizeof s_shownName, shown);
    if (std::strlen(shown) > k_MaxShownName)
        std::memcpy(s_shownName + k_MaxShownName - 3, "...", 4);
    std::free(readable);
    return s_shownName;
}

struct FrameText {
    const char* module;
    const char* symbol;
    int64_t displacement;
    const char* file;
    int line;
};

void Symbolize(uint64_t address, bool returnAddress, int64_t deadline, FrameText* out) {
    out->module = "<unknown module>";
    out->symbol = "<unknown symbol>";
    out->displacement = 0;
    out->file = nullptr;
    out->line = 0;
    if (s_dwfl == nullptr || MonotonicNanoseconds() > deadline)
        return;
    // A return address points after the call: look up the call itself.
    const Dwarf_Addr lookup = returnAddress ? address - 1 : address;
    Dwfl_Module* module = dwfl_addrmodule(s_dwfl, lookup);
    if (module == nullptr)
        return;
    const char* moduleName = dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (moduleName != nullptr)
        out->module = LastComponent(moduleName);
    GElf_Off offset = 0;
    GElf_Sym symbol;
    const char* name = dwfl_module_addrinfo(module, lookup, &offset, &symbol, nullptr, nullptr, nullptr);
    if (name != nullptr) {
        out->symbol = ShownName(name);
        out->displacement = static_cast<int64_t>(address - (lookup - offset));
    }
    Dwfl_Line* line = dwfl_module_getsrc(module, lookup);
    if (line != nullptr) {
        int lineNumber = 0;
        Dwarf_Addr lineAddress = 0;
        const char* file = dwfl_lineinfo(line, &lineAddress, &lineNumber, nullptr, nullptr, nullptr);
        // The nearest line below the address may belong to the function
        // before (code without line information, such as the program's
        // start): a line is taken only within the function named.
        const bool inFunction = name == nullptr || lineAddress >= lookup - offset;
        if (file != nullptr && inFunction) {
            out->file = LastComponent(file);
            out->line = lineNumber;
        }
    }
}

void ThreadHeader(ILogWriter& writer, uint32_t id, bool current) {
    writer.Write("%s", "");
    if (current)
        writer.Write("--- Thread ID: %u [Current Thread] ---", id);
    else
        writer.Write("--- Thread ID: %u ---", id);
}

uint32_t s_threadIds[k_MaxListedThreads];

// One symbolized frame line; the first frame of a crash also shows the
// parameter registers.
void WriteFrameLine(ILogWriter& writer, int n, uint64_t ip, const CrashInfo* crash, bool parameters,
                    int64_t deadline) {
    FrameText text;
    // Only a signal frame's first address is not a return address.
    const bool faulting = n == 0 && crash != nullptr && crash->signalFrame;
    Symbolize(ip, !faulting, deadline, &text);
    unsigned long a[4] = {0, 0, 0, 0};
    if (n == 0 && parameters && crash != nullptr && crash->context != nullptr) {
        const greg_t* g = static_cast<ucontext_t*>(crash->context)->uc_mcontext.gregs;
        a[0] = static_cast<unsigned long>(g[REG_RDI]);
        a[1] = static_cast<unsigned long>(g[REG_RSI]);
        a[2] = static_cast<unsigned long>(g[REG_RDX]);
        a[3] = static_cast<unsigned long>(g[REG_RCX]);
    }
    if (text.file != nullptr)
        writer.Write("%016lX %-12s %s+%ld (0x%016lX,0x%016lX,0x%016lX,0x%016lX) (%s,%d)",
                     static_cast<unsigned long>(ip), text.module, text.symbol, static_cast<long>(text.displacement),
                     a[0], a[1], a[2], a[3], text.file, text.line);
    else
        writer.Write("%016lX %-12s %s+%ld (0x%016lX,0x%016lX,0x%016lX,0x%016lX)", static_cast<unsigned long>(ip),
                     text.module, text.symbol, static_cast<long>(text.displacement), a[0], a[1], a[2], a[3]);
}

// The symbolized frames of one thread by libunwind: from the crash's
// context, or from `own` (a context taken by the caller) without one.
void WriteFrames(ILogWriter& writer, int skip, const CrashInfo* crash, unw_context_t* own, bool parameters,
                 int64_t deadline) {
    unw_cursor_t cursor;
    const int started = crash != nullptr ? unw_init_local2(&cursor, static_cast<unw_context_t*>(crash->context),
                                                           crash->signalFrame ? UNW_INIT_SIGNAL_FRAME : 0)
                                         : unw_init_local(&cursor, own);
    if (started != 0)
        return;
    for (int n = 0; n < k_MaxFrames; ++n) {
        unw_word_t ip = 0;
        unw_get_reg(&cursor, UNW_REG_IP, &ip);
        if (ip != 0 && n >= skip)
            WriteFrameLine(writer, n, ip, crash, parameters, deadline);
        if (unw_step(&cursor) <= 0)
            break;
    }
}

// The crashed thread's walk in the copy of the process, by the symbolizer's
// own unwinder: its modules and call-frame information come from the files
// and memory, never from the loader, whose lock the crash may hold (the
// copy's thread could never take it: it is the crashed thread's by number).
struct CopyWalk {
    ILogWriter* writer;
    int skip;
    const CrashInfo* crash;
    bool parameters;
    int64_t deadline;
    int frames;
};
CopyWalk s_copyWalk;

pid_t CopyNextThread(Dwfl*, void*, void** thread) {
    if (*thread != nullptr)
        return 0;
    *thread = &s_copyWalk;
    return static_cast<pid_t>(s_copyWalk.crash->threadId);
}

bool CopyReadMemory(Dwfl*, Dwarf_Addr address, Dwarf_Word* result, void*) {
    return SafeRead(address, result, sizeof *result);
}

bool CopyInitialRegisters(Dwfl_Thread* thread, void*) {
    const greg_t* g = static_cast<ucontext_t*>(s_copyWalk.crash->context)->uc_mcontext.gregs;
    // In the order of the x86-64 call-frame register numbers.
    const int order[] = {REG_RAX, REG_RDX, REG_RCX, REG_RBX, REG_RSI, REG_RDI, REG_RBP, REG_RSP, REG_R8,
                         REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
    Dwarf_Word registers[17];
    for (int i = 0; i < 17; ++i)
        registers[i] = static_cast<Dwarf_Word>(g[order[i]]);
    if (!dwfl_thread_state_registers(thread, 0, 17, registers))
        return false;
    dwfl_thread_state_register_pc(thread, static_cast<Dwarf_Word>(g[REG_RIP]));
    return true;
}

const Dwfl_Thread_Callbacks s_copyThreadCallbacks = {
    CopyNextThread, nullptr, CopyReadMemory, CopyInitialRegisters, nullptr, nullptr,
};

int OnCopyFrame(Dwfl_Frame* frame, void*) {
    Dwarf_Addr pc = 0;
    if (!dwfl_frame_pc(frame, &pc, nullptr) || s_copyWalk.frames >= k_MaxFrames)
        return DWARF_CB_ABORT;
    const int n = s_copyWalk.frames++;
    if (pc != 0 && n >= s_copyWalk.skip)
        WriteFrameLine(*s_copyWalk.writer, n, pc, s_copyWalk.crash, s_copyWalk.parameters, s_copyWalk.deadline);
    return DWARF_CB_OK;
}

void WriteCopyFrames(ILogWriter& writer, int skip, const CrashInfo* crash, bool parameters, int64_t deadline) {
    s_copyWalk = CopyWalk{&writer, skip, crash, parameters, deadline, 0};
    if (s_dwfl == nullptr || !dwfl_attach_state(s_dwfl, nullptr, getpid(), &s_copyThreadCallbacks, nullptr)) {
        WriteFrames(writer, skip, crash, nullptr, parameters, deadline);
        return;
    }
    dwfl_getthread_frames(s_dwfl, static_cast<pid_t>(crash->threadId), &OnCopyFrame, nullptr);
}

// Where the copy's lines arrive.
char s_relay[4096];

// The crashed thread's symbolized frames, looked up in a copy of the
// process. The lookup reads debug information and allocates; the heap or a
// lock the crash left taken cannot hold up the report: the copy gets its
// time and is then ended, and what it wrote by then stands.
void WriteFramesFromCopy(ILogWriter& writer, int skip, const CrashInfo* crash, bool parameters) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        writer.Write("**** Unable to look up the thread's symbols, error: %d", errno);
        return;
    }
    // The async-signal-safe fork: no fork handlers run (they take locks the
    // crashed code may hold).
    const pid_t parent = getpid();
    const pid_t copy = _Fork();
    if (copy == 0) {
        // The copy ends with the crashed process, however that ends (its
        // watchdog, say).
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(0);
        close(ends[0]);
        // A fault here ends the copy alone.
        struct sigaction standard = {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT})
            sigaction(signal, &standard, nullptr);
        // Whether the allocator still serves this thread (beyond the
        // thread's own cache of small blocks): a lock the crash left taken
        // makes this wait for ever. A zero byte says it did not.
        void* volatile probe = std::malloc(k_AllocatorProbeSize);
        std::free(probe);
        ssize_t written = write(ends[1], "", 1);
        (void)written;
        // The modules as of the crash: libraries opened since the install
        // (plug-ins) join those the symbolizer already knows. After the
        // module's shutdown the copy loads the symbolizer anew.
        if (s_symbolizerRetired && !s_symbolizerAttempted && !LoadSymbolizer()) {
            FileLogWriter failed(ends[1]);
            failed.Write("****  Couldn't load DBGHELP.DLL, error: %d", s_symbolizerError);
            _exit(0);
        }
        if (s_dwfl != nullptr) {
            dwfl_report_begin_add(s_dwfl);
            dwfl_linux_proc_report(s_dwfl, getpid());
            dwfl_report_end(s_dwfl, nullptr, nullptr);
        }
        FileLogWriter out(ends[1]);
        WriteCopyFrames(out, skip, crash, parameters, MonotonicNanoseconds() + k_CopyBudgetNanoseconds);
        _exit(0);
    }
    close(ends[1]);
    if (copy < 0) {
        close(ends[0]);
        writer.Write("**** Unable to look up the thread's symbols, error: %d", errno);
        return;
    }
    // Each line arrives whole: the copy writes it with one write(2), far
    // below the pipe's atomic size.
    const int64_t start = MonotonicNanoseconds();
    const int64_t deadline = start + k_SymbolBudgetNanoseconds;
    bool finished = false;
    bool allocates = false;
    for (;;) {
        const int64_t now = MonotonicNanoseconds();
        if (now >= deadline || (!allocates && now >= start + k_AllocatorProbeNanoseconds))
            break;
        const int64_t left = (allocates ? deadline : start + k_AllocatorProbeNanoseconds) - now;
        struct pollfd wait = {ends[0], POLLIN, 0};
        const int ready = poll(&wait, 1, static_cast<int>(left / 1000000) + 1);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        const ssize_t got = read(ends[0], s_relay, sizeof s_relay);
        if (got > 0) {
            const size_t marker = allocates ? 0 : 1;
            allocates = true;
            writer.WriteBytes(s_relay + marker, static_cast<size_t>(got) - marker);
        } else if (got == 0 || errno != EINTR) {
            finished = got == 0;
            break;
        }
    }
    if (!finished) {
        kill(copy, SIGKILL);
        // What the copy wrote before it was ended.
        fcntl(ends[0], F_SETFL, O_NONBLOCK);
        ssize_t got;
        while ((got = read(ends[0], s_relay, sizeof s_relay)) > 0) {
            const size_t marker = allocates ? 0 : 1;
            allocates = true;
            writer.WriteBytes(s_relay + marker, static_cast<size_t>(got) - marker);
        }
        if (allocates)
            writer.Write("**** The symbol lookup did not end within %d seconds", k_SymbolBudgetSeconds);
        else
            writer.Write("%s", "**** No symbols: the allocator is held by the crash");
    }
    close(ends[0]);
    for (int waited = 0; waited < 1000 && waitpid(copy, nullptr, WNOHANG) == 0; ++waited) {
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

} // namespace

// ---- the public pieces ----

void SetSymbolizerLoader(SymbolizerLoader loader) { s_loader = loader; }

int AcquireSymbolizer() {
    Lock();
    if (s_symbolizerUsers++ == 0 && !s_symbolizerRetired)
        LoadSymbolizer();
    const int users = s_symbolizerUsers;
    Unlock();
    return users;
}

int ReleaseSymbolizer() {
    Lock();
    if (s_symbolizerUsers > 0 && --s_symbolizerUsers == 0)
        UnloadSymbolizer();
    const int users = s_symbolizerUsers;
    Unlock();
    return users;
}

int RetireSymbolizer() {
    Lock();
    s_symbolizerRetired = true;
    if (s_symbolizerUsers > 0 && --s_symbolizerUsers == 0)
        UnloadSymbolizer();
    const int users = s_symbolizerUsers;
    Unlock();
    return users;
}

bool SymbolizerRetired() { return s_symbolizerRetired; }

bool SymbolizerLoaded() { return s_symbolizerAttempted && s_symbolizerError == 0; }

int SymbolizerError() { return s_symbolizerError; }

bool SafeRead(uint64_t address, void* out, size_t count) {
    if (count == 0)
        return true;
    struct iovec local = {out, count};
    struct iovec remote = {reinterpret_cast<void*>(static_cast<uintptr_t>(address)), count};
    const ssize_t read = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    return read == static_cast<ssize_t>(count);
}

void FillCrashInfo(CrashInfo* info, void* context, uint32_t threadId, const ExceptionRecord* exception) {
    unsigned char* raw = reinterpret_cast<unsigned char*>(info);
    for (size_t i = 0; i < sizeof *info; ++i)
        raw[i] = 0;
    info->threadId = threadId;
    info->exception = exception;
    info->context = context;
    if (context == nullptr)
        return;
    const greg_t* g = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    struct Row {
        const char* name;
        int index;
        uint8_t kind;
        int shift;
    };
    static const Row k_Rows[] = {
        {"RAX", REG_RAX, k_Register64, 0}, {"RBX", REG_RBX, k_Register64, 0}, {"RCX", REG_RCX, k_Register64, 0},
        {"RDX", REG_RDX, k_Register64, 0}, {"RSI", REG_RSI, k_Register64, 0}, {"RDI", REG_RDI, k_Register64, 0},
        {"R8", REG_R8, k_Register64, 0},   {"R9", REG_R9, k_Register64, 0},   {"R10", REG_R10, k_Register64, 0},
        {"R11", REG_R11, k_Register64, 0}, {"R12", REG_R12, k_Register64, 0}, {"R13", REG_R13, k_Register64, 0},
        {"R14", REG_R14, k_Register64, 0}, {"R15", REG_R15, k_Register64, 0}, {"RBP", REG_RBP, k_Register64, 0},
        {"RSP", REG_RSP, k_Register64, 0}, {"RIP", REG_RIP, k_Register64, 0}, {"FLG", REG_EFL, k_Register32, 0},
        {"CS", REG_CSGSFS, k_Register16, 0}, {"GS", REG_CSGSFS, k_Register16, 16},
        {"FS", REG_CSGSFS, k_Register16, 32}, {"SS", REG_CSGSFS, k_Register16, 48},
    };
    for (const Row& row : k_Rows) {
        RegisterEntry& entry = info->registers[info->registerCount++];
        entry.kind = row.kind;
        SafeCopy(entry.name, sizeof entry.name, row.name);
        uint64_t value = static_cast<uint64_t>(g[row.index]) >> row.shift;
        if (row.kind == k_Register16)
            value &= 0xFFFF;
        else if (row.kind == k_Register32)
            value &= 0xFFFFFFFFu;
        entry.value = value;
    }
    info->instructionPointer = static_cast<uint64_t>(g[REG_RIP]);
    info->stackPointer = static_cast<uint64_t>(g[REG_RSP]);
    info->framePointer = static_cast<uint64_t>(g[REG_RBP]);
}

int CollectModules(ModuleRecord* modules, int capacity) {
    // The loader's list of objects as the debugger reads it, read with
    // SafeRead and without the loader's lock: a crash inside the loader (a
    // plug-in failing while it is opened) or inside a walk of its objects
    // holds that lock. A list changing meanwhile gives at worst a module
    // too few or too many.
    ModuleWalk walk = {modules, capacity, 0};
    r_debug debug;
    if (!SafeRead(reinterpret_cast<uintptr_t>(&_r_debug), &debug, sizeof debug))
        return 0;
    uint64_t at = reinterpret_cast<uintptr_t>(debug.r_map);
    for (int n = 0; at != 0 && n < 4 * k_MaxModules && walk.count < capacity; ++n) {
        link_map entry;
        if (!SafeRead(at, &entry, sizeof entry))
            break;
        at = reinterpret_cast<uintptr_t>(entry.l_next);
        s_objectName[0] = '\0';
        if (entry.l_name != nullptr)
            SafeReadText(reinterpret_cast<uintptr_t>(entry.l_name), s_objectName, sizeof s_objectName);
        uint64_t headers = 0;
        size_t count = 0;
        if (n == 0 && s_objectName[0] == '\0') {
            // The program itself: its headers from the kernel.
            headers = getauxval(AT_PHDR);
            count = getauxval(AT_PHNUM);
        } else {
            // A library: its ELF header where it was loaded.
            ElfW(Ehdr) elf;
            if (!SafeRead(entry.l_addr, &elf, sizeof elf) || std::memcmp(elf.e_ident, ELFMAG, SELFMAG) != 0)
                continue;
            headers = entry.l_addr + elf.e_phoff;
            count = elf.e_phnum;
        }
        if (count > k_MaxProgramHeaders)
            count = k_MaxProgramHeaders;
        if (headers == 0 || count == 0 || !SafeRead(headers, s_programHeaders, count * sizeof s_programHeaders[0]))
            continue;
        dl_phdr_info info = {};
        info.dlpi_addr = entry.l_addr;
        info.dlpi_name = s_objectName;
        info.dlpi_phdr = s_programHeaders;
        info.dlpi_phnum = static_cast<ElfW(Half)>(count);
        OnModule(&info, sizeof info, &walk);
    }
    SortModules(modules, walk.count);
    return walk.count;
}

void ListThreads(uint32_t* ids, int capacity, int* listed, int* total) {
    *listed = 0;
    *total = 0;
    const int folder = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        alignas(8) char buffer[4096];
        for (;;) {
            const long got = syscall(SYS_getdents64, folder, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (long at = 0; at < got;) {
                const dirent64* entry = reinterpret_cast<const dirent64*>(buffer + at);
                at += entry->d_reclen;
                uint32_t id = 0;
                bool number = entry->d_name[0] != '\0';
                for (const char* p = entry->d_name; *p != '\0'; ++p) {
                    if (*p < '0' || *p > '9') {
                        number = false;
                        break;
                    }
                    id = id * 10 + static_cast<uint32_t>(*p - '0');
                }
                if (!number)
                    continue;
                if (*listed < capacity)
                    ids[(*listed)++] = id;
                ++*total;
            }
        }
        close(folder);
    }
    if (*total == 0) {
        ids[0] = Thread::CurrentThreadId();
        *listed = 1;
        *total = 1;
    }
}

namespace Platform {

__attribute__((noinline)) void CurrentPosition(uint64_t* instruction, uint64_t* frame, uint64_t* stack) {
    // The caller's position: this frame's return address and saved frame pointer.
    const uint64_t own = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    *instruction = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    *stack = own + 16;
    uint64_t saved = 0;
    *frame = SafeRead(own, &saved, sizeof saved) ? saved : 0;
}

void WriteManualTraces(ILogWriter& writer, int skip, const CrashInfo* crash, const ModuleRecord* modules,
                       int moduleCount) {
    int listed = 0;
    int total = 0;
    ListThreads(s_threadIds, k_MaxListedThreads, &listed, &total);
    writer.Write("Showing %d/%d threads...", listed, total);
    const uint32_t current = crash != nullptr && crash->threadId != 0 ? crash->threadId : Thread::CurrentThreadId();
    for (int t = 0; t < listed; ++t) {
        const bool isCurrent = s_threadIds[t] == current;
        ThreadHeader(writer, s_threadIds[t], isCurrent);
        if (!isCurrent) {
            writer.Write("**** Unable to retrieve thread context, error: %d", EOPNOTSUPP);
            continue;
        }
        uint64_t pc;
        uint64_t fp;
        uint64_t sp;
        if (crash != nullptr) {
            pc = crash->instructionPointer;
            fp = crash->framePointer;
        } else {
            CurrentPosition(&pc, &fp, &sp);
        }
        // A frame lies on the thread's stack (or, for a walk that starts in a
        // signal handler, on its alternate stack): a chain that leaves it is
        // garbage, readable or not.
        ThreadStackBounds stacks;
        const bool bounded = CurrentThreadStacks(&stacks);
        const auto onStack = [&](uint64_t at) {
            if (!bounded)
                return true;
            return (at >= stacks.low && at + 16 <= stacks.high) ||
                   (at >= stacks.alternateLow && at + 16 <= stacks.alternateHigh);
        };
        for (int n = 0; n < k_MaxFrames && pc != 0; ++n) {
            if (n >= skip) {
                const char* path;
                int section;
                uint64_t offset;
                ModuleOfAddress(modules, moduleCount, pc, &path, &section, &offset);
                writer.Write("%016lX %016lX %04X:%016lX %s", static_cast<unsigned long>(pc),
                             static_cast<unsigned long>(fp), static_cast<unsigned>(section),
                             static_cast<unsigned long>(offset), path);
            }
            uint64_t next[2];
            if ((fp & 7) != 0 || !onStack(fp) || !SafeRead(fp, next, sizeof next))
                break;
            if (next[0] <= fp || (next[0] & 7) != 0)
                break;
            pc = next[1];
            fp = next[0];
        }
    }
}

void WriteSymbolizedTraces(ILogWriter& writer, int skip, const CrashInfo* crash, bool parameters) {
    // After the module's shutdown a crash's copy loads a symbolizer of its own.
    const bool inCopy = crash != nullptr && crash->context != nullptr;
    if (!SymbolizerLoaded() && !(s_symbolizerRetired && inCopy)) {
        writer.Write("****  Couldn't load DBGHELP.DLL, error: %d", SymbolizerError());
        return;
    }
    int listed = 0;
    int total = 0;
    ListThreads(s_threadIds, k_MaxListedThreads, &listed, &total);
    const uint32_t current = crash != nullptr && crash->threadId != 0 ? crash->threadId : Thread::CurrentThreadId();
    for (int t = 0; t < listed; ++t) {
        const bool isCurrent = s_threadIds[t] == current;
        ThreadHeader(writer, s_threadIds[t], isCurrent);
        if (!isCurrent) {
            writer.Write("%s", "**** Unable to gain access to the thread, error: ");
            continue;
        }
        if (inCopy) {
            WriteFramesFromCopy(writer, skip, crash, parameters);
        } else {
            unw_context_t own;
            unw_getcontext(&own);
            // This function's own frame as well.
            WriteFrames(writer, skip + 1, nullptr, &own, parameters, MonotonicNanoseconds() + k_SymbolBudgetNanoseconds);
        }
    }
}

} // namespace Platform
} // namespace Debug
} // namespace Vestrane
