// Assertion reporting: the re-entry gate and the default handler.
#include "system/debug/Assert.h"

#include "system/debug/AssertHandler.h"
#include "system/file/File.h"
#include "system/process/ProcessInfo.h"
#include "system/string/Format.h"
#include "system/string/Path.h"
#include "system/string/String.h"

#include <cstdio>

namespace Vestrane {
namespace Debug {

namespace {

// The reporter whose handler runs on this thread, if any.
thread_local const AssertReporter* t_reporting = nullptr;

AssertReporter s_globalReporter = {&DefaultAssertHandler, {0}};

const int k_MaxSourcePath = 511;
const int k_HandlerSourcePath = 256; // 255 characters and the NUL
const int k_MaxFolder = 512;         // 511 characters and the NUL
// Time the handler's log writing may take before the process is ended anyway.
const unsigned k_HandlerTimeLimitSeconds = 10;

} // namespace

void AssertReporter::Report(const char* expression, const char* message, const char* file, int line) {
    for (;;) {
        if (t_reporting == this)
            return;
        int32_t expected = 0;
        if (counter.compare_exchange_strong(expected, 1))
            break;
        Platform::PauseBriefly();
    }
    struct Scope {
        AssertReporter* reporter;
        const AssertReporter* outer;
        ~Scope() {
            t_reporting = outer;
            reporter->counter.store(0);
        }
    } scope{this, t_reporting};
    t_reporting = this;
    handler(expression, message, file, line);
}

AssertReporter& GlobalAssertReporter() { return s_globalReporter; }

void ReportAssertion(const char* expression, const char* message, const char* file, int line) {
    s_globalReporter.Report(expression, message, file, line);
}

void AssertFailed(const char* expression, const char* file, int line) {
    ReportAssertion(expression, "", file, line);
}

char* NormalizeSourcePath(const char* path, char* buffer, int size) {
    if (buffer == nullptr || size <= 0)
        return buffer;
    char normalized[k_MaxSourcePath + 1];
    Path::CopyToForwardSlashes(path, normalized, sizeof normalized);
    String::Copy(buffer, normalized, size);
    return buffer;
}

int FormatAssertionLine(char* buffer, size_t size, const Time::Date& date, const char* expression,
                        const char* message, const char* file, int line) {
    return String::Format(buffer, size,
                          "%04d/%02d/%02d %02d:%02d:%02d  %s(%d) : Assertion failed: %s  \"%s\"\n",
                          date.year, date.month, date.day, date.hour, date.minute, date.second,
                          file != nullptr ? file : "", line, expression != nullptr ? expression : "",
                          message != nullptr ? message : "");
}

bool AssertLogPaths(const char* executableFolder, char* folder, int folderSize, char* path, int pathSize) {
    const int folderLength = String::Length(executableFolder) + 6;
    if (folderLength >= folderSize || folderLength + 11 >= pathSize)
        return false;
    String::Copy(folder, executableFolder, folderSize);
    String::Append(folder, "Errors", folderSize);
    String::Copy(path, folder, pathSize);
    // On this system the separator stays '/'.
    String::Append(path, "/Assert.log", pathSize);
    return true;
}

void DefaultAssertHandler(const char* expression, const char* message, const char* file, int line) {
    // Whatever happens from here on (a standard error nobody drains, a log
    // folder that cannot be made), the process ends.
    Platform::EndProcessLater(k_HandlerTimeLimitSeconds);

    Time::Date date;
    Time::ToDate(Time::Now(), &date);
    char source[k_HandlerSourcePath];
    NormalizeSourcePath(file, source, sizeof source);
    char text[2048];
    FormatAssertionLine(text, sizeof text, date, expression, message, source, line);
    std::fprintf(stderr, "%s", text);
    std::fflush(stderr);

    char executableFolder[k_MaxFolder];
    char folder[k_MaxFolder];
    char path[k_MaxFolder + 16];
    if (Process::GetExecutableDirectory(executableFolder, sizeof executableFolder) &&
        executableFolder[0] != '\0' &&
        AssertLogPaths(executableFolder, folder, sizeof folder, path, sizeof path)) {
        if (!Platform::IsDirectory(folder))
            File::CreateDirectory(folder, true);
        if (std::FILE* log = std::fopen(path, "a")) {
            std::fprintf(log, "%s", text);
            std::fclose(log);
        }
    }
    Platform::EndProcess();
}

} // namespace Debug
} // namespace Vestrane
