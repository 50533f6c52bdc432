// Processes: the command line, IsRunning and the opening of URLs and
// documents. Starting processes and watching them is in Process_Linux.cpp.

#include "system/process/Process.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "system/debug/Assert.h"
#include "system/file/File.h"
#include "system/process/ProcessInfo.h"
#include "system/process/ProcessPlatform.h"
#include "system/string/Path.h"
#include "system/string/String.h"

namespace Vestrane {
namespace Process {
namespace {

const char kSourceFile[] = "source/system/process/Process_Win32.cpp";
const int kPathSize = 4096;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsProgramExtension(const char* path) {
    const char* extension = Path::Extension(path);
    return String::EqualNoCase(extension, "exe") || String::EqualNoCase(extension, "com");
}

// `path` with every '\\' turned into '/'.
std::string ForwardSlashes(const char* path) {
    std::string copy(strlen(path) + 1, '\0');
    Path::CopyToForwardSlashes(path, &copy[0], static_cast<int>(copy.size()));
    copy.pop_back();
    return copy;
}

// Splits a command line into arguments: blanks and tabs outside double quotes
// separate, double quotes group and are removed, "" is an empty argument.
std::vector<std::string> SplitCommandLine(const char* commandLine) {
    std::vector<std::string> arguments;
    const char* p = commandLine;
    while (*p) {
        while (IsBlank(*p))
            ++p;
        if (!*p)
            break;
        std::string argument;
        bool quoted = false;
        for (; *p && (quoted || !IsBlank(*p)); ++p) {
            if (*p == '"')
                quoted = !quoted;
            else
                argument += *p;
        }
        arguments.push_back(argument);
    }
    return arguments;
}

// What IsRunning decides for the process `processId` whose name matched:
// 1 running, 0 not running, -1 look at the next process.
int MatchByPath(uint32_t processId, const char* path) {
    ModuleSnapshot* modules = OpenModuleSnapshot(processId);
    char modulePath[kPathSize];
    if (!modules || !FirstModule(modules, modulePath, sizeof modulePath)) {
        if (modules)
            CloseModuleSnapshot(modules);
        // The process is not ours to look at: a program that runs cannot be
        // opened for writing.
        File::StreamRecord* file = nullptr;
        if (File::Open(path, File::Mode::write | File::Mode::mustExist, &file)) {
            File::Close(file);
            return 0;
        }
        return 1;
    }
    int answer = -1;
    bool more = true;
    for (; more; more = NextModule(modules, modulePath, sizeof modulePath)) {
        if (!IsProgramExtension(modulePath))
            continue;
        // The same file however either path is written; the texts only when
        // the given path names no file.
        int sameFile = CompareModuleFile(modules, path);
        if (sameFile >= 0) {
            if (sameFile == 1)
                answer = 1;
            break;
        }
        const char* compared = modulePath;
        if (String::StartsWith(compared, "\\\\?\\"))
            compared += 4;
        if (String::EqualNoCase(compared, path))
            answer = 1;
        break;
    }
    CloseModuleSnapshot(modules);
    return answer;
}

bool IsFileURL(const char* text) {
    return String::StartsWith(text, "file://");
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

} // namespace

size_t BuildCommandLine(const char* executablePath, const char* arguments, char* buffer, size_t size) {
    std::string line = "\"";
    line += executablePath ? executablePath : "";
    line += '"';
    // A line ends at "\n" or at the end; a run of "\n" separates two lines
    // like one, so only a leading "\n" gives an empty line (a lone space).
    const char* p = arguments ? arguments : "";
    while (*p) {
        const char* end = strchr(p, '\n');
        if (!end)
            end = p + strlen(p);
        std::string text(p, end);
        bool quote = text.find_first_of(" \t") != std::string::npos;
        line += ' ';
        if (quote)
            line += '"';
        line += text;
        if (quote)
            line += '"';
        p = end;
        while (*p == '\n')
            ++p;
    }
    if (buffer && size > 0) {
        size_t n = line.size() < size - 1 ? line.size() : size - 1;
        memcpy(buffer, line.data(), n);
        buffer[n] = 0;
    }
    return line.size();
}

bool Launch(const char* executablePath, const char* arguments, ExitCallback exitCallback,
            void* callbackParameter, uint32_t* processId) {
    if (!arguments)
        arguments = "";
    VESTRANE_ASSERT_AT(strchr(arguments, '"') == nullptr, "String::Find( arguments, '\"' ) == NULL", "",
                       kSourceFile, __LINE__);
    if (!executablePath || !*executablePath)
        return false;
    size_t length = BuildCommandLine(executablePath, arguments, nullptr, 0);
    std::vector<char> commandLine(length + 1);
    BuildCommandLine(executablePath, arguments, commandLine.data(), commandLine.size());
    return LaunchCommandLine(exitCallback, executablePath, commandLine.data(), callbackParameter, processId);
}

bool LaunchCommandLine(ExitCallback exitCallback, const char* executablePath, const char* commandLine,
                       void* callbackParameter, uint32_t* processId) {
    if (!executablePath || !*executablePath)
        return false;
    std::string path = ForwardSlashes(executablePath);
    std::vector<std::string> arguments = SplitCommandLine(commandLine ? commandLine : "");
    if (arguments.empty())
        arguments.push_back(path);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    return Platform::Spawn(path.c_str(), argv.data(), exitCallback, callbackParameter, processId);
}

bool IsRunning(const char* executablePath, bool byNameOnly) {
    if (!executablePath || !IsProgramExtension(executablePath))
        return false;
    std::string path = ForwardSlashes(executablePath);
    const char* fileName = Path::FileName(path.c_str());

    ProcessSnapshot* processes = OpenProcessSnapshot();
    if (!processes)
        return false;
    bool running = false;
    uint32_t processId = 0;
    for (bool more = FirstProcessNamed(processes, fileName, &processId); more;
         more = NextProcessNamed(processes, fileName, &processId)) {
        if (byNameOnly) {
            running = true;
            break;
        }
        int answer = MatchByPath(processId, path.c_str());
        if (answer >= 0) {
            running = answer == 1;
            break;
        }
    }
    CloseProcessSnapshot(processes);
    return running;
}

void DecodeFileURL(char* url) {
    if (!url || !IsFileURL(url))
        return;
    char* d = url;
    const char* s = url;
    while (*s) {
        if (*s != '%') {
            *d++ = *s++;
            continue;
        }
        if (!s[1] || !s[2])
            break;
        *d++ = static_cast<char>(HexValue(s[1]) * 16 + HexValue(s[2]));
        s += 3;
    }
    *d = 0;
}

bool OpenURL(const char* url) {
    // URLs come from downloaded files and pages: only web pages are opened,
    // never local files or programs.
    if (!url || !(String::StartsWithNoCase(url, "http://") || String::StartsWithNoCase(url, "https://")))
        return false;
    return Platform::SpawnOpener(url, true);
}

bool OpenDocument(const char* urlOrDocument) {
    if (!urlOrDocument || !*urlOrDocument)
        return false;
    std::vector<char> text(urlOrDocument, urlOrDocument + strlen(urlOrDocument) + 1);
    bool fileURL = IsFileURL(text.data());
    DecodeFileURL(text.data());
    // The opener would take a leading '-' for one of its options.
    if (!text[0] || text[0] == '-')
        return false;
    return Platform::SpawnOpener(text.data(), !fileURL);
}

} // namespace Process
} // namespace Vestrane
