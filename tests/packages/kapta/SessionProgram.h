#pragma once
// Runs a helper program of the archive tests (the archive_session program,
// or the test program itself as a child) and waits for it, at most a bound.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace KaptaTest {

// Runs `program` with `arguments` (its standard error sent to /dev/null) and
// waits for it at most `limit`: its exit code, minus the signal that ended
// it, or -1000 when it could not be started or waited for, or did not end in
// time (then it is killed).
inline int RunProgram(std::string program, const std::vector<std::string>& arguments,
                      std::chrono::seconds limit = std::chrono::minutes(2)) {
    std::vector<std::string> words = arguments;
    std::vector<char*> argv{&program[0]};
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1000;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Most runs end within milliseconds: the first looks come soon.
    std::chrono::microseconds pause(100);
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0)
            return -1000;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1000;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(1));
    }
    return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

// The archive_session helper program (tests/packages/kapta/programs).
inline int RunSessionProgram(const std::vector<std::string>& arguments) {
    return RunProgram(std::string(VESTRANE_TEST_PROGRAMS) + "/archive_session", arguments);
}

} // namespace KaptaTest
