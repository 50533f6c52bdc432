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
// Beside it: the alternate stacks (CrashStacks_Linux.cpp), the minidump
// writer's thread (CrashDump_Linux.cpp) and the reporter's start
// (CrashReporterStart_Linux.cpp).
#define UNW_LOCAL_ONLY
#include "system/debug/CrashHandler.h"

#include "system/debug/CrashHandlerPlatform.h"
#include "system/debug/CrashHandler_Linux.h"
#include "system/debug/SafeFormat.h"
#include "system/thread/Thread.h"

#include <errno.h>
#include <fcntl.h>
#include <libunwind.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <exception>

namespace Vestrane {
namespace Debug {

namespace {

constexpr int k_FaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT};
// A report that has not ended the process by then is given up. The parts
// that may take long have their own, shorter bounds (the symbol lookup 5 s,
// the minidump 10 s).
std::atomic<unsigned> s_reportTimeLimitMilliseconds{20000};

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

ExceptionRecord RecordOfSignal(int signal, const siginfo_t* info, const ucontext_t* context) {
    ExceptionRecord record = {};
    record.address = static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RIP]);
    const bool fromKernel = info->si_code > 0;
    const uint64_t accessed = fromKernel ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
    switch (signal) {
    case SIGSEGV:
        if (fromKernel && Linux::InStackGuard(accessed)) {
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
            Linux::SleepMilliseconds(1000);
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

namespace Linux {

bool ReportingOnThisThread() { return s_reportingThread.load() == Thread::CurrentThreadId(); }

void SleepMilliseconds(long milliseconds) {
    struct timespec wait = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

} // namespace Linux

// ---- installation ----

bool InstallCrashHandler(const CrashConfig& config) {
    if (s_installed.load())
        return true;
    s_config = config;
    tzset();
    LookUpNames();
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    Linux::StartDumpWriter(processors > 0 ? static_cast<uint32_t>(processors) : 1);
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

void ShutdownCrashHandler() {
    // The handler stays: a crash later in the teardown is still reported,
    // with what needs nothing that was released here.
    if (s_installed.exchange(false))
        RetireSymbolizer();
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

void EndProcess(int exitCode) { _exit(exitCode); }

} // namespace Platform
} // namespace Debug
} // namespace Vestrane
