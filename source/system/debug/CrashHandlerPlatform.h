#pragma once
// What the portable crash report asks of the system file beside it. Every
// function here may be called inside a signal handler.

#include "system/debug/CrashHandler.h"

namespace Vestrane {
namespace Debug {
namespace Platform {

// The executable's full path (links resolved).
bool ExecutablePath(char* buffer, size_t size);
void LocalNow(LocalTime* time);
// Looked up at install; "<unknown>" when they could not be had.
const char* UserName();
const char* ComputerName();
// True when `path` is a folder afterwards (made when missing).
bool MakeFolder(const char* path);
// A new file for writing (replacing any old one); -1 on failure.
int CreateReportFile(const char* path);
void CloseReportFile(int descriptor);
// The summary line for whoever watches the program's standard error.
void DebugOutput(const char* text);
// Starts `program` with `argument` as its one argument, without waiting.
bool StartProgram(const char* program, const char* argument);
[[noreturn]] void EndProcess(int exitCode);

// The minidump of the report's faulting thread, written by the writer
// thread made at install. False when it could not be written.
bool WriteMiniDump(const char* path, const ErrorReport& report, const char* userText);

} // namespace Platform
} // namespace Debug
} // namespace Vestrane
