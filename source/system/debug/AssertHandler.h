#pragma once
// The parts behind ReportAssertion: the re-entry gate, the default handler and
// the pure pieces of its assertion line.

#include "system/lock/Time.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Vestrane {
namespace Debug {

using AssertHandler = void (*)(const char* expression, const char* message, const char* file, int line);

// Lets one failure at a time through to its handler, process-wide:
// - a failure raised on the handler's own thread while it runs (the handler's
//   own work failing) returns at once, unreported, so the handler can finish;
// - a failure on any other thread waits until the handler has returned and is
//   then reported in turn. The default handler ends the process, so such a
//   thread never returns to its caller.
// The gate takes no lock: a waiting thread may hold any lock of the library.
struct AssertReporter {
    AssertHandler handler;
    std::atomic<int32_t> counter; // 1 while a failure is being reported

    void Report(const char* expression, const char* message, const char* file, int line);
};

// The process's reporter: DefaultAssertHandler behind the gate.
AssertReporter& GlobalAssertReporter();

// The installed handler: writes the assertion line to standard error and
// appends it to Errors/Assert.log in the executable's folder, then ends the
// process with abort() (with SIGABRT's default action, so no signal handler
// of the program sees it).
[[noreturn]] void DefaultAssertHandler(const char* expression, const char* message, const char* file, int line);

// `path` as written in assertion lines: at most 511 characters, every '\\'
// turned into '/', copied into `buffer` within `size`. Returns the buffer.
char* NormalizeSourcePath(const char* path, char* buffer, int size);

// The assertion line, without any clock:
// "YYYY/MM/DD hh:mm:ss  file(line) : Assertion failed: expression  \"message\"\n".
// `file` is written as given. Returns the length written.
int FormatAssertionLine(char* buffer, size_t size, const Time::Date& date, const char* expression,
                        const char* message, const char* file, int line);

// Errors/Assert.log under `executableFolder` (which ends with a separator):
// writes the folder into `folder` and the file's path into `path`; false when
// either does not fit.
bool AssertLogPaths(const char* executableFolder, char* folder, int folderSize, char* path, int pathSize);

namespace Platform {
// A short pause of a waiting thread.
void PauseBriefly();
// Ends the process with abort() under SIGABRT's default action.
[[noreturn]] void EndProcess();
// Ends the process the same way after `seconds` unless it has ended already.
void EndProcessLater(unsigned seconds);
// True when `path` names an existing directory.
bool IsDirectory(const char* path);
} // namespace Platform

} // namespace Debug
} // namespace Vestrane
