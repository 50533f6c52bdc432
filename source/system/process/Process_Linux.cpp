// Processes on Linux: spawning without a shell, the exit watch and the
// user's folders.
//
// Every child keeps only descriptors 0, 1 and 2 and starts with default
// signal handling. A program started without an exit callback is started
// through a short-lived middle process (a double fork), so it is never our
// child and can never become our zombie; its ID comes back over a pipe. A
// watched program is our child: the "Process Watch" thread polls the watched
// children every 250 ms, reaps the ones that ended and calls their exit
// callbacks; the thread ends when no child is left. There is no message loop
// here, so exit callbacks run on that thread, and a new process counts as
// ready for input as soon as it has been started.

#include <errno.h>
#include <fcntl.h>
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
    ExitCallback exitCallback;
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
            child.exitCallback(child.parameter);
        if (last)
            return 0;
    }
}

// The settings of a clean child for posix_spawn: only descriptors 0-2, no
// blocked or ignored signals carried over. Made before any fork: Start
// allocates nothing, so a forked child may call it.
class CleanSpawn {
public:
    CleanSpawn() {
        actionsMade_ = posix_spawn_file_actions_init(&actions_) == 0;
        attributesMade_ = posix_spawnattr_init(&attributes_) == 0;
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        ready_ = actionsMade_ && attributesMade_ && posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0 &&
                 posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
                 posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
                 posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }
    ~CleanSpawn() {
        if (attributesMade_)
            posix_spawnattr_destroy(&attributes_);
        if (actionsMade_)
            posix_spawn_file_actions_destroy(&actions_);
    }
    CleanSpawn(const CleanSpawn&) = delete;
    CleanSpawn& operator=(const CleanSpawn&) = delete;

    // 0 when the program was started (its exec succeeded), else an error
    // number. `searchPath` looks the program up on $PATH.
    int Start(const char* path, char* const* argv, bool searchPath, pid_t* pid) const {
        if (!ready_)
            return EINVAL;
        return searchPath ? posix_spawnp(pid, path, &actions_, &attributes_, argv, environ)
                          : posix_spawn(pid, path, &actions_, &attributes_, argv, environ);
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
    bool actionsMade_ = false;
    bool attributesMade_ = false;
    bool ready_ = false;
};

// Starts a watched child. The watch thread is running before the child is
// started, so that a started child always has someone to reap it.
bool StartWatched(const char* path, char* const* argv, ExitCallback exitCallback, void* parameter,
                  uint32_t* processId) {
    CleanSpawn spawn;
    WatchState& watch = Watch();
    std::lock_guard<std::mutex> hold(watch.mutex);
    if (!watch.threadRunning) {
        Thread::ThreadRecord* record = nullptr;
        if (!Thread::Create(WatchProc, nullptr, &record, "Process Watch"))
            return false;
        Thread::Release(record);
        watch.threadRunning = true;
    }
    // A thread that finds the set still empty at its first pass just ends.
    pid_t pid = 0;
    if (spawn.Start(path, argv, false, &pid) != 0)
        return false;
    watch.children.push_back(ProcessWatch{pid, exitCallback, parameter});
    if (processId)
        *processId = static_cast<uint32_t>(pid);
    return true;
}

// What the middle process of a detached start tells the parent.
struct Report {
    int32_t error;  // 0: started
    int32_t pid;
};

// Starts a program that is not watched: a middle process starts it and ends
// at once, so the program is adopted by the system's reaper and never
// becomes our child, let alone our zombie. True once the program has been
// started (its exec succeeded).
bool StartDetached(const char* path, char* const* argv, bool searchPath, uint32_t* processId) {
    CleanSpawn spawn;
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return false;
    // No handler of ours may run in the middle process.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t middle = fork();
    if (middle == 0) {
        // Other threads may have held locks at the fork: nothing here
        // allocates or locks.
        close(pipeEnds[0]);
        pid_t program = 0;
        Report report = {spawn.Start(path, argv, searchPath, &program), program};
        ssize_t written = write(pipeEnds[1], &report, sizeof report);
        _exit(written == static_cast<ssize_t>(sizeof report) ? 0 : 1);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(pipeEnds[1]);
    if (middle < 0) {
        close(pipeEnds[0]);
        return false;
    }
    Report report = {EINVAL, 0};
    ssize_t n;
    do {
        n = read(pipeEnds[0], &report, sizeof report);
    } while (n < 0 && errno == EINTR);
    close(pipeEnds[0]);
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof report) || report.error != 0 || report.pid <= 0)
        return false;
    if (processId)
        *processId = static_cast<uint32_t>(report.pid);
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
    if (exitCallback)
        return StartWatched(path, argv, exitCallback, parameter, processId);
    return StartDetached(path, argv, false, processId);
}

bool SpawnOpener(const char* target, bool allowBrowserFallback) {
    const char* openers[] = {"xdg-open", "x-www-browser"};
    int count = allowBrowserFallback ? 2 : 1;
    for (int i = 0; i < count; ++i) {
        std::string program = openers[i];
        std::string argument = target;
        char* argv[] = {&program[0], &argument[0], nullptr};
        if (StartDetached(program.c_str(), argv, true, nullptr))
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
