// The log, read back from real files in a temporary folder.

#include "support/FileText.h"
#include "support/TemporaryFolder.h"
#include "system/log/Log.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "system/lock/Time.h"
#include "system/process/ProcessInfo.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace Log = Vestrane::Log;

const char kRule[] = "#-----------------------------------------------------------\n";  // '#' and 59 '-'
const char kSessionPattern[] =
    "\n#-{59}\n# System started at (\\d{4})-(\\d\\d)-(\\d\\d) (\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d{4})\n"
    "# system: ([^\n]*)\n#-{59}\n";
const char kStamp[] = "\\d\\d:\\d\\d:\\d\\d\\.\\d{4} ";

class TempDir : public Vestrane::Test::TemporaryFolder {
public:
    TempDir() : TemporaryFolder("vestrane-log") {}
};

using Vestrane::Test::ReadFile;

// Whether this process holds `path` open.
bool IsOpen(const std::string& path) {
    DIR* fds = opendir("/proc/self/fd");
    bool open = false;
    while (dirent* entry = fds ? readdir(fds) : nullptr) {
        char target[4096];
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, n) == path)
            open = true;
    }
    if (fds)
        closedir(fds);
    return open;
}

// Threads of this process named like the log thread.
int LogThreads() {
    int count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
        if (ReadFile(task.path().string() + "/comm").rfind("Vestrane Log Th", 0) == 0)
            ++count;
    return count;
}

std::string ComputerName() {
    char name[256];
    return Vestrane::Process::GetComputerName(name, sizeof name);
}

std::string ReopenHeaderToday() {
    Vestrane::Time::Date today;
    Vestrane::Time::ToDate(Vestrane::Time::Now(), &today);
    char text[512];
    snprintf(text, sizeof text, "\n%s# %04d-%02d-%02d\n# system: %s\n%s", kRule, today.year, today.month,
             today.day, ComputerName().c_str(), kRule);
    return text;
}

// The start of logging, as the session header names it.
Vestrane::Time::Date StartOfLogging() {
    char* header = Log::SessionHeader();
    std::string text = header;
    free(header);
    std::smatch m;
    Vestrane::Time::Date date = {};
    if (std::regex_search(text, m, std::regex(kSessionPattern))) {
        date.year = std::stoi(m[1]);
        date.month = std::stoi(m[2]);
        date.day = std::stoi(m[3]);
        date.hour = std::stoi(m[4]);
        date.minute = std::stoi(m[5]);
        date.second = std::stoi(m[6]);
        date.nanosecond = std::stoi(m[7]) * 100000;
    }
    return date;
}

// Tests share the one log of the process: each points class 0 at its own
// folder and closes every file when it ends.
class LogTest : public testing::Test {
protected:
    void SetUp() override {
        std::string folder = dir_.path() + "/";
        Log::SetClassOption(0, Log::k_OptionDirectory, folder.c_str());
    }
    void TearDown() override { Log::CloseIdleFiles(true); }

    TempDir dir_;
};

// Checks inside a test that runs in a process of its own (where a failure can
// only be told through the exit code and standard error).
struct ChildChecks {
    int failures = 0;
    void Check(bool ok, const std::string& what) {
        if (!ok) {
            ++failures;
            fprintf(stderr, "check failed: %s\n", what.c_str());
        }
    }
    [[noreturn]] void Exit(const TempDir& dir) {
        std::error_code ignored;
        fs::remove_all(dir.path(), ignored);  // no destructor runs after _exit
        fflush(stderr);
        _exit(failures == 0 ? 0 : 1);
    }
};

// ---------------------------------------------------------------------------
// Fresh processes: the first use of the log

[[noreturn]] void FirstWriteChild(const TempDir& dir) {
    ChildChecks checks;
    std::string folder = dir.path() + "/";
    Vestrane::Time::Timestamp before = Vestrane::Time::Now();
    Log::SetClassOption(0, Log::k_OptionDirectory, folder.c_str());
    Vestrane::Time::Timestamp after = Vestrane::Time::Now();
    checks.Check(Log::Write(0, "first.log", "hello %d\n", 5), "first write");
    checks.Check(Log::Write(0, "first.log", "again\n"), "second write");
    checks.Check(Log::Write(4, "second.log", "other\n"), "other file");

    std::string text = ReadFile(dir / "first.log");
    std::smatch m;
    bool matched = std::regex_match(
        text, m, std::regex(std::string(kSessionPattern) + kStamp + "hello 5\n" + kStamp + "again\n"));
    checks.Check(matched, "first.log reads:\n" + text);
    if (matched) {
        Vestrane::Time::Date start = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]),
                                      std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6]),
                                      std::stoi(m[7]) * 100000, 0, 0};
        Vestrane::Time::Timestamp started = Vestrane::Time::FromDate(&start);
        checks.Check(started >= before - 100000 && started <= after, "start of logging in the header");
        checks.Check(m[8] == ComputerName(), "computer name " + m[8].str());
    }
    checks.Check(std::regex_match(ReadFile(dir / "second.log"),
                                  std::regex(std::string(kSessionPattern) + kStamp + "other\n")),
                 "second.log has its own session header");
    checks.Exit(dir);
}

TEST(LogFreshProcess, FirstWriteOfEachSlotGetsTheSessionHeader) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    TempDir dir;
    EXPECT_EXIT(FirstWriteChild(dir), testing::ExitedWithCode(0), "");
}

[[noreturn]] void TwoThreadsChild(const TempDir& dir) {
    ChildChecks checks;
    std::string name = dir / "race.log";
    std::atomic<int> waiting{2};
    std::atomic<int> written{0};
    auto writer = [&](int id) {
        --waiting;
        while (waiting.load() > 0) {
        }
        if (Log::Write(0, name.c_str(), "writer %d\n", id))
            ++written;
    };
    std::thread a(writer, 1);
    std::thread b(writer, 2);
    a.join();
    b.join();
    checks.Check(written == 2, "both writes reported");
    checks.Check(LogThreads() == 1, "log threads: " + std::to_string(LogThreads()));
    std::string text = ReadFile(name);
    std::regex line(std::string("^") + kStamp + "writer [12]$");
    int lines = 0;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines += std::regex_match(l, line);
    checks.Check(lines == 2, "lines:\n" + text);
    size_t headers = 0;
    for (size_t at = text.find("System started"); at != std::string::npos;
         at = text.find("System started", at + 1))
        ++headers;
    checks.Check(headers == 1, "one session header:\n" + text);
    checks.Exit(dir);
}

TEST(LogFreshProcess, FirstUseFromTwoThreadsMakesOneLog) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    TempDir dir;
    EXPECT_EXIT(TwoThreadsChild(dir), testing::ExitedWithCode(0), "");
}

[[noreturn]] void ShutdownChild(const TempDir& dir) {
    ChildChecks checks;
    std::string name = dir / "kept.log";
    checks.Check(Log::Write(0, name.c_str(), "before\n"), "write before");
    checks.Check(IsOpen(name), "open while running");
    Log::Shutdown();
    checks.Check(!IsOpen(name), "closed by the shutdown");
    // Joined; the kernel may still list the task for a moment after that.
    auto end = std::chrono::steady_clock::now() + 10s;
    while (LogThreads() > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    checks.Check(LogThreads() == 0, "log thread ended");
    checks.Check(!Log::Write(0, name.c_str(), "after\n"), "write after shutdown refused");
    checks.Check(!Log::Write(0, (dir / "new.log").c_str(), "after\n"), "new name refused");
    Log::SetClassOption(0, Log::k_OptionDisabled, false);
    Log::CloseIdleFiles(true);
    Log::Shutdown();
    checks.Check(!fs::exists(dir / "new.log"), "nothing created after shutdown");
    std::string text = ReadFile(name);
    checks.Check(text.find("before\n") != std::string::npos && text.find("after") == std::string::npos,
                 "kept.log reads:\n" + text);
    checks.Exit(dir);
}

TEST(LogFreshProcess, ShutdownClosesFilesAndRefusesLaterCalls) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    TempDir dir;
    EXPECT_EXIT(ShutdownChild(dir), testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// Files, names and lines

TEST_F(LogTest, ReopenAppendsWithoutHeaderAndARecreatedFileGetsTheReopenHeader) {
    std::string path = dir_ / "reopen.log";
    ASSERT_TRUE(Log::Write(0, "reopen.log", "one\n"));
    std::string first = ReadFile(path);

    Log::CloseIdleFiles(true);
    ASSERT_FALSE(IsOpen(path));
    ASSERT_TRUE(Log::Write(0, "reopen.log", "two\n"));
    std::string second = ReadFile(path);
    ASSERT_EQ(first, second.substr(0, first.size()));
    EXPECT_TRUE(std::regex_match(second.substr(first.size()), std::regex(std::string(kStamp) + "two\n")))
        << second;

    Log::CloseIdleFiles(true);
    ASSERT_EQ(0, unlink(path.c_str()));
    ASSERT_TRUE(Log::Write(0, "reopen.log", "three\n"));
    std::string third = ReadFile(path);
    std::string header = ReopenHeaderToday();
    ASSERT_EQ(header, third.substr(0, header.size()));
    EXPECT_TRUE(std::regex_match(third.substr(header.size()), std::regex(std::string(kStamp) + "three\n")))
        << third;
}

// A file removed or rotated away while it is open is noticed at the next
// write: the line goes to the file now at the path, after the reopen header,
// and whatever the file moved to keeps only what it had.
TEST_F(LogTest, ALogFileDeletedOrRotatedWhileOpenIsReopened) {
    struct Case {
        const char* name;
        bool movedAway;  // renamed to "<name>.1" (else deleted)
        bool replaced;   // a new empty file put at the path, as rotators do
    };
    const Case kCases[] = {
        {"deleted", false, false},
        {"renamed away", true, false},
        {"renamed away and replaced by an empty file", true, true},
        {"deleted and replaced by an empty file", false, true},
    };
    int round = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string name = "rotated" + std::to_string(round++) + ".log";
        const std::string path = dir_ / name;
        // Two lines: the second one is written to a file long open.
        ASSERT_TRUE(Log::Write(0, name.c_str(), "before\n"));
        ASSERT_TRUE(Log::Write(0, name.c_str(), "before\n"));
        ASSERT_TRUE(IsOpen(path));
        const std::string before = ReadFile(path);
        if (c.movedAway) {
            ASSERT_EQ(0, rename(path.c_str(), (path + ".1").c_str()));
        } else {
            ASSERT_EQ(0, unlink(path.c_str()));
        }
        if (c.replaced)
            std::ofstream(path).flush();

        ASSERT_TRUE(Log::Write(0, name.c_str(), "after\n"));
        const std::string text = ReadFile(path);
        const std::string header = ReopenHeaderToday();
        ASSERT_EQ(header, text.substr(0, std::min(text.size(), header.size()))) << text;
        EXPECT_TRUE(std::regex_match(text.substr(header.size()), std::regex(std::string(kStamp) + "after\n")))
            << text;
        if (c.movedAway) {
            EXPECT_EQ(before, ReadFile(path + ".1"));
        }
        // Later lines follow in the same file, without another header.
        ASSERT_TRUE(Log::Write(0, name.c_str(), "later\n"));
        EXPECT_EQ(text.size(), ReadFile(path).find(std::string("later\n")) - 14);
    }
}

// The log thread waits for the system's word that a watched file left its
// path and marks the file: a line written well after the deletion or the
// rotation, when the thread has long taken that word, still goes to the file
// now at the path.
TEST_F(LogTest, TheLogThreadMarksAFileDeletedOrRotatedBetweenLines) {
    const bool kMovedAway[] = {false, true};
    int round = 0;
    for (bool movedAway : kMovedAway) {
        SCOPED_TRACE(movedAway ? "renamed away" : "deleted");
        const std::string name = "marked" + std::to_string(round++) + ".log";
        const std::string path = dir_ / name;
        ASSERT_TRUE(Log::Write(0, name.c_str(), "before\n"));
        ASSERT_TRUE(Log::Write(0, name.c_str(), "before\n"));
        const std::string before = ReadFile(path);
        if (movedAway) {
            ASSERT_EQ(0, rename(path.c_str(), (path + ".1").c_str()));
        } else {
            ASSERT_EQ(0, unlink(path.c_str()));
        }
        std::this_thread::sleep_for(300ms);  // the thread wakes on the event at once

        ASSERT_TRUE(Log::Write(0, name.c_str(), "after\n"));
        const std::string text = ReadFile(path);
        const std::string header = ReopenHeaderToday();
        ASSERT_EQ(header, text.substr(0, std::min(text.size(), header.size()))) << text;
        EXPECT_TRUE(std::regex_match(text.substr(header.size()), std::regex(std::string(kStamp) + "after\n")))
            << text;
        if (movedAway) {
            EXPECT_EQ(before, ReadFile(path + ".1"));
        }
    }
}

TEST_F(LogTest, FileNamePatterns) {
    ASSERT_TRUE(Log::Write(4, "start.log", "x\n"));  // the log has started
    Vestrane::Time::Date start = StartOfLogging();
    char t[32];
    char y[32];
    snprintf(t, sizeof t, "%02d%02d%02d-%02d%02d%02d", start.year % 100, start.month, start.day, start.hour,
             start.minute, start.second);
    snprintf(y, sizeof y, "%02d%02d%02d", start.year % 100, start.month, start.day);

    struct Case {
        const char* name;
        std::string expected;  // relative to the class folder
    };
    const Case kCases[] = {
        {"Logs/%T.log", std::string("Logs/") + t + ".log"},
        {"%Y-day.log", std::string(y) + "-day.log"},
        {"100%%.log", "100%.log"},
        {"a%qb.log", "ab.log"},
        {"trail%", "trail"},
        {"sub\\dir\\bs.log", "sub/dir/bs.log"},
        {"deep/er/%Y/n.log", std::string("deep/er/%Y/n.log")},  // patterns only in the file part
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Log::Write(4, c.name, "line\n"));
        EXPECT_TRUE(fs::exists(dir_ / c.expected));
    }
}

TEST(LogTimestamp, HoursMinutesSecondsAndTenthsOfMilliseconds) {
    struct Case {
        Vestrane::Time::Date date;
        const char* expected;
    };
    const Case kCases[] = {
        {{2011, 5, 6, 7, 8, 9, 123456700, 0, 0}, "07:08:09.1234 "},
        {{2026, 1, 1, 0, 0, 0, 99999, 0, 0}, "00:00:00.0000 "},
        {{1999, 12, 31, 23, 59, 59, 999999999, 0, 0}, "23:59:59.9999 "},
        {{2000, 1, 1, 12, 0, 0, 100000, 0, 0}, "12:00:00.0001 "},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expected);
        char buffer[64] = {};
        FILE* file = fmemopen(buffer, sizeof buffer, "w");
        ASSERT_NE(nullptr, file);
        Log::WriteTimestamp(file, Vestrane::Time::FromDate(&c.date));
        fclose(file);
        EXPECT_STREQ(c.expected, buffer);
    }
}

TEST_F(LogTest, RelativeNamesResolveAgainstTheClassFolders) {
    TempDir other;
    std::string relative = "rel/";
    std::string absolute = other.path() + "/";
    std::string backslashed = dir_.path() + "\\bs\\";
    Log::SetClassOption(10, Log::k_OptionDirectory, relative.c_str());
    Log::SetClassOption(11, Log::k_OptionDirectory, absolute.c_str());
    Log::SetClassOption(12, Log::k_OptionDirectory, backslashed.c_str());

    struct Case {
        const char* name;
        int logClass;
        std::string logName;
        std::string expected;
    };
    const Case kCases[] = {
        {"class 0's folder", 4, "plain.log", dir_ / "plain.log"},
        {"absolute folder part ignores the class folders", 11, other / "abs/x.log", other / "abs/x.log"},
        {"own relative folder under class 0's", 10, "in-rel.log", dir_ / "rel/in-rel.log"},
        {"own absolute folder alone", 11, "own.log", other / "own.log"},
        {"own folder written with backslashes", 12, "b.log", dir_ / "bs/b.log"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Log::Write(c.logClass, c.logName.c_str(), "line\n"));
        EXPECT_NE(std::string::npos, ReadFile(c.expected).find("line\n"));
    }
    Log::CloseIdleFiles(true);
    for (int logClass : {10, 11, 12})
        Log::SetClassOption(logClass, Log::k_OptionDirectory, nullptr);
}

TEST_F(LogTest, DisabledClassesWriteNothing) {
    struct Case {
        const char* name;
        int disable;  // the class switched off, -1 none
        int logClass;
        bool expected;
    };
    const Case kCases[] = {
        {"class 3 is off by default", -1, 3, false},
        {"an own class switched off", 13, 13, false},
        {"another class still writes", 13, 4, true},
        {"class 0 off: class 0 refuses", 0, 0, false},
        {"class 0 off: every class refuses", 0, 4, false},
    };
    int n = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.disable >= 0)
            Log::SetClassOption(c.disable, Log::k_OptionDisabled, true);
        std::string name = "off" + std::to_string(n++) + ".log";
        EXPECT_EQ(c.expected, Log::Write(c.logClass, name.c_str(), "line\n"));
        EXPECT_EQ(c.expected, fs::exists(dir_ / name));
        if (c.disable >= 0)
            Log::SetClassOption(c.disable, Log::k_OptionDisabled, false);
    }
}

TEST_F(LogTest, NoTimestampOptionAndOwnHeaders) {
    Log::SetClassOption(20, Log::k_OptionNoTimestamp, true);
    Log::SetClassOption(20, Log::k_OptionSessionHeader, +[]() -> char* { return strdup("[session]\n"); });
    Log::SetClassOption(20, Log::k_OptionReopenHeader, +[]() -> char* { return strdup("[reopen]\n"); });
    ASSERT_TRUE(Log::Write(20, "plain.log", "bare %s\n", "line"));
    std::string text = ReadFile(dir_ / "plain.log");
    // A slot used before in this process writes the reopen header instead.
    EXPECT_TRUE(text == "[session]\nbare line\n" || text == "[reopen]\nbare line\n") << text;
    Log::SetClassOption(20, Log::k_OptionNoTimestamp, false);
    Log::SetClassOption(20, Log::k_OptionSessionHeader, nullptr);
    Log::SetClassOption(20, Log::k_OptionReopenHeader, nullptr);
}

TEST_F(LogTest, UnopenableFileIsNotReportedAsWrittenAndIsTriedAgain) {
    std::string blocker = dir_ / "blocked";
    std::ofstream(blocker) << "a file where the folder should be";
    EXPECT_FALSE(Log::Write(0, "blocked/x.log", "lost\n"));
    ASSERT_TRUE(fs::remove(blocker));
    EXPECT_TRUE(Log::Write(0, "blocked/x.log", "kept\n"));
    EXPECT_NE(std::string::npos, ReadFile(dir_ / "blocked/x.log").find("kept\n"));
}

TEST_F(LogTest, SeventeenthNameReusesTheSlotWrittenLongestAgo) {
    std::vector<std::string> names;
    for (int i = 0; i < Log::MAX_OPEN + 1; ++i)
        names.push_back("slot" + std::to_string(i) + ".log");
    // After sixteen new names every slot is ours, open, and slot0 the oldest.
    for (int i = 0; i < Log::MAX_OPEN; ++i)
        ASSERT_TRUE(Log::Write(0, names[i].c_str(), "first %d\n", i));
    for (int i = 0; i < Log::MAX_OPEN; ++i)
        ASSERT_TRUE(IsOpen(dir_ / names[i])) << names[i];

    ASSERT_TRUE(Log::Write(0, names[16].c_str(), "first 16\n"));
    EXPECT_FALSE(IsOpen(dir_ / names[0]));
    for (int i = 1; i <= Log::MAX_OPEN; ++i)
        EXPECT_TRUE(IsOpen(dir_ / names[i])) << names[i];
    // A reused slot has written its session header: a new file gets the
    // reopen header.
    std::string header = ReopenHeaderToday();
    EXPECT_EQ(header, ReadFile(dir_ / names[16]).substr(0, header.size()));

    // The evicted name still receives its lines (now slot1 gives way).
    ASSERT_TRUE(Log::Write(0, names[0].c_str(), "second 0\n"));
    EXPECT_FALSE(IsOpen(dir_ / names[1]));
    std::string text = ReadFile(dir_ / names[0]);
    EXPECT_NE(std::string::npos, text.find("first 0\n"));
    EXPECT_NE(std::string::npos, text.find("second 0\n"));
}

TEST_F(LogTest, EightThreadsWriteWholeLines) {
    const int kThreads = 8;
    const int kLines = 1000;
    const std::string padding(120, '.');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                Log::Write(4, "threads.log", "thread %d line %d %s end\n", t, i, padding.c_str());
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    std::istringstream in(ReadFile(dir_ / "threads.log"));
    std::regex line(std::string("^") + kStamp + "thread (\\d) line (\\d+) \\.{120} end$");
    int next[kThreads] = {};
    int lines = 0;
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (l.empty() || l[0] == '#')
            continue;  // the header
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        int t = std::stoi(m[1]);
        ASSERT_EQ(next[t], std::stoi(m[2])) << "thread " << t;  // each thread's lines in order, none lost
        ++next[t];
        ++lines;
    }
    EXPECT_EQ(kThreads * kLines, lines);
}

TEST_F(LogTest, LogThreadClosesFilesOpenOrIdleTooLong) {
    std::string folder = dir_.path() + "/";
    Log::SetClassOption(1, Log::k_OptionDirectory, folder.c_str());  // class 1: 1 ms open
    Log::SetClassOption(21, Log::k_OptionMaxIdleMs, 200u);
    Log::SetClassOption(21, Log::k_OptionMaxOpenMs, 600000u);
    ASSERT_TRUE(Log::Write(1, "short.log", "one\n"));
    ASSERT_TRUE(Log::Write(21, "idle.log", "one\n"));
    ASSERT_TRUE(Log::Write(4, "kept.log", "one\n"));  // class 0's 15 s idle, 30 s open

    // The log thread looks every 5000 ms.
    auto end = std::chrono::steady_clock::now() + 30s;
    while ((IsOpen(dir_ / "short.log") || IsOpen(dir_ / "idle.log")) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(IsOpen(dir_ / "short.log"));
    EXPECT_FALSE(IsOpen(dir_ / "idle.log"));
    EXPECT_TRUE(IsOpen(dir_ / "kept.log"));

    std::string before = ReadFile(dir_ / "short.log");
    ASSERT_TRUE(Log::Write(1, "short.log", "two\n"));
    std::string after = ReadFile(dir_ / "short.log");
    EXPECT_EQ(before, after.substr(0, before.size()));
    EXPECT_TRUE(std::regex_match(after.substr(before.size()), std::regex(std::string(kStamp) + "two\n")));

    Log::SetClassOption(21, Log::k_OptionMaxIdleMs, 0u);
    Log::SetClassOption(21, Log::k_OptionMaxOpenMs, 0u);
}

TEST(LogDeathTest, MalformedNamesAndSettingsAreAssertions) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    struct Case {
        const char* name;
        void (*call)();
        const char* message;
    };
    const Case kCases[] = {
        {"directory without a separator at its end",
         [] { Log::SetClassOption(0, Log::k_OptionDirectory, "/tmp/no-separator"); },
         "Assertion failed: logdir\\[len - 2\\] == '\\\\\\\\' \\|\\| logdir\\[len - 2\\] == '/'"},
        {"class beyond the table", [] { Log::Write(Log::MAX_CLASS, "x.log", "x\n"); },
         "Assertion failed: logClass < MAX_CLASS"},
        {"name without a file part", [] { Log::Write(0, "/tmp/folder/", "x\n"); },
         "Assertion failed: \\*logNameFile != 0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(c.call(), c.message);
    }
}


// A class folder too long for a log path (the executable's folder comes from
// outside) fails the write instead of ending the process.
TEST(LogClassFolder, AFolderTooLongForALogPathFailsTheWrite) {
    TempDir dir;
    std::string folder = dir.path() + "/" + std::string(600, 'd') + "/";
    Log::SetClassOption(11, Log::k_OptionDirectory, folder.c_str());
    EXPECT_FALSE(Log::Write(11, "long.log", "%s\n", "lost"));
    Log::SetClassOption(11, Log::k_OptionDirectory, static_cast<const char*>(nullptr));
}

} // namespace
