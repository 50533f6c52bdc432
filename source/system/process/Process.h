#pragma once
// Processes: starting programs, watching them for their exit, telling whether
// a program runs, opening URLs and documents, and the user's common folders.
//
// All paths and texts are UTF-8. Every failure is a false result; nothing is
// pushed on the error stack.

#include <cstddef>
#include <cstdint>

namespace Vestrane {
namespace Process {

// Called once when a watched process has ended.
using ExitCallback = void (*)(void* parameter);

// Starts `executablePath` with `arguments`: one argument per line, lines
// separated by "\n" (a run of several "\n" separates like one). The text must
// not contain a double quote (an assertion). No shell is involved, the child
// inherits no descriptor beyond 0, 1 and 2, and no zombie is left behind.
// With an exit callback the process is watched: `exitCallback(parameter)` is
// called once after it has ended, from the "Process Watch" thread, which
// polls every 250 ms. A started process counts as ready at once (there is no
// input-idle state to wait for here).
// `processId`, when given, receives the new process's ID.
bool Launch(const char* executablePath, const char* arguments,
            ExitCallback exitCallback = nullptr, void* callbackParameter = nullptr,
            uint32_t* processId = nullptr);

// The part of Launch after the command line is built: `commandLine` is the
// complete text (the executable first), split into arguments at blanks and
// tabs outside double quotes.
bool LaunchCommandLine(ExitCallback exitCallback, const char* executablePath,
                       const char* commandLine, void* callbackParameter,
                       uint32_t* processId = nullptr);

// The command line Launch builds: the executable between double quotes, then
// " line" per line of `arguments`, the line between double quotes when it
// holds a blank or a tab. Writes at most `size` bytes (always terminated);
// returns the length the whole text needs (not counting the terminator).
size_t BuildCommandLine(const char* executablePath, const char* arguments,
                        char* buffer, size_t size);

// Whether a program runs. Only paths ending in ".exe" or ".com" (any case)
// are looked at. With `byNameOnly` any process of the same file name counts;
// otherwise its executable's full path must equal `executablePath`.
bool IsRunning(const char* executablePath, bool byNameOnly);

// The process and module walks (OpenProcessSnapshot, FirstProcess,
// NextProcess, OpenModuleSnapshot, FirstModule, NextModule) are declared in
// process/ProcessInfo.h.

// Opens a web page in the user's browser. Only "http://" and "https://" URLs
// are opened (use this for every URL that comes from outside the program).
bool OpenURL(const char* url);

// Opens a document the program itself names: a "file://" URL (percent-decoded
// as a whole), a path or any URL, with the user's associated program.
bool OpenDocument(const char* urlOrDocument);

// Percent-decodes a "file://" URL in place ("%XY" becomes one byte; a
// character that is not a hexadecimal digit counts as 0; a '%' with fewer than
// two characters after it ends the text). Other texts are left as they are.
void DecodeFileURL(char* url);

} // namespace Process

namespace File {

// The common application data folder: $VESTRANE_COMMON_APPDATA, else
// $XDG_DATA_HOME, else ~/.local/share. False when `buffer` is null or smaller
// than 260 bytes, or no folder can be named. No trailing separator.
bool GetCommonAppDataDirectory(char* buffer, size_t size);

// The user's documents folder: $VESTRANE_DOCUMENTS, else the XDG documents
// folder, else ~/Documents. Same rules as GetCommonAppDataDirectory.
bool GetDocumentsDirectory(char* buffer, size_t size);

} // namespace File
} // namespace Vestrane
