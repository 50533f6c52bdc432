#pragma once
// The log: text lines written to log files chosen by name.
//
// Every log name belongs to a log class, which carries the settings: open
// mode, header texts, whether the class is off, whether lines get a time
// stamp, how long a file may stay open and idle, and the folder that relative
// names are resolved against. Files are opened on demand, kept open in 16
// slots for reuse and closed by the "Vestrane Log Thread" once they have been
// open or idle too long. Every line is flushed as it is written. An open file
// deleted or renamed away from its path (a rotation) is noticed, by the
// writer after a quiet spell and by the log thread within a run of lines,
// and its name opened again for the next line.
//
// The module ("Vestrane::Log") starts itself on the first write or option
// call; after Shutdown every call does nothing and Write returns false.

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace Vestrane {
namespace Log {

enum : int {
    MAX_CLASS = 64,  // log classes 0 .. 63
    MAX_OPEN = 16,   // open-file slots
};

// A header callback returns a text allocated with malloc; the log frees it.
using HeaderCallback = char* (*)();

// The options of SetClassOption.
enum ClassOption : int {
    k_OptionOpenMode = 0,       // text: fopen mode ("a" by default); the pointer is stored, not copied
    k_OptionSessionHeader = 1,  // HeaderCallback: written once per slot and run
    k_OptionReopenHeader = 2,   // HeaderCallback: written when a file is created again
    k_OptionDisabled = 3,       // bool
    k_OptionNoTimestamp = 4,    // bool
    k_OptionMaxOpenMs = 5,      // u32: longest time a file stays open
    k_OptionMaxIdleMs = 6,      // u32: longest time a file stays open without a write
    k_OptionDirectory = 7,      // text ending in '/' or '\\' (copied); null removes the class's own
};

// Writes one formatted line (the caller supplies the line break) to the log
// file `logName` of `logClass`. A relative name is resolved against the
// class's folder (by default the executable's folder); "%T" in the file part
// becomes the start of logging (yymmdd-hhmmss), "%Y" its date (yymmdd).
// True when the line was written; false when the log is shut down, the class
// (or class 0) is disabled, or the file could not be opened.
bool Write(int logClass, const char* logName, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
bool WriteV(int logClass, const char* logName, const char* format, va_list args);

// Sets one field of a log class (see ClassOption). A field left null or 0 in a
// class takes class 0's value; the two flags apply when set in the class or in
// class 0. The overloads only carry the value's type.
void SetClassOption(int logClass, int option, const char* text);
void SetClassOption(int logClass, int option, HeaderCallback callback);
void SetClassOption(int logClass, int option, bool value);
void SetClassOption(int logClass, int option, int value);
void SetClassOption(int logClass, int option, uint32_t value);
void SetClassOption(int logClass, int option, decltype(nullptr));

// The module's shutdown callback: stops the log thread, closes every file and
// frees the log's state.
void Shutdown();

// The default header texts (malloc'ed): the session header names the start of
// logging and the computer, the reopen header today's date and the computer.
char* SessionHeader();
char* ReopenHeader();

// Writes "HH:MM:SS.ffff " (UTC, tenths of milliseconds) for `time`, a
// Vestrane::Time::Timestamp (nanoseconds since 2000-01-01 00:00:00 UTC).
void WriteTimestamp(FILE* file, int64_t time);

// Closes the open files that have been open or idle longer than their class
// allows (every open file when `shutdown` is set). The log thread does this at
// most every 5000 ms; takes the log lock.
void CloseIdleFiles(bool shutdown);

} // namespace Log
} // namespace Vestrane
