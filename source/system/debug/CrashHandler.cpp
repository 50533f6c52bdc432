// The crash report: its texts, its one record, its callbacks and its run.
// Everything from ClaimErrorReport on runs inside the fault's signal handler:
// static buffers only, SafeFormat, write(2).
#include "system/debug/CrashHandler.h"

#include "system/debug/CrashHandlerPlatform.h"
#include "system/debug/SafeFormat.h"
#include "system/process/ProcessInfo.h"
#include "system/string/Path.h"
#include "system/string/String.h"

#include <atomic>

namespace Vestrane {
namespace Debug {

namespace {

struct NamedCode {
    uint32_t code;
    const char* name;
};

const NamedCode k_ExceptionNames[] = {
    {k_ExceptionGuardPage, "GUARD_PAGE"},
    {k_ExceptionDatatypeMisalignment, "DATATYPE_MISALIGNMENT"},
    {k_ExceptionBreakpoint, "BREAKPOINT"},
    {k_ExceptionSingleStep, "SINGLE_STEP"},
    {k_ExceptionAccessViolation, "ACCESS_VIOLATION"},
    {k_ExceptionInPageError, "IN_PAGE_ERROR"},
    {k_ExceptionInvalidHandle, "INVALID_HANDLE"},
    {k_ExceptionIllegalInstruction, "ILLEGAL_INSTRUCTION"},
    {k_ExceptionNoncontinuable, "NONCONTINUABLE_EXCEPTION"},
    {k_ExceptionInvalidDisposition, "INVALID_DISPOSITION"},
    {k_ExceptionArrayBoundsExceeded, "ARRAY_BOUNDS_EXCEEDED"},
    {k_ExceptionFltDenormalOperand, "FLT_DENORMAL_OPERAND"},
    {k_ExceptionFltDivideByZero, "FLT_DIVIDE_BY_ZERO"},
    {k_ExceptionFltInexactResult, "FLT_INEXACT_RESULT"},
    {k_ExceptionFltInvalidOperation, "FLT_INVALID_OPERATION"},
    {k_ExceptionFltOverflow, "FLT_OVERFLOW"},
    {k_ExceptionFltStackCheck, "FLT_STACK_CHECK"},
    {k_ExceptionFltUnderflow, "FLT_UNDERFLOW"},
    {k_ExceptionIntDivideByZero, "INT_DIVIDE_BY_ZERO"},
    {k_ExceptionIntOverflow, "INT_OVERFLOW"},
    {k_ExceptionPrivInstruction, "PRIV_INSTRUCTION"},
    {k_ExceptionStackOverflow, "STACK_OVERFLOW"},
};

const char* const k_Months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr int k_MaxCallbacks = 16;
struct CallbackEntry {
    ReportCallback callback;
    ReportPredicate predicate;
};
CallbackEntry s_callbacks[k_MaxCallbacks];
std::atomic<int32_t> s_callbackCount{0};

ErrorReport s_report;
std::atomic<int32_t> s_reportClaimed{0};
std::atomic<int32_t> s_reportRunning{0};
std::atomic<int32_t> s_headerDepth{0};
std::atomic<int32_t> s_reporterStarted{0};

// The text report's writer and the installed configuration.
FileLogWriter s_textWriter;

// The file name without its folder and extension.
void BaseName(const char* path, char* buffer, size_t size) {
    size_t length = SafeCopy(buffer, size, Path::FileName(path));
    for (size_t i = length; i > 0; --i) {
        if (buffer[i - 1] == '.') {
            buffer[i - 1] = '\0';
            break;
        }
    }
}

void RunErrorReport(ErrorReport* report) {
    ReportData& data = report->data;
    // 1. Module facts.
    if (!Platform::ExecutablePath(data.modulePath, sizeof data.modulePath))
        data.modulePath[0] = '\0';
    SafeCopy(data.moduleFolder, sizeof data.moduleFolder, data.modulePath);
    for (size_t i = SafeLength(data.moduleFolder); i > 0; --i) {
        if (data.moduleFolder[i - 1] == '/') {
            data.moduleFolder[i] = '\0';
            break;
        }
    }
    BaseName(data.modulePath, data.moduleBaseName, sizeof data.moduleBaseName);
    // 2. The time.
    Platform::LocalNow(&data.time);
    FormatTimeText(data.timeText, sizeof data.timeText, data.time);
    // 3. The report folder.
    SafeFormat(data.reportFolder, sizeof data.reportFolder, "%sErrors", data.moduleFolder);
    if (!Platform::MakeFolder(data.reportFolder)) {
        SafeCopy(data.reportFolder, sizeof data.reportFolder, data.moduleFolder);
        const size_t length = SafeLength(data.reportFolder);
        if (length > 1 && data.reportFolder[length - 1] == '/')
            data.reportFolder[length - 1] = '\0';
    }
    // 4-6. Title, summary and message.
    if (data.title[0] == '\0')
        FormatTitle(data.title, sizeof data.title, report->code);
    FormatSummary(data.summary, sizeof data.summary, report->description, report->line, report->code, data.title);
    char line[sizeof data.summary + 2];
    SafeFormat(line, sizeof line, "%s\n", data.summary);
    Platform::DebugOutput(line);
    FormatReportMessage(data.message, sizeof data.message, data.title, data.modulePath, report->description,
                        report->detail);
    // 7. The callbacks.
    const int count = s_callbackCount.load();
    for (int i = 0; i < count && i < k_MaxCallbacks; ++i) {
        if (s_callbacks[i].callback != nullptr &&
            (s_callbacks[i].predicate == nullptr || s_callbacks[i].predicate(report)))
            s_callbacks[i].callback(report);
    }
    // 8. The end.
    Platform::EndProcess(report->exitCode);
}

} // namespace

int32_t MakeProjectId(int32_t project, int32_t variant) {
    return 2 * (project % 100 * 5000 + variant % 10 * 50 + 9500000) + 1;
}

void InitCrashConfig(CrashConfig* config, const char* programName, int32_t projectId, int32_t build) {
    unsigned char* raw = reinterpret_cast<unsigned char*>(config);
    for (size_t i = 0; i < sizeof *config; ++i)
        raw[i] = 0;
    size_t length = SafeLength(programName);
    if (length > sizeof config->programName - 1) {
        length = sizeof config->programName - 1;
        // Not inside a UTF-8 sequence.
        while (length > 0 && (static_cast<unsigned char>(programName[length]) & 0xC0) == 0x80)
            --length;
    }
    for (size_t i = 0; i < length; ++i)
        config->programName[i] = programName[i];
    config->projectId = projectId;
    config->build = build;
    Process::GetExecutableDirectory(config->programDirectory, sizeof config->programDirectory);
    // The reporter path stays empty: the reporter is another program's here,
    // and the program that installs the handler looks it up itself.
}

void ExceptionName(uint32_t code, char* buffer, size_t size) {
    for (const NamedCode& entry : k_ExceptionNames) {
        if (entry.code == code) {
            SafeCopy(buffer, size, entry.name);
            return;
        }
    }
    SafeCopy(buffer, size, "unknown exception");
}

int DescribeFault(char* buffer, size_t size, uint32_t code, uint32_t codeSegment, uint64_t address) {
    char name[40];
    ExceptionName(code, name, sizeof name);
    char text[120];
    SafeFormat(text, sizeof text, "0x%08X (%s) at %04X:%p", code, name, codeSegment & 0xFFFF,
               reinterpret_cast<void*>(static_cast<uintptr_t>(address)));
    return static_cast<int>(SafeCopy(buffer, size, text));
}

int DescribeDetail(char* buffer, size_t size, const ExceptionRecord& exception) {
    if (exception.code != k_ExceptionAccessViolation || exception.parameterCount < 2)
        return static_cast<int>(SafeCopy(buffer, size, ""));
    const char* kind = exception.parameters[0] == 0 ? "read" : exception.parameters[0] == 8 ? "executed" : "written";
    return SafeFormat(buffer, size,
                      "The instruction at \"0x%p\" referenced memory at \"0x%p\".\nThe memory could not be %s.",
                      reinterpret_cast<void*>(static_cast<uintptr_t>(exception.address)),
                      reinterpret_cast<void*>(static_cast<uintptr_t>(exception.parameters[1])), kind);
}

int FormatTitle(char* buffer, size_t size, uint32_t code) {
    return SafeFormat(buffer, size, "ERROR #%u (0x%08x) %s", code & 0xFFFF, code,
                      code == k_FatalException ? "Fatal Exception" : "Unknown Error");
}

int FormatSummary(char* buffer, size_t size, const char* description, int32_t line, uint32_t code,
                  const char* title) {
    SafeCopy(buffer, size, description);
    if (line > 0)
        SafeAppend(buffer, size, "(%u)", static_cast<unsigned>(line));
    SafeAppend(buffer, size, " : error %u: ", code & 0xFFFF);
    return SafeAppend(buffer, size, "%s", title);
}

int FormatReportMessage(char* buffer, size_t size, const char* title, const char* modulePath,
                        const char* description, const char* detail) {
    SafeFormat(buffer, size, "This application has encountered a critical error:\n\n%s\n", title);
    SafeAppend(buffer, size, "Program:\t%s\n", modulePath);
    SafeAppend(buffer, size, "Exception:\t%s\n", description);
    return SafeAppend(buffer, size, "\n%s\n\n", detail);
}

int FormatTimeText(char* buffer, size_t size, const LocalTime& t) {
    return SafeFormat(buffer, size, "%04d-%02d-%02d %02d.%02d.%02d", t.year, t.month, t.day, t.hour, t.minute,
                      t.second);
}

int FormatTimeLine(char* buffer, size_t size, const LocalTime& t) {
    const int hour = t.hour % 12 == 0 ? 12 : t.hour % 12;
    const char* month = t.month >= 1 && t.month <= 12 ? k_Months[t.month - 1] : "???";
    return SafeFormat(buffer, size, "%-10s%3s %2d, %4d %2d:%02d:%02d.%03d %cM", "Time:", month, t.day, t.year, hour,
                      t.minute, t.second, t.millisecond, t.hour < 12 ? 'A' : 'P');
}

int ReportFileName(char* buffer, size_t size, const char* folder, const char* timeText, const char* kind,
                   const char* extension) {
    return SafeFormat(buffer, size, "%s/%s %s.%s", folder, timeText, kind, extension);
}

bool WriteProjectHeader(char* buffer, size_t size, const CrashConfig& config) {
    SafeAppend(buffer, size, "Project: %d\n", config.projectId);
    SafeAppend(buffer, size, "Build: %d\n", config.build);
    SafeAppend(buffer, size, "Project Name: %s\n", config.programName);
    SafeAppend(buffer, size, "%s\n", "");
    return true;
}

void WriteReportHeader(uint32_t flags, ILogWriter& writer, const char* message, const HeaderFacts& facts) {
    if (s_headerDepth.fetch_add(1) != 0) {
        s_headerDepth.fetch_sub(1);
        return;
    }
    if (flags == 0 || (flags & 1) != 0) {
        flags |= 0x3C;
        if (message != nullptr && message[0] != '\0')
            flags |= 0x02;
    }
    WriteRuleLine(writer, '=', 78);
    if ((flags & 0x02) != 0) {
        writer.Write("%s", message);
        writer.Write("%s", "");
    }
    if ((flags & 0x04) != 0)
        writer.Write("%-10s%s", "Exe:", facts.executablePath);
    if ((flags & 0x08) != 0) {
        char line[96];
        FormatTimeLine(line, sizeof line, facts.time);
        writer.Write("%s", line);
    }
    if ((flags & 0x20) != 0)
        writer.Write("%-10s%s", "User:", facts.userName);
    if ((flags & 0x10) != 0)
        writer.Write("%-10s%s", "Computer:", facts.computerName);
    WriteRuleLine(writer, '-', 78);
    s_headerDepth.fetch_sub(1);
}

ErrorReport* ClaimErrorReport(uint32_t code) {
    int32_t free = 0;
    if (!s_reportClaimed.compare_exchange_strong(free, 1))
        return nullptr;
    unsigned char* raw = reinterpret_cast<unsigned char*>(&s_report);
    for (size_t i = 0; i < sizeof s_report; ++i)
        raw[i] = 0;
    s_report.code = code;
    if (code == k_FatalException) {
        s_report.line = -1;
        s_report.exitCode = k_FatalExitCode;
    }
    return &s_report;
}

void ReleaseErrorReport(ErrorReport* report) {
    if (report == &s_report)
        s_reportClaimed.store(0);
}

bool ProcessErrorReport(ErrorReport* report) {
    int32_t idle = 0;
    if (!s_reportRunning.compare_exchange_strong(idle, 1))
        return false;
    RunErrorReport(report);
    s_reportRunning.store(0);
    return true;
}

bool RegisterCrashCallback(ReportCallback callback, ReportPredicate predicate) {
    const int32_t index = s_callbackCount.fetch_add(1);
    if (index >= k_MaxCallbacks) {
        s_callbackCount.store(k_MaxCallbacks);
        return false;
    }
    s_callbacks[index] = CallbackEntry{callback, predicate};
    return true;
}

void WriteTextReport(ErrorReport* report) {
    ReportData& data = report->data;
    const CrashConfig& config = InstalledCrashConfig();
    AcquireSymbolizer();
    char path[sizeof data.textReportPath];
    ReportFileName(path, sizeof path, data.reportFolder, data.timeText, "Crash", "txt");
    const int file = Platform::CreateReportFile(path);
    if (file < 0) {
        ReleaseSymbolizer();
        return;
    }
    SafeCopy(data.textReportPath, sizeof data.textReportPath, path);
    s_textWriter.SetDescriptor(file);
    char message[200];
    SafeFormat(message, sizeof message, "%s: %s (build %d)", config.programName, config.label, config.build);
    HeaderFacts facts = {data.modulePath, data.time, Platform::UserName(), Platform::ComputerName()};
    WriteReportHeader(1, s_textWriter, message, facts);
    WriteReportLines(s_textWriter, data.message);
    char project[512];
    project[0] = '\0';
    WriteProjectHeader(project, sizeof project, config);
    WriteReportLines(s_textWriter, project);
    WriteReportBody(k_BodyCrashReport, s_textWriter, 0, report->haveCrash ? &report->crash : nullptr);
    Platform::CloseReportFile(file);
    s_textWriter.SetDescriptor(-1);
    ReleaseSymbolizer();
}

void WriteCrashDump(ErrorReport* report) {
    if (!report->haveCrash || report->crash.exception == nullptr)
        return;
    const CrashConfig& config = InstalledCrashConfig();
    char userText[200];
    SafeFormat(userText, sizeof userText, "%s: %s (build %d)", config.programName, config.label, config.build);
    char path[300];
    ReportFileName(path, sizeof path, report->data.reportFolder, report->data.timeText, "Crash", "dmp");
    AcquireSymbolizer();
    Platform::WriteMiniDump(path, *report, userText);
    ReleaseSymbolizer();
}

void LaunchErrorReporterCallback(ErrorReport* report) {
    const CrashConfig& config = InstalledCrashConfig();
    if (report->data.textReportPath[0] == '\0' || config.reporterPath[0] == '\0')
        return;
    if (s_reporterStarted.exchange(1) != 0)
        return;
    // The path holds blanks: it goes to the reporter as one argument.
    Platform::StartProgram(config.reporterPath, report->data.textReportPath);
}

void LaunchErrorReporterForUnfinishedReport() {
    if (s_reportClaimed.load() != 0)
        LaunchErrorReporterCallback(&s_report);
}

} // namespace Debug
} // namespace Vestrane
