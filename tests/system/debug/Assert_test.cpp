#include "system/debug/Assert.h"
#include "system/debug/AssertHandler.h"
#include "system/process/ProcessInfo.h"
#include "support/FileText.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Vestrane;
using namespace Vestrane::Debug;

TEST(AssertLine, FormatsTheDateSourceExpressionAndMessage) {
    struct Case {
        const char* what;
        Time::Date date;
        const char* expression;
        const char* message;
        const char* file;
        int line;
        const char* expected;
    };
    const Case kCases[] = {
        {"backslashes become slashes", {2011, 5, 6, 7, 8, 9, 0, 5, 125}, "x != 0", "", "d:\\src\\a.cpp", 12,
         "2011/05/06 07:08:09  d:/src/a.cpp(12) : Assertion failed: x != 0  \"\"\n"},
        {"message and null-safe", {1999, 12, 31, 23, 59, 59, 999999999, 5, 364}, "mutex.debug != NULL",
         "Cycle involving A\n", "source/system/lock/Mutex_Win32.cpp", 41,
         "1999/12/31 23:59:59  source/system/lock/Mutex_Win32.cpp(41) : Assertion failed: mutex.debug != NULL"
         "  \"Cycle involving A\n\"\n"},
        {"null texts", {2026, 1, 2, 3, 4, 5, 0, 5, 1}, nullptr, nullptr, nullptr, -1,
         "2026/01/02 03:04:05  (-1) : Assertion failed:   \"\"\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        char source[256];
        NormalizeSourcePath(c.file, source, sizeof source);
        char text[2048];
        int length = FormatAssertionLine(text, sizeof text, c.date, c.expression, c.message, source, c.line);
        EXPECT_STREQ(text, c.expected);
        EXPECT_EQ(length, static_cast<int>(std::string(c.expected).size()));
    }
}

TEST(AssertLine, SourcePathIsBounded) {
    struct Case {
        std::string path;
        int size;
        std::string expected;
    };
    const Case kCases[] = {
        {"a\\b/c\\", 64, "a/b/c/"},
        {std::string(600, '\\'), 1024, std::string(511, '/')},  // at most 511 characters
        {std::string(600, 'p'), 256, std::string(255, 'p')},    // the handler's 255
        {"abc", 1, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path.substr(0, 20) + " size " + std::to_string(c.size));
        std::vector<char> buffer(c.size, '#');
        EXPECT_EQ(NormalizeSourcePath(c.path.c_str(), buffer.data(), c.size), buffer.data());
        EXPECT_EQ(std::string(buffer.data()), c.expected);
    }
}

TEST(AssertLine, LogPathsBesideTheExecutable) {
    char folder[512], path[528];
    ASSERT_TRUE(AssertLogPaths("/opt/app/", folder, sizeof folder, path, sizeof path));
    EXPECT_STREQ(folder, "/opt/app/Errors");
    EXPECT_STREQ(path, "/opt/app/Errors/Assert.log");
    const std::string tooLong = "/" + std::string(506, 'd') + "/";  // + "Errors" is 514 characters
    EXPECT_FALSE(AssertLogPaths(tooLong.c_str(), folder, sizeof folder, path, sizeof path));
}

// A handler that can be held inside, to look at what other failures do
// meanwhile.
struct HeldHandler {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> reported;
    bool inside = false;
    bool release = false;
};
HeldHandler* g_held = nullptr;
AssertReporter* g_heldReporter = nullptr;

void HoldingHandler(const char* expression, const char*, const char*, int) {
    {
        std::lock_guard<std::mutex> lock(g_held->mutex);
        g_held->reported.push_back(expression);
        g_held->inside = true;
    }
    g_held->changed.notify_all();
    // The handler's own work failing: not reported, and it must come back.
    g_heldReporter->Report("nested", "", "f.cpp", 1);
    std::unique_lock<std::mutex> lock(g_held->mutex);
    g_held->changed.wait(lock, [] { return g_held->release; });
    g_held->release = false;
    g_held->inside = false;
}

TEST(AssertReporter, OnlyOneFailureIsReportedAtATime) {
    HeldHandler held;
    AssertReporter reporter{&HoldingHandler, {0}};
    g_held = &held;
    g_heldReporter = &reporter;

    std::thread first([&] { reporter.Report("first", "", "f.cpp", 1); });
    {
        std::unique_lock<std::mutex> lock(held.mutex);
        ASSERT_TRUE(held.changed.wait_for(lock, std::chrono::seconds(60), [&] { return held.inside; }));
    }

    // Another thread's failure meanwhile must not return to its caller.
    std::atomic<bool> secondReturned{false};
    std::thread second([&] {
        reporter.Report("second", "", "f.cpp", 2);
        secondReturned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(secondReturned.load());
    {
        std::lock_guard<std::mutex> lock(held.mutex);
        EXPECT_EQ(held.reported, std::vector<std::string>{"first"});
        held.release = true;
    }
    held.changed.notify_all();
    first.join();

    // Once the first report is over, the waiting one is reported in turn.
    {
        std::unique_lock<std::mutex> lock(held.mutex);
        ASSERT_TRUE(held.changed.wait_for(lock, std::chrono::seconds(60), [&] { return held.inside; }));
        EXPECT_EQ(held.reported, (std::vector<std::string>{"first", "second"}));
        held.release = true;
    }
    held.changed.notify_all();
    second.join();
    EXPECT_TRUE(secondReturned.load());
    EXPECT_EQ(reporter.counter.load(), 0);
}

std::string AssertLogPath() {
    char folder[512];
    EXPECT_TRUE(Process::GetExecutableDirectory(folder, sizeof folder));
    return std::string(folder) + "Errors/Assert.log";
}

using Vestrane::Test::ReadFile;

// The lines of the assertion log that carry `marker`.
std::vector<std::string> LogLinesWith(const std::string& marker) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(AssertLogPath()));
    for (std::string line; std::getline(in, line);) {
        if (line.find(marker) != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

// A marker unique to this run. Death tests run the test again in a child
// process, which must see the same marker: it travels in the environment.
std::string UniqueMarker(const char* what) {
    const std::string variable = std::string("VESTRANE_ASSERT_TEST_MARKER_") + what;
    if (const char* inherited = getenv(variable.c_str()))
        return inherited;
    const std::string marker = std::string(what) + "-" + std::to_string(getpid()) + "-" +
                               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    setenv(variable.c_str(), marker.c_str(), 1);
    return marker;
}

void TrappedAbort(int) {
    static const char kText[] = "SIGABRT was trapped\n";
    (void)!write(2, kText, sizeof kText - 1);
    _exit(3);
}

TEST(AssertDeathTest, WritesTheLineToStandardErrorAndTheLogThenAborts) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    const std::string marker = UniqueMarker("single");
    EXPECT_EXIT(
        {
            // A program's own SIGABRT handler must not see the abort.
            signal(SIGABRT, &TrappedAbort);
            VESTRANE_ASSERT_AT(1 + 1 == 3, "1 + 1 == 3", marker.c_str(), "src\\debug\\Here.cpp", 77);
            fprintf(stderr, "returned to the caller\n");
            _exit(0);
        },
        testing::KilledBySignal(SIGABRT),
        "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}  src/debug/Here.cpp\\(77\\) : "
        "Assertion failed: 1 \\+ 1 == 3  \"" + marker + "\"\n");

    const std::vector<std::string> lines = LogLinesWith(marker);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("  src/debug/Here.cpp(77) : Assertion failed: 1 + 1 == 3  \"" + marker + "\""),
              std::string::npos);
    EXPECT_EQ(lines[0].find(" "), 10u);  // "YYYY/MM/DD hh:mm:ss  ..."
}

// Many threads failing at once: one line is written, nobody carries on.
TEST(AssertDeathTest, ConcurrentFailuresReportOnceAndNeverReturn) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    const std::string marker = UniqueMarker("concurrent");
    EXPECT_EXIT(
        {
            std::atomic<bool> go{false};
            std::vector<std::thread> threads;
            for (int i = 0; i < 8; ++i) {
                threads.emplace_back([&] {
                    while (!go)
                        std::this_thread::yield();
                    ReportAssertion("together", marker.c_str(), "t.cpp", 1);
                    fprintf(stderr, "returned to the caller\n");
                    _exit(0);
                });
            }
            go = true;
            for (std::thread& t : threads)
                t.join();
            _exit(0);
        },
        testing::KilledBySignal(SIGABRT), "Assertion failed: together");

    EXPECT_EQ(LogLinesWith(marker).size(), 1u);
}

} // namespace

namespace {

// If writing the log ever hangs (a lock held by a thread that is itself
// waiting to report), the process still ends, with SIGABRT.
TEST(AssertDeathTest, HungHandlerStillEndsTheProcess) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            signal(SIGABRT, &TrappedAbort);
            Vestrane::Debug::Platform::EndProcessLater(1);
            for (;;)
                pause();
        },
        testing::KilledBySignal(SIGABRT), "");
}

// Makes standard error a pipe that is full and that nobody reads: the next
// write to it blocks.
void MakeStandardErrorBlock() {
    int ends[2];
    if (pipe(ends) != 0)
        _exit(4);
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const char chunk[4096] = {};
    while (write(ends[1], chunk, sizeof chunk) > 0) {
    }
    while (write(ends[1], chunk, 1) > 0) {
    }
    fcntl(ends[1], F_SETFL, 0);
    dup2(ends[1], 2);
}

// The handler's very first write can block for good; the process must still
// end with SIGABRT rather than hang.
TEST(AssertDeathTest, BlockedStandardErrorStillEndsTheProcess) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            MakeStandardErrorBlock();
            VESTRANE_ASSERT_AT(false, "false", "", "blocked.cpp", 1);
            _exit(0);
        },
        testing::KilledBySignal(SIGABRT), "");
}

} // namespace
