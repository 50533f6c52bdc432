// Threads of a program still allocating and reading the clock while main
// returns and the core modules shut down under them. A request that was
// inside the allocator finishes; one made after the allocator's shutdown ends
// the program with the "allocation failed" assertion; nothing reads freed
// memory or a destroyed lock (the sanitizer builds check that).

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/FileText.h"
#include "support/TemporaryFolder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
    bool ended = false;  // within the time limit
    bool exited = false;
    int code = -1;
    int signal = 0;
    std::string errors;  // standard error
};

Outcome RunChild(const std::string& program, const std::string& argument, const std::string& errorsPath) {
    Outcome outcome;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return outcome;
    // A program that hangs in its exit is killed after a minute.
    int status = 0;
    for (int waited = 0; waited < 6000; ++waited) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            outcome.ended = true;
            break;
        }
        usleep(10000);
    }
    if (!outcome.ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return outcome;
    }
    outcome.exited = WIFEXITED(status);
    outcome.code = outcome.exited ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    outcome.errors = Vestrane::Test::ReadFile(errorsPath);
    return outcome;
}

TEST(ExitWhileBusy, ThreadsAllocatingAndReadingTheClockWhileMainReturns) {
    // A copy in a folder of the test's own: an assertion's log goes next to
    // the program.
    Vestrane::Test::TemporaryFolder folder("vestrane-exit");
    const std::string program = folder / "exit_while_busy";
    fs::copy_file(std::string(VESTRANE_TEST_PROGRAMS) + "/exit_while_busy", program);
    fs::permissions(program, fs::perms::owner_all);

    int ended = 0;
    int asserted = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const Outcome outcome = RunChild(program, std::to_string(10 + 5 * round), folder / "errors.txt");
        ASSERT_TRUE(outcome.ended) << "the program hangs in its exit";
        EXPECT_EQ(std::string::npos, outcome.errors.find("Sanitizer")) << outcome.errors;
        EXPECT_EQ(std::string::npos, outcome.errors.find("runtime error")) << outcome.errors;
        EXPECT_EQ(std::string::npos, outcome.errors.find("mutex.debug != NULL")) << outcome.errors;
        if (outcome.exited) {
            EXPECT_EQ(0, outcome.code) << outcome.errors;
            ++ended;
        } else {
            // A request after the allocator's shutdown.
            EXPECT_EQ(SIGABRT, outcome.signal) << outcome.errors;
            EXPECT_NE(std::string::npos, outcome.errors.find("Assertion failed: false  \"allocation failed\""))
                << outcome.errors;
            ++asserted;
        }
        if (HasFailure())
            break;
    }
    RecordProperty("ended", ended);
    RecordProperty("asserted", asserted);
}

} // namespace
