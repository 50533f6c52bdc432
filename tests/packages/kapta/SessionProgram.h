#pragma once
// Runs the archive_session helper program with `arguments` (its standard
// error sent to /dev/null) and waits for it: its exit code, minus the
// signal that ended it, or -1000 when it could not be started or waited for.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace KaptaTest {

inline int RunSessionProgram(const std::vector<std::string>& arguments) {
    std::string program = std::string(VESTRANE_TEST_PROGRAMS) + "/archive_session";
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
    if (waitpid(pid, &status, 0) != pid)
        return -1000;
    if (WIFSIGNALED(status))
        return -WTERMSIG(status);
    return WEXITSTATUS(status);
}

} // namespace KaptaTest
