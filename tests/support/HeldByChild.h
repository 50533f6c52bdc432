// A child process (the file_share_probe helper program) holding a file open
// with a given mode until released: the "another process" of share-mode and
// lock-file tests.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

extern char** environ;

namespace Vestrane {
namespace Test {

class HeldByChild {
public:
    HeldByChild(const std::string& path, uint32_t mode) {
        int toChild[2];
        int fromChild[2];
        if (pipe(toChild) != 0)
            return;
        if (pipe(fromChild) != 0) {
            close(toChild[0]);
            close(toChild[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        std::string modeText = std::to_string(mode);
        std::string program = ProbePath();
        char hold[] = "hold";
        char* argv[] = {&program[0], const_cast<char*>(path.c_str()), &modeText[0], hold, nullptr};
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        m_input = toChild[1];
        char line[16] = {};
        ssize_t n = m_pid > 0 ? read(fromChild[0], line, sizeof line - 1) : 0;
        m_opened = n > 0 && std::string(line, static_cast<size_t>(n)) == "opened\n";
        close(fromChild[0]);
    }
    ~HeldByChild() { Release(); }
    HeldByChild(const HeldByChild&) = delete;
    HeldByChild& operator=(const HeldByChild&) = delete;

    // Whether the child got the file open.
    bool opened() const { return m_opened; }

    // Lets the child close the file and end; its exit status, or -1.
    int Release() {
        if (m_input >= 0) {
            close(m_input);
            m_input = -1;
        }
        if (m_pid <= 0)
            return -1;
        int status = 0;
        pid_t pid = m_pid;
        m_pid = -1;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

    static std::string ProbePath() { return std::string(VESTRANE_TEST_PROGRAMS) + "/file_share_probe"; }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    bool m_opened = false;
};

} // namespace Test
} // namespace Vestrane
