#pragma once
// Shared helpers of the file module's tests: a temporary folder, whole-file
// reads and writes that bypass the file layer, and child processes.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "system/debug/ErrorStack.h"
#include "system/file/File.h"
#include "support/FileText.h"
#include "support/TemporaryFolder.h"

namespace FileTest {

// A fresh folder for one test, removed with everything in it at the end.
class TempFolder : public Vestrane::Test::TemporaryFolder {
public:
    TempFolder() : TemporaryFolder("vfile") {}
};

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string ReadText(const std::string& path) { return Vestrane::Test::ReadFile(path); }

inline bool PathExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline void ClearError() { Vestrane::Debug::SetLastErrorCode(0); }

inline int LastError() { return Vestrane::Debug::GetLastErrorCode(); }

// The text of the calling thread's newest error-stack entry, or "".
inline std::string NewestErrorText() {
    const Vestrane::Debug::ErrorEntry* entry = Vestrane::Debug::ErrorStack();
    return entry != nullptr && entry->text != nullptr ? entry->text : "";
}

inline std::string Backslashed(std::string path) {
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    return path;
}

// What a child process left behind.
struct ChildResult {
    int exitCode = -1;  // -1 when it did not exit normally
    std::string errorOutput;
};

// Runs `body` in a forked child whose standard error is captured; the child
// ends with _exit(body()) so no static destructor runs in it.
inline ChildResult RunInChild(const std::function<int()>& body) {
    ChildResult result;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return result;
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        dup2(pipeFds[1], 2);
        close(pipeFds[1]);
        int code = body();
        std::fflush(stderr);
        _exit(code);
    }
    close(pipeFds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        result.errorOutput.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

} // namespace FileTest
