#pragma once
// Assertions: the core library's internal checks.
//
// A failed check calls ReportAssertion, which hands it to the one installed
// handler: the handler writes a dated line to standard error and to
// Errors/Assert.log next to the executable, then ends the process with abort().
// A failed assertion never returns to its caller (see ReportAssertion for the
// one exception: a failure raised by the handler's own work on its thread).

namespace Vestrane {
namespace Debug {

// The core library's assertion entry point. Only one failure is reported at
// a time in the process: one raised on the reporting thread by the handler's
// own work returns at once, unreported, so the handler can finish; one on any
// other thread waits, and since the handler ends the process it never returns.
void ReportAssertion(const char* expression, const char* message, const char* file, int line);

// The program's own entry point: ReportAssertion with an empty message.
void AssertFailed(const char* expression, const char* file, int line);

} // namespace Debug
} // namespace Vestrane

// Checks `condition`; on failure reports the fixed `expression` text, `message`
// and the source position `file`(`line`) exactly as given. Core structures use
// this form so that their assertion lines stay the same whatever the build.
#define VESTRANE_ASSERT_AT(condition, expression, message, file, line)                       \
    do {                                                                                    \
        if (!(condition))                                                                   \
            ::Vestrane::Debug::ReportAssertion((expression), (message), (file), (line));    \
    } while (0)

// Checks `condition`, naming it and this source position.
#define VESTRANE_ASSERT(condition) \
    VESTRANE_ASSERT_AT(condition, #condition, "", __FILE__, __LINE__)

// Checks `condition` with a message.
#define VESTRANE_ASSERT_MSG(condition, message) \
    VESTRANE_ASSERT_AT(condition, #condition, (message), __FILE__, __LINE__)
