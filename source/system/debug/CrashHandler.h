#pragma once
// The crash handler: when the program dies of a fault nobody handles (a bad
// memory access, a division by zero, an illegal instruction, a stack
// overflow, an exception nobody catches), it writes "<time> Crash.txt" and
// "<time> Crash.dmp" into the folder "Errors" next to the executable (the
// executable's folder when "Errors" cannot be made), starts the error
// reporter with the text report's path and ends the process with exit code 1.
//
// Start-up fills a CrashConfig and installs the handler:
//
//   Vestrane::Debug::CrashConfig config;
//   Vestrane::Debug::InitCrashConfig(&config, "Program", Vestrane::Debug::MakeProjectId(14, 3), 888);
//   Vestrane::Debug::InstallCrashHandler(config);
//
// abort() is reported too, except by a failed assertion: that is not a
// crash, and it ends the process with SIGABRT's default action.

#include "system/debug/CrashDiagnostics.h"
#include "system/debug/CrashWriter.h"

#include <cstddef>
#include <cstdint>

namespace Vestrane {
namespace Debug {

struct CrashConfig {
    char reporterPath[260];      // the error reporter's executable; empty: none
    char programDirectory[260];  // the executable's folder, with its trailing separator
    char programName[64];        // at most 63 bytes
    char label[64];              // printed after the name; empty in this program
    int32_t projectId;
    int32_t build;
};

// 2 x (project mod 100 x 5000 + variant mod 10 x 50 + 9500000) + 1.
int32_t MakeProjectId(int32_t project, int32_t variant);

// Zeroes `config`, copies the name (at most 63 bytes, cut on a whole UTF-8
// character), sets the id and the build and the executable's folder. The
// reporter path is left empty: the program sets it itself (the launcher
// looks for the service's reporter).
void InitCrashConfig(CrashConfig* config, const char* programName, int32_t projectId, int32_t build);

// Copies the configuration and installs the handler for this process: the
// fault signals of every thread, an alternate signal stack for the calling
// thread (every thread the core starts has its own, and every thread at all
// in a program linking CrashThreadStart_Linux.cpp), the handler of
// exceptions nobody catches, the symbolizer and the minidump writer's
// thread. False when the signal handlers could not be set. Call once, early,
// from the main thread.
bool InstallCrashHandler(const CrashConfig& config);

// Whether InstallCrashHandler has run.
bool CrashHandlerInstalled();

// The installed configuration.
const CrashConfig& InstalledCrashConfig();

// Gives the calling thread its alternate signal stack, so that a stack
// overflow there is still reported, also when the thread was started before
// InstallCrashHandler; the thread module calls it for every thread it starts
// and ReleaseThreadCrashStack before the thread ends. Once per thread (a
// second call does nothing).
void PrepareThreadForCrashes();
void ReleaseThreadCrashStack();

// The calling thread's stack and its alternate signal stack ([low, high);
// 0 and 0 when unknown). False when the stack's bounds are not known (inside
// a crash report only those recorded by PrepareThreadForCrashes are).
struct ThreadStackBounds {
    uint64_t low, high;
    uint64_t alternateLow, alternateHigh;
};
bool CurrentThreadStacks(ThreadStackBounds* bounds);

// ---- exception codes (the report's own numbering) ----

enum : uint32_t {
    k_ExceptionGuardPage = 0x80000001,
    k_ExceptionDatatypeMisalignment = 0x80000002,
    k_ExceptionBreakpoint = 0x80000003,
    k_ExceptionSingleStep = 0x80000004,
    k_ExceptionAccessViolation = 0xC0000005,
    k_ExceptionInPageError = 0xC0000006,
    k_ExceptionInvalidHandle = 0xC0000008,
    k_ExceptionIllegalInstruction = 0xC000001D,
    k_ExceptionNoncontinuable = 0xC0000025,
    k_ExceptionInvalidDisposition = 0xC0000026,
    k_ExceptionArrayBoundsExceeded = 0xC000008C,
    k_ExceptionFltDenormalOperand = 0xC000008D,
    k_ExceptionFltDivideByZero = 0xC000008E,
    k_ExceptionFltInexactResult = 0xC000008F,
    k_ExceptionFltInvalidOperation = 0xC0000090,
    k_ExceptionFltOverflow = 0xC0000091,
    k_ExceptionFltStackCheck = 0xC0000092,
    k_ExceptionFltUnderflow = 0xC0000093,
    k_ExceptionIntDivideByZero = 0xC0000094,
    k_ExceptionIntOverflow = 0xC0000095,
    k_ExceptionPrivInstruction = 0xC0000096,
    k_ExceptionStackOverflow = 0xC00000FD,
    k_ExceptionCpp = 0xE06D7363,    // an exception nobody caught
    k_ExceptionAbort = 0x40000015,  // abort()
};

// The report's error code and its exit code.
constexpr uint32_t k_FatalException = 0x13370001;
constexpr int k_FatalExitCode = 1;

// ---- the report's texts (pure) ----

// The code's name ("ACCESS_VIOLATION"), else "unknown exception".
void ExceptionName(uint32_t code, char* buffer, size_t size);

// "0x%08X (name) at %04X:%p" (at most 120 bytes; the name at most 39).
int DescribeFault(char* buffer, size_t size, uint32_t code, uint32_t codeSegment, uint64_t address);

// For an access violation with two parameters: "The instruction at
// \"0x...\" referenced memory at \"0x...\".\nThe memory could not be read."
// (parameter 0 read, 8 executed, anything else written); otherwise "".
int DescribeDetail(char* buffer, size_t size, const ExceptionRecord& exception);

// "ERROR #%u (0x%08x) %s": code & 0xFFFF, the code, "Fatal Exception" or
// "Unknown Error".
int FormatTitle(char* buffer, size_t size, uint32_t code);

// The description, "(%u)" with the line when above 0, " : error %u: " and
// the title.
int FormatSummary(char* buffer, size_t size, const char* description, int32_t line, uint32_t code,
                  const char* title);

// "This application has encountered a critical error:\n\n<title>\n",
// "Program:\t<path>\n", "Exception:\t<description>\n", "\n<detail>\n\n".
int FormatReportMessage(char* buffer, size_t size, const char* title, const char* modulePath,
                        const char* description, const char* detail);

struct LocalTime {
    int year, month, day, hour, minute, second, millisecond;
};

// "%04d-%02d-%02d %02d.%02d.%02d".
int FormatTimeText(char* buffer, size_t size, const LocalTime& time);
// "Time:     Jan  5, 2011 12:05:09.000 AM" (12-hour clock, 0 shown as 12).
int FormatTimeLine(char* buffer, size_t size, const LocalTime& time);

// "<folder>/<time> <kind>.<extension>".
int ReportFileName(char* buffer, size_t size, const char* folder, const char* timeText, const char* kind,
                   const char* extension);

// "Project: %d\n", "Build: %d\n", "Project Name: %s\n", "\n" appended.
bool WriteProjectHeader(char* buffer, size_t size, const CrashConfig& config);

// The facts of the report header.
struct HeaderFacts {
    const char* executablePath;
    LocalTime time;
    const char* userName;
    const char* computerName;
};

// Header block: '=' rule, the message, "Exe:", "Time:", "User:",
// "Computer:", '-' rule, by `flags` (0 or bit 0: all of them). Only the
// outermost call writes.
void WriteReportHeader(uint32_t flags, ILogWriter& writer, const char* message, const HeaderFacts& facts);

// ---- the report ----

struct ReportData {
    char summary[128];
    char title[128];
    char message[2048];
    char modulePath[260];
    char moduleFolder[260];
    char moduleBaseName[64];
    char timeText[64];
    char reportFolder[260];
    LocalTime time;
    char textReportPath[300];  // set once the text report is open
};

struct ErrorReport {
    char description[120];
    int32_t line;      // -1 for exceptions
    uint32_t code;
    int32_t exitCode;
    char detail[512];
    CrashInfo crash;
    bool haveCrash;
    ReportData data;
};

// Claims the process's one report record: zeroed, and for k_FatalException
// line -1 and exit code 1. Null while another report is claimed.
ErrorReport* ClaimErrorReport(uint32_t code);
void ReleaseErrorReport(ErrorReport* report);

// Runs the report (facts, texts, callbacks) and ends the process with the
// report's exit code. False at once when another run is in progress.
bool ProcessErrorReport(ErrorReport* report);

using ReportCallback = void (*)(ErrorReport* report);
using ReportPredicate = bool (*)(const ErrorReport* report);

// Adds a callback run by every report, in order; at most 16 (a 17th is
// dropped, false). The handler registers its three: the text report, the
// minidump and the error reporter's start.
bool RegisterCrashCallback(ReportCallback callback, ReportPredicate predicate);

// The three callbacks. The reporter is started once per process at most.
void WriteTextReport(ErrorReport* report);
void WriteCrashDump(ErrorReport* report);
void LaunchErrorReporterCallback(ErrorReport* report);

// When a report runs out of time: starts the error reporter with the text
// report as far as it was written, unless it was started already or no
// text report was opened. Called by the handler's watchdog.
void LaunchErrorReporterForUnfinishedReport();

// The time a report may take before the watchdog ends the process (20 s).
// For tests; call before the crash.
void SetCrashReportTimeLimit(unsigned milliseconds);

} // namespace Debug
} // namespace Vestrane
