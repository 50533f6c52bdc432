// Processes on Linux: spawning without a shell, the exit watch and the
// user's folders.
//
// Every child is started with posix_spawn and keeps only descriptors 0, 1 and
// 2. Every child we start is also reaped by the "Process Watch" thread, which
// polls the children every 250 ms and calls the exit callback of a watched
// one after it has ended; the thread ends when no child is left. There is no
// message loop here, so exit callbacks run on that thread, and a new process
// counts as ready for input as soon as it has been started.

#include <errno.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "system/process/Process.h"
#include "system/process/ProcessPlatform.h"
#include "system/thread/Thread.h"

extern char** environ;

namespace Vestrane {
namespace Process {
namespace {

const uint32_t kWatchIntervalMs = 250;
const size_t kFolderBufferMin = 260;

struct ProcessWatch {
    pid_t pid;
    ExitCallback exitCallback;  // null: only reaped
    void* parameter;
};

struct WatchState {
    std::mutex mutex;
    std::vector<ProcessWatch> children;
    bool threadRunning = false;
};

// Never destroyed: the watch thread may still run while the program exits.
WatchState& Watch() {
    static WatchState* state = new WatchState;
    return *state;
}

int WatchProc(void*) {
    WatchState& watch = Watch();
    for (;;) {
        Thread::Sleep(kWatchIntervalMs);
        std::vector<ProcessWatch> ended;
        bool last = false;
        {
            std::lock_guard<std::mutex> hold(watch.mutex);
            for (size_t i = 0; i < watch.children.size();) {
                int status = 0;
                pid_t result = waitpid(watch.children[i].pid, &status, WNOHANG);
                // ECHILD: someone else reaped it (or children are not kept).
                if (result == watch.children[i].pid || (result < 0 && errno == ECHILD)) {
                    ended.push_back(watch.children[i]);
                    watch.children.erase(watch.children.begin() + i);
                } else {
                    ++i;
                }
            }
            if (watch.children.empty()) {
                watch.threadRunning = false;
                last = true;
            }
        }
        for (const ProcessWatch& child : ended)
            if (child.exitCallback)
                child.exitCallback(child.parameter);
        if (last)
            return 0;
    }
}

// Adds a started child to the watched set, starting the watch thread when
// none runs. False when no thread could be started.
bool AddChild(pid_t pid, ExitCallback exitCallback, void* parameter) {
    WatchState& watch = Watch();
    std::lock_guard<std::mutex> hold(watch.mutex);
    watch.children.push_back(ProcessWatch{pid, exitCallback, parameter});
    if (watch.threadRunning)
        return true;
    Thread::ThreadRecord* record = nullptr;
    if (!Thread::Create(WatchProc, nullptr, &record, "Process Watch")) {
        watch.children.pop_back();
        return false;
    }
    Thread::Release(record);
    watch.threadRunning = true;
    return true;
}

// posix_spawn or posix_spawnp with a clean child: only descriptors 0-2, no
// blocked or ignored signals carried over.
bool SpawnChild(const char* path, char* const* argv, bool searchPath, pid_t* pid) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    bool ready = posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
                 posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
                 posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
                 posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    int result = -1;
    if (ready) {
        result = searchPath ? posix_spawnp(pid, path, &actions, &attributes, argv, environ)
                            : posix_spawn(pid, path, &actions, &attributes, argv, environ);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result == 0;
}

bool StartAndWatch(const char* path, char* const* argv, bool searchPath, ExitCallback exitCallback,
                   void* parameter, uint32_t* processId) {
    pid_t pid = 0;
    if (!SpawnChild(path, argv, searchPath, &pid))
        return false;
    if (processId)
        *processId = static_cast<uint32_t>(pid);
    if (!AddChild(pid, exitCallback, parameter)) {
        // Without a watch thread the child cannot be reaped later; it runs,
        // but the launch is not what the caller asked for.
        return exitCallback == nullptr;
    }
    return true;
}

std::string HomeDirectory() {
    const char* home = getenv("HOME");
    if (home && home[0] == '/')
        return home;
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    return std::string();
}

std::string AbsoluteEnvironment(const char* name) {
    const char* value = getenv(name);
    return value && value[0] == '/' ? std::string(value) : std::string();
}

// XDG_DOCUMENTS_DIR from the user's user-dirs.dirs ("$HOME/..." or absolute).
std::string XdgDocumentsDirectory(const std::string& home) {
    std::string config = AbsoluteEnvironment("XDG_CONFIG_HOME");
    if (config.empty()) {
        if (home.empty())
            return std::string();
        config = home + "/.config";
    }
    FILE* file = fopen((config + "/user-dirs.dirs").c_str(), "re");
    if (!file)
        return std::string();
    std::string result;
    char line[4096];
    const char key[] = "XDG_DOCUMENTS_DIR=\"";
    while (fgets(line, sizeof line, file)) {
        if (strncmp(line, key, sizeof key - 1) != 0)
            continue;
        std::string value = line + sizeof key - 1;
        size_t quote = value.find('"');
        if (quote == std::string::npos)
            continue;
        value.resize(quote);
        if (value.compare(0, 5, "$HOME") == 0 && !home.empty())
            value = home + value.substr(5);
        // "$HOME/" alone means the folder is not set.
        if (value[0] == '/' && value != home && value != home + "/")
            result = value;
    }
    fclose(file);
    return result;
}

bool CopyFolder(std::string folder, char* buffer, size_t size) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.empty() || folder.size() + 1 > size)
        return false;
    memcpy(buffer, folder.c_str(), folder.size() + 1);
    return true;
}

} // namespace

namespace Platform {

bool Spawn(const char* path, char* const* argv, ExitCallback exitCallback, void* parameter,
           uint32_t* processId) {
    return StartAndWatch(path, argv, false, exitCallback, parameter, processId);
}

bool SpawnOpener(const char* target, bool allowBrowserFallback) {
    const char* openers[] = {"xdg-open", "x-www-browser"};
    int count = allowBrowserFallback ? 2 : 1;
    for (int i = 0; i < count; ++i) {
        std::string program = openers[i];
        std::string argument = target;
        char* argv[] = {&program[0], &argument[0], nullptr};
        if (StartAndWatch(program.c_str(), argv, true, nullptr, nullptr, nullptr))
            return true;
    }
    return false;
}

} // namespace Platform
} // namespace Process

namespace File {

bool GetCommonAppDataDirectory(char* buffer, size_t size) {
    if (!buffer || size < Process::kFolderBufferMin)
        return false;
    const char* own = getenv("VESTRANE_COMMON_APPDATA");
    if (own && *own)
        return Process::CopyFolder(own, buffer, size);
    std::string data = Process::AbsoluteEnvironment("XDG_DATA_HOME");
    if (!data.empty())
        return Process::CopyFolder(data, buffer, size);
    std::string home = Process::HomeDirectory();
    return !home.empty() && Process::CopyFolder(home + "/.local/share", buffer, size);
}

bool GetDocumentsDirectory(char* buffer, size_t size) {
    if (!buffer || size < Process::kFolderBufferMin)
        return false;
    const char* own = getenv("VESTRANE_DOCUMENTS");
    if (own && *own)
        return Process::CopyFolder(own, buffer, size);
    std::string home = Process::HomeDirectory();
    std::string documents = Process::XdgDocumentsDirectory(home);
    if (!documents.empty())
        return Process::CopyFolder(documents, buffer, size);
    return !home.empty() && Process::CopyFolder(home + "/Documents", buffer, size);
}

} // namespace File
} // namespace Vestrane
