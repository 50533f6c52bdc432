// The crash handler on Linux.
//
// Faults arrive as signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP and
// SIGABRT) taken with SA_SIGINFO on the thread's alternate stack, so that a
// stack overflow still has room to report; an exception nobody catches
// arrives through std::terminate. abort() is a crash like the others (the C
// library's heap checks, a failed stack protector, a fatal Qt message end
// with it); a failed assertion is not: the assertion routine restores
// SIGABRT's default before it aborts, and leaves only its Assert.log line.
//
// The handler runs on the faulting thread and ends the process with
// _exit(1). A fault inside the handler writes "exception-failed.txt" in the
// current folder; a fault on another thread while a report runs waits for
// that report to end the process. A watchdog ends the process should the
// report hang (a lock held by the interrupted code, say), after starting the
// error reporter with the text report as far as it got.
//
// The minidump is written by a thread made at install, which waits for the
// handler's request: no thread is made inside a signal handler.
#define UNW_LOCAL_ONLY
#include "system/debug/CrashHandler.h"

#include "system/debug/CrashHandlerPlatform.h"
#include "system/debug/MiniDump.h"
#include "system/debug/SafeFormat.h"
#include "system/thread/Thread.h"
#include "system/util/Bits.h"

#include <errno.h>
#include <fcntl.h>
#include <libunwind.h>
#include <pthread.h>
#include <pwd.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <exception>

extern char** environ;

namespace Vestrane {
namespace Debug {

namespace {

constexpr int k_FaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT};
constexpr size_t k_AlternateStackSize = 256 * 1024;
// A report that has not ended the process by then is given up. The parts
// that may take long have their own, shorter bounds (the symbol lookup 5 s,
// the minidump 10 s).
std::atomic<unsigned> s_reportTimeLimitMilliseconds{20000};
// How long the handler waits for the minidump.
constexpr int k_DumpWaitMilliseconds = 10000;
constexpr uint32_t k_DumpStackLimit = 64 * 1024;

CrashConfig s_config;
std::atomic<bool> s_installed{false};
char s_userName[257] = "<unknown>";
char s_computerName[16] = "<unknown>";

// The thread that runs the report, while it runs.
std::atomic<uint32_t> s_reportingThread{0};
char s_failedDescription[120];
char s_failedDetail[512];
ExceptionRecord s_exception;
ucontext_t s_terminateContext;

// The calling thread's alternate stack and the bounds of its own stack.
struct ThreadStacks {
    void* alternate;        // the mapping, guard page included
    size_t alternateSize;
    uint64_t stackLow;      // lowest usable address of the thread's stack
    uint64_t stackHigh;     // just above its highest
    uint64_t guardSize;
};
thread_local ThreadStacks t_stacks;

// ---- the minidump writer thread ----

sem_t s_dumpStart;
sem_t s_dumpDone;
struct DumpRequest {
    const char* path;
    const ErrorReport* report;
    const char* userText;
    uint64_t stackHigh;  // 0: unknown
    int moduleCount;     // of s_dumpModules, collected by the handler
    bool result;
};
DumpRequest s_dumpRequest;
std::atomic<int32_t> s_dumpBusy{0};
ModuleRecord s_dumpModules[k_MaxModules];
uint8_t s_dumpStack[k_DumpStackLimit];
uint8_t s_dumpContext[k_DumpContextSize];
uint32_t s_processorCount = 1;  // looked up at install

void Sleep(long milliseconds) {
    struct timespec wait = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

bool DoWriteDump(const DumpRequest& request) {
    const ErrorReport& report = *request.report;
    const CrashInfo& crash = report.crash;
    // The stack from just below the stack pointer (the red zone) upward.
    uint64_t start = (crash.stackPointer - 128) & ~15ULL;
    uint64_t end = start + k_DumpStackLimit;
    if (request.stackHigh != 0 && request.stackHigh > start && request.stackHigh < end)
        end = request.stackHigh;
    uint32_t size = 0;
    while (start + size < end) {
        uint64_t at = start + size;
        uint64_t pageEnd = (at | 4095) + 1;
        if (pageEnd > end)
            pageEnd = end;
        if (!SafeRead(at, s_dumpStack + size, pageEnd - at))
            break;
        size += static_cast<uint32_t>(pageEnd - at);
    }
    BuildDumpContext(crash.context, s_dumpContext);
    MiniDumpInput input = {};
    input.threadId = crash.threadId;
    input.exception = crash.exception;
    input.context = s_dumpContext;
    input.stackStart = start;
    input.stack = s_dumpStack;
    input.stackSize = size;
    input.modules = s_dumpModules;
    input.moduleCount = request.moduleCount;
    const char* texts[1] = {request.userText};
    input.userTexts = texts;
    input.userTextCount = 1;
    input.processorCount = s_processorCount;
    input.timeDateStamp = static_cast<uint32_t>(time(nullptr));
    const int file = Platform::CreateReportFile(request.path);
    if (file < 0)
        return false;
    const bool written = WriteMiniDumpTo(file, input);
    Platform::CloseReportFile(file);
    return written;
}

void* DumpWriterThread(void*) {
    for (;;) {
        while (sem_wait(&s_dumpStart) != 0) {
        }
        s_dumpRequest.result = DoWriteDump(s_dumpRequest);
        sem_post(&s_dumpDone);
    }
    return nullptr;
}

bool StartDumpWriter() {
    if (sem_init(&s_dumpStart, 0, 0) != 0 || sem_init(&s_dumpDone, 0, 0) != 0)
        return false;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool made = pthread_create(&thread, &attributes, &DumpWriterThread, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    if (made)
        pthread_setname_np(thread, "Minidump Writer");
    return made;
}
std::atomic<bool> s_dumpWriterRunning{false};

// ---- the fault ----

// The watchdog: a report still running after the time limit ends the
// process, and the reporter gets what was written.
void OnReportTimeLimit(int) {
    static const char k_Text[] = "Crash report timed out\n";
    ssize_t written = write(2, k_Text, sizeof k_Text - 1);
    (void)written;
    LaunchErrorReporterForUnfinishedReport();
    _exit(k_FatalExitCode);
}

void ArmWatchdog() {
    struct sigaction action = {};
    action.sa_handler = &OnReportTimeLimit;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    const unsigned limit = s_reportTimeLimitMilliseconds.load();
    struct itimerval timer = {};
    timer.it_value.tv_sec = limit / 1000;
    timer.it_value.tv_usec = static_cast<suseconds_t>(limit % 1000) * 1000;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

void WriteBytes(int file, const char* text) { FileLogWriter(file).WriteBytes(text, SafeLength(text)); }

// A fault inside the handler: what can still be said, then the end.
[[noreturn]] void HandlerDied() {
    const int file = open("exception-failed.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file >= 0) {
        WriteBytes(file, "Exception handler died\r\n");
        WriteBytes(file, "Original exception:\r\n");
        WriteBytes(file, s_failedDescription);
        WriteBytes(file, "\r\n");
        WriteBytes(file, s_failedDetail);
        close(file);
    }
    _exit(k_FatalExitCode);
}

// Whether `address` lies in the thread's stack guard zone (just below its
// lowest usable address).
bool InStackGuard(uint64_t address) {
    if (t_stacks.stackLow == 0)
        return false;
    const uint64_t guard = t_stacks.guardSize > 65536 ? t_stacks.guardSize : 65536;
    return address + guard >= t_stacks.stackLow && address < t_stacks.stackLow + 4096;
}

ExceptionRecord RecordOfSignal(int signal, const siginfo_t* info, const ucontext_t* context) {
    ExceptionRecord record = {};
    record.address = static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RIP]);
    const bool fromKernel = info->si_code > 0;
    const uint64_t accessed = fromKernel ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
    switch (signal) {
    case SIGSEGV:
        if (fromKernel && InStackGuard(accessed)) {
            record.code = k_ExceptionStackOverflow;
        } else {
            record.code = k_ExceptionAccessViolation;
            // The page-fault error code: bit 1 a write, bit 4 an instruction fetch.
            const uint64_t error = fromKernel ? static_cast<uint64_t>(context->uc_mcontext.gregs[REG_ERR]) : 0;
            record.parameterCount = 2;
            record.parameters[0] = (error & 0x10) != 0 ? 8 : (error & 0x2) != 0 ? 1 : 0;
            record.parameters[1] = accessed;
        }
        break;
    case SIGBUS:
        record.code = info->si_code == BUS_ADRALN ? k_ExceptionDatatypeMisalignment : k_ExceptionInPageError;
        break;
    case SIGILL:
        record.code = info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG ? k_ExceptionPrivInstruction
                                                                                : k_ExceptionIllegalInstruction;
        break;
    case SIGFPE:
        switch (info->si_code) {
        case FPE_INTOVF: record.code = k_ExceptionIntOverflow; break;
        case FPE_FLTDIV: record.code = k_ExceptionFltDivideByZero; break;
        case FPE_FLTOVF: record.code = k_ExceptionFltOverflow; break;
        case FPE_FLTUND: record.code = k_ExceptionFltUnderflow; break;
        case FPE_FLTRES: record.code = k_ExceptionFltInexactResult; break;
        case FPE_FLTINV: record.code = k_ExceptionFltInvalidOperation; break;
        case FPE_FLTSUB: record.code = k_ExceptionArrayBoundsExceeded; break;
        default: record.code = k_ExceptionIntDivideByZero; break;
        }
        break;
    case SIGABRT:
        record.code = k_ExceptionAbort;
        break;
    default:
        record.code = info->si_code == TRAP_TRACE ? k_ExceptionSingleStep : k_ExceptionBreakpoint;
        break;
    }
    return record;
}

// Describes the fault, claims the report and runs it; never returns.
[[noreturn]] void ReportFault(const ExceptionRecord& record, ucontext_t* context, bool signalFrame) {
    const uint32_t self = Thread::CurrentThreadId();
    if (s_reportingThread.load() == self)
        HandlerDied();
    char description[120];
    char detail[512];
    DescribeFault(description, sizeof description, record.code,
                  static_cast<uint32_t>(context->uc_mcontext.gregs[REG_CSGSFS] & 0xFFFF), record.address);
    DescribeDetail(detail, sizeof detail, record);
    ErrorReport* report = ClaimErrorReport(k_FatalException);
    if (report == nullptr) {
        // Another thread reports; its report ends the process.
        for (;;)
            Sleep(1000);
    }
    s_reportingThread.store(self);
    // A fault inside the report must reach the handler again (to write
    // "exception-failed.txt"), also when whoever called this handler blocked
    // the fault signals while it runs.
    sigset_t faults;
    sigemptyset(&faults);
    for (int signal : k_FaultSignals)
        sigaddset(&faults, signal);
    // The watchdog's signal too, should every thread block it.
    sigaddset(&faults, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
    SafeCopy(s_failedDescription, sizeof s_failedDescription, description);
    SafeCopy(s_failedDetail, sizeof s_failedDetail, detail);
    ArmWatchdog();
    s_exception = record;
    FillCrashInfo(&report->crash, context, self, &s_exception);
    report->crash.signalFrame = signalFrame;
    report->haveCrash = true;
    SafeCopy(report->description, sizeof report->description, description);
    SafeCopy(report->detail, sizeof report->detail, detail);
    ProcessErrorReport(report);
    // Only when the run was refused: end anyway.
    _exit(k_FatalExitCode);
}

void OnFaultSignal(int signal, siginfo_t* info, void* context) {
    ucontext_t* machine = static_cast<ucontext_t*>(context);
    ReportFault(RecordOfSignal(signal, info, machine), machine, true);
}

[[noreturn]] void OnTerminate() {
    if (s_reportingThread.load() == Thread::CurrentThreadId())
        HandlerDied();
    getcontext(&s_terminateContext);
    uint16_t codeSegment = 0;
    asm volatile("mov %%cs, %0" : "=r"(codeSegment));
    s_terminateContext.uc_mcontext.gregs[REG_CSGSFS] = codeSegment;
    ExceptionRecord record = {};
    record.code = k_ExceptionCpp;
    record.address = static_cast<uint64_t>(s_terminateContext.uc_mcontext.gregs[REG_RIP]);
    ReportFault(record, &s_terminateContext, false);
}

bool AlwaysReport(const ErrorReport*) { return true; }

void LookUpNames() {
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0')
        SafeCopy(s_userName, sizeof s_userName, found->pw_name);
    else if (getlogin_r(buffer, sizeof buffer) == 0 && buffer[0] != '\0')
        SafeCopy(s_userName, sizeof s_userName, buffer);
    char host[256];
    if (gethostname(host, sizeof host) == 0 && host[0] != '\0') {
        host[sizeof host - 1] = '\0';
        SafeCopy(s_computerName, sizeof s_computerName, host);
    }
}

// The unwinder sets itself up on first use: do it now, not in the handler.
void WarmUnwinder() {
    unw_context_t context;
    unw_cursor_t cursor;
    unw_getcontext(&context);
    if (unw_init_local(&cursor, &context) == 0)
        unw_step(&cursor);
}

} // namespace

// ---- installation ----

bool InstallCrashHandler(const CrashConfig& config) {
    if (s_installed.load())
        return true;
    s_config = config;
    tzset();
    LookUpNames();
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    s_processorCount = processors > 0 ? static_cast<uint32_t>(processors) : 1;
    if (!s_dumpWriterRunning.load())
        s_dumpWriterRunning.store(StartDumpWriter());
    // The install's use of the symbolizer, held until the module shuts down.
    AcquireSymbolizer();
    WarmUnwinder();
    s_installed.store(true);
    PrepareThreadForCrashes();
    struct sigaction action = {};
    action.sa_sigaction = &OnFaultSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    bool handled = true;
    for (int signal : k_FaultSignals)
        handled = sigaction(signal, &action, nullptr) == 0 && handled;
    std::set_terminate(&OnTerminate);
    // Once per process, also when installed again after a shutdown.
    static bool s_registered = false;
    if (!s_registered) {
        s_registered = true;
        RegisterCrashCallback(&WriteTextReport, &AlwaysReport);
        RegisterCrashCallback(&WriteCrashDump, &AlwaysReport);
        RegisterCrashCallback(&LaunchErrorReporterCallback, &AlwaysReport);
    }
    return handled;
}

bool CrashHandlerInstalled() { return s_installed.load(); }

void SetCrashReportTimeLimit(unsigned milliseconds) { s_reportTimeLimitMilliseconds.store(milliseconds); }

const CrashConfig& InstalledCrashConfig() { return s_config; }

void PrepareThreadForCrashes() {
    if (!s_installed.load() || t_stacks.alternate != nullptr)
        return;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t size = k_AlternateStackSize + page;
    void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED)
        return;
    // A guard page below, so that an overflow of the handler itself faults.
    mprotect(mapping, page, PROT_NONE);
    stack_t stack = {};
    stack.ss_sp = static_cast<char*>(mapping) + page;
    stack.ss_size = k_AlternateStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(mapping, size);
        return;
    }
    t_stacks.alternate = mapping;
    t_stacks.alternateSize = size;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        void* low = nullptr;
        size_t stackSize = 0;
        size_t guard = 0;
        if (pthread_attr_getstack(&attributes, &low, &stackSize) == 0) {
            t_stacks.stackLow = reinterpret_cast<uintptr_t>(low);
            t_stacks.stackHigh = t_stacks.stackLow + stackSize;
        }
        if (pthread_attr_getguardsize(&attributes, &guard) == 0)
            t_stacks.guardSize = guard;
        pthread_attr_destroy(&attributes);
    }
}

void ReleaseThreadCrashStack() {
    if (t_stacks.alternate == nullptr)
        return;
    stack_t stack = {};
    stack.ss_flags = SS_DISABLE;
    sigaltstack(&stack, nullptr);
    munmap(t_stacks.alternate, t_stacks.alternateSize);
    t_stacks.alternate = nullptr;
    t_stacks.stackLow = 0;
    t_stacks.stackHigh = 0;
}

bool CurrentThreadStacks(ThreadStackBounds* bounds) {
    *bounds = ThreadStackBounds{};
    if (t_stacks.alternate != nullptr) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        bounds->alternateLow = reinterpret_cast<uintptr_t>(t_stacks.alternate) + page;
        bounds->alternateHigh = reinterpret_cast<uintptr_t>(t_stacks.alternate) + t_stacks.alternateSize;
    }
    if (t_stacks.stackHigh != 0) {
        bounds->low = t_stacks.stackLow;
        bounds->high = t_stacks.stackHigh;
        return true;
    }
    // Looking the stack up may allocate (the main thread's reads the memory
    // map): never inside a report.
    if (s_reportingThread.load() == Thread::CurrentThreadId())
        return false;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return false;
    void* low = nullptr;
    size_t size = 0;
    const bool known = pthread_attr_getstack(&attributes, &low, &size) == 0 && size > 0;
    pthread_attr_destroy(&attributes);
    if (known) {
        bounds->low = reinterpret_cast<uintptr_t>(low);
        bounds->high = bounds->low + size;
    }
    return known;
}

void ShutdownCrashHandler() {
    // The handler stays: a crash later in the teardown is still reported,
    // with what needs nothing that was released here.
    if (s_installed.exchange(false))
        RetireSymbolizer();
}

// ---- the minidump's context ----

void BuildDumpContext(const void* machineContext, uint8_t (&out)[k_DumpContextSize]) {
    for (uint8_t& b : out)
        b = 0;
    if (machineContext == nullptr)
        return;
    const ucontext_t* context = static_cast<const ucontext_t*>(machineContext);
    const greg_t* g = context->uc_mcontext.gregs;
    // Control, integer, segments and floating point of an x86-64 context.
    Util::Store32(out + 48, 0x10000F);
    const uint64_t segments = static_cast<uint64_t>(g[REG_CSGSFS]);
    Util::Store16(out + 56, static_cast<uint16_t>(segments));        // CS
    Util::Store16(out + 62, static_cast<uint16_t>(segments >> 32));  // FS
    Util::Store16(out + 64, static_cast<uint16_t>(segments >> 16));  // GS
    Util::Store16(out + 66, static_cast<uint16_t>(segments >> 48));  // SS
    Util::Store32(out + 68, static_cast<uint32_t>(g[REG_EFL]));
    const int order[] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                         REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
    for (size_t i = 0; i < sizeof order / sizeof order[0]; ++i)
        Util::Store64(out + 120 + 8 * i, static_cast<uint64_t>(g[order[i]]));
    if (context->uc_mcontext.fpregs != nullptr) {
        const uint8_t* fx = reinterpret_cast<const uint8_t*>(context->uc_mcontext.fpregs);
        uint8_t area[512];
        if (SafeRead(reinterpret_cast<uintptr_t>(fx), area, sizeof area)) {
            for (size_t i = 0; i < sizeof area; ++i)
                out[256 + i] = area[i];
            Util::Store32(out + 52, context->uc_mcontext.fpregs->mxcsr);
        }
    }
}

// ---- the platform pieces of the report ----

namespace Platform {

bool ExecutablePath(char* buffer, size_t size) {
    if (size == 0)
        return false;
    const ssize_t length = readlink("/proc/self/exe", buffer, size - 1);
    if (length <= 0) {
        buffer[0] = '\0';
        return false;
    }
    buffer[length] = '\0';
    return true;
}

void LocalNow(LocalTime* time) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local = {};
    localtime_r(&now.tv_sec, &local);
    time->year = local.tm_year + 1900;
    time->month = local.tm_mon + 1;
    time->day = local.tm_mday;
    time->hour = local.tm_hour;
    time->minute = local.tm_min;
    time->second = local.tm_sec;
    time->millisecond = static_cast<int>(now.tv_nsec / 1000000);
}

const char* UserName() { return s_userName; }

const char* ComputerName() { return s_computerName; }

bool MakeFolder(const char* path) {
    mkdir(path, 0755);
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

int CreateReportFile(const char* path) {
    // The report holds stack memory: only its owner may read it.
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

void CloseReportFile(int descriptor) { close(descriptor); }

void DebugOutput(const char* text) { WriteBytes(2, text); }

bool StartProgram(const char* program, const char* argument) {
    // The async-signal-safe fork: no fork handlers run (they take locks the
    // interrupted code may hold).
    const pid_t child = _Fork();
    if (child == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction standard = {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        for (int signal = 1; signal < NSIG; ++signal)
            sigaction(signal, &standard, nullptr);
        if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
            for (int descriptor = 3; descriptor < 1024; ++descriptor)
                close(descriptor);
        char* const argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
        execve(program, argv, environ);
        _exit(127);
    }
    return child > 0;
}

void EndProcess(int exitCode) { _exit(exitCode); }

bool WriteMiniDump(const char* path, const ErrorReport& report, const char* userText) {
    // The container's entry point belongs to the symbolizer: without it, no
    // dump. After the module's shutdown the writer still serves.
    if ((!SymbolizerLoaded() && !SymbolizerRetired()) || !s_dumpWriterRunning.load())
        return false;
    int32_t idle = 0;
    if (!s_dumpBusy.compare_exchange_strong(idle, 1))
        return false;
    s_dumpRequest.path = path;
    s_dumpRequest.report = &report;
    s_dumpRequest.userText = userText;
    s_dumpRequest.stackHigh = 0;
    // The modules are read here, without the loader's lock: the writer
    // thread must not wait for a lock the crashed thread may hold.
    s_dumpRequest.moduleCount = CollectModules(s_dumpModules, k_MaxModules);
    s_dumpRequest.result = false;
    sem_post(&s_dumpStart);
    bool done = false;
    for (int waited = 0; waited < k_DumpWaitMilliseconds; waited += 5) {
        if (sem_trywait(&s_dumpDone) == 0) {
            done = true;
            break;
        }
        Sleep(5);
    }
    const bool result = done && s_dumpRequest.result;
    if (done)
        s_dumpBusy.store(0);
    return result;
}

} // namespace Platform
} // namespace Debug
} // namespace Vestrane
