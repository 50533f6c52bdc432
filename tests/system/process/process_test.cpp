// Processes: command lines, real child processes, the exit watch, IsRunning,
// the openers and the user's folders.

#include "support/FileText.h"
#include "support/TemporaryFolder.h"
#include "system/process/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "system/file/File.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPrograms = VESTRANE_TEST_PROGRAMS;
const std::string kRecordProgram = kPrograms + "/process_record";
const std::string kSleepProgram = kPrograms + "/process_sleep";

class TempDir : public Vestrane::Test::TemporaryFolder {
public:
    TempDir() : TemporaryFolder("vestrane-process") {}
};

// Sets an environment variable for a scope (unset when `value` is null).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = getenv(name);
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

template <typename Predicate>
bool WaitFor(Predicate done, std::chrono::milliseconds limit = 20000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

using Vestrane::Test::ReadFile;

// The record process_record wrote: its pid, argv and open descriptors.
struct Record {
    uint32_t pid = 0;
    std::vector<std::string> args;
    std::vector<int> fds;
};

Record ParseRecord(const std::string& text) {
    Record record;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("pid ", 0) == 0)
            record.pid = static_cast<uint32_t>(std::stoul(line.substr(4)));
        else if (line.rfind("arg ", 0) == 0)
            record.args.push_back(line.substr(4));
        else if (line.rfind("fd ", 0) == 0)
            record.fds.push_back(std::stoi(line.substr(3)));
    }
    return record;
}

// 'R', 'S', 'Z', ... from /proc/<pid>/stat; 0 when the process is gone.
char ProcessState(uint32_t pid) {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return 0;
    return stat[close + 2];
}

// The parent's process ID from /proc/<pid>/stat; 0 when the process is gone.
pid_t ParentOf(uint32_t pid) {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 2));
    char state = 0;
    long parent = 0;
    fields >> state >> parent;
    return static_cast<pid_t>(parent);
}

// The process has ended and left no zombie of ours: it is gone, or it waits
// for a reaper that is not this process (the system's, which may take its
// time).
bool EndedAndNotOurs(uint32_t pid) {
    char state = ProcessState(pid);
    return state == 0 || (state == 'Z' && ParentOf(pid) != getpid());
}

void CopyProgram(const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all);
}

// ---------------------------------------------------------------------------
// The command line

TEST(ProcessCommandLine, BuildsOneArgumentPerLine) {
    struct Case {
        const char* name;
        const char* arguments;
        const char* expected;
    };
    const Case kCases[] = {
        {"two lines, the second with a blank", "a\nb c", "\"/bin/exe\" a \"b c\""},
        {"empty text", "", "\"/bin/exe\""},
        {"null text", nullptr, "\"/bin/exe\""},
        {"a run of line breaks separates like one", "a\n\n\nb", "\"/bin/exe\" a b"},
        {"a tab is quoted", "a\tb", "\"/bin/exe\" \"a\tb\""},
        {"leading line break gives one empty argument", "\nz", "\"/bin/exe\"  z"},
        {"trailing line breaks add nothing", "a\n\n", "\"/bin/exe\" a"},
        {"backslashes are kept", "C:\\x y\\", "\"/bin/exe\" \"C:\\x y\\\""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        char buffer[256];
        size_t length = Vestrane::Process::BuildCommandLine("/bin/exe", c.arguments, buffer, sizeof buffer);
        EXPECT_STREQ(c.expected, buffer);
        EXPECT_EQ(strlen(c.expected), length);
    }
}

TEST(ProcessCommandLine, ShortBufferIsCutAndTerminated) {
    char buffer[6];
    memset(buffer, 'x', sizeof buffer);
    size_t length = Vestrane::Process::BuildCommandLine("/bin/exe", "a b", buffer, sizeof buffer);
    EXPECT_EQ(strlen("\"/bin/exe\" \"a b\""), length);
    EXPECT_STREQ("\"/bin", buffer);
}

TEST(ProcessCommandLineDeathTest, DoubleQuoteInArgumentsIsAnAssertion) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(Vestrane::Process::Launch(kRecordProgram.c_str(), "a\nsay \"hi\""),
                 "Assertion failed: String::Find\\( arguments, '\"' \\) == NULL");
}

// ---------------------------------------------------------------------------
// Starting real processes

class ProcessLaunch : public testing::Test {
protected:
    TempDir dir_;
};

TEST_F(ProcessLaunch, ChildGetsTheLinesAsArgumentsAndNoOtherDescriptor) {
    // Descriptors the child must not see: one without close-on-exec and one
    // opened through the file layer.
    int plain = open((dir_ / "plain.txt").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(plain, 3);
    Vestrane::File::StreamRecord* layered = nullptr;
    ASSERT_TRUE(Vestrane::File::Open((dir_ / "layered.txt").c_str(),
                                     Vestrane::File::Mode::write | Vestrane::File::Mode::create, &layered));

    struct Case {
        const char* name;
        const char* arguments;
        std::vector<std::string> expected;  // after argv[0]
    };
    const Case kCases[] = {
        {"two lines, the second with a blank", "a\nb c", {"a", "b c"}},
        {"empty text", "", {}},
        {"a run of line breaks", "a\n\n\nb", {"a", "b"}},
        {"tab kept inside its argument", "x\ty\nlast", {"x\ty", "last"}},
        {"leading line break adds no argument", "\nz", {"z"}},
        {"shell characters are plain text", "$(touch x)\n;|&\n*", {"$(touch x)", ";|&", "*"}},
    };
    int n = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string record = dir_ / ("record" + std::to_string(n++));
        ScopedEnv env("VESTRANE_TEST_RECORD", record.c_str());
        uint32_t pid = 0;
        ASSERT_TRUE(Vestrane::Process::Launch(kRecordProgram.c_str(), c.arguments, nullptr, nullptr, &pid));
        ASSERT_TRUE(WaitFor([&] { return fs::exists(record); }));
        Record r = ParseRecord(ReadFile(record));
        EXPECT_EQ(pid, r.pid);
        ASSERT_FALSE(r.args.empty());
        EXPECT_EQ(kRecordProgram, r.args[0]);
        EXPECT_EQ(c.expected, std::vector<std::string>(r.args.begin() + 1, r.args.end()));
        EXPECT_EQ((std::vector<int>{0, 1, 2}), r.fds);
    }
    EXPECT_FALSE(fs::exists(dir_ / "x"));
    close(plain);
    Vestrane::File::Close(layered);
}

TEST_F(ProcessLaunch, ReturnsAtOnceAndLeavesNoZombie) {
    uint32_t pid = 0;
    ASSERT_TRUE(Vestrane::Process::Launch(kSleepProgram.c_str(), "60000", nullptr, nullptr, &pid));
    ASSERT_NE(0u, pid);
    // Started and still running when Launch returned.
    char state = ProcessState(pid);
    EXPECT_TRUE(state != 0 && state != 'Z') << state;
    // Not our child: nothing is left for this process to reap, whatever
    // happens to its threads.
    EXPECT_NE(getpid(), ParentOf(pid));
    ASSERT_EQ(0, kill(static_cast<pid_t>(pid), SIGTERM));
    EXPECT_TRUE(WaitFor([&] { return EndedAndNotOurs(pid); })) << ProcessState(pid);
}

TEST_F(ProcessLaunch, MissingProgramFails) {
    uint32_t pid = 77;
    EXPECT_FALSE(Vestrane::Process::Launch((dir_ / "none.exe").c_str(), "a", nullptr, nullptr, &pid));
    EXPECT_EQ(77u, pid);
    EXPECT_FALSE(Vestrane::Process::Launch(nullptr, "a"));
    EXPECT_FALSE(Vestrane::Process::Launch("", "a"));
    // An executable text without "#!" is not handed to a shell.
    std::string script = dir_ / "script.exe";
    std::ofstream(script) << "touch " << (dir_ / "ran") << "\n";
    fs::permissions(script, fs::perms::owner_all);
    EXPECT_FALSE(Vestrane::Process::Launch(script.c_str(), "", nullptr, nullptr, &pid));
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(dir_ / "ran"));
}

TEST_F(ProcessLaunch, BackslashedPathIsStarted) {
    std::string record = dir_ / "record";
    ScopedEnv env("VESTRANE_TEST_RECORD", record.c_str());
    std::string backslashed = kRecordProgram;
    for (char& c : backslashed)
        if (c == '/')
            c = '\\';
    ASSERT_TRUE(Vestrane::Process::Launch(backslashed.c_str(), "one"));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(record); }));
    EXPECT_EQ((std::vector<std::string>{backslashed, "one"}), ParseRecord(ReadFile(record)).args);
}

TEST_F(ProcessLaunch, CommandLineIsSplitAtBlanksOutsideQuotes) {
    std::string record = dir_ / "record";
    ScopedEnv env("VESTRANE_TEST_RECORD", record.c_str());
    std::string commandLine = "\"" + kRecordProgram + "\"  plain\t\"with blank\" \"\" mid\"dle part\"x";
    ASSERT_TRUE(Vestrane::Process::LaunchCommandLine(nullptr, kRecordProgram.c_str(), commandLine.c_str(),
                                                     nullptr));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(record); }));
    EXPECT_EQ((std::vector<std::string>{kRecordProgram, "plain", "with blank", "", "middle partx"}),
              ParseRecord(ReadFile(record)).args);
}

// ---------------------------------------------------------------------------
// The exit watch

struct ExitCounter {
    std::atomic<int> calls{0};
    std::atomic<bool> otherThread{false};
    std::thread::id launcher;
};

void CountExit(void* parameter) {
    auto* counter = static_cast<ExitCounter*>(parameter);
    counter->otherThread = std::this_thread::get_id() != counter->launcher;
    ++counter->calls;
}

TEST(ProcessExitWatch, EachWatchedProcessIsReportedOnceWithItsParameter) {
    const char* kDurations[] = {"300", "50", "900"};
    ExitCounter counters[3];
    uint32_t pids[3] = {};
    for (int i = 0; i < 3; ++i) {
        counters[i].launcher = std::this_thread::get_id();
        ASSERT_TRUE(Vestrane::Process::Launch(kSleepProgram.c_str(), kDurations[i], CountExit, &counters[i],
                                              &pids[i]));
    }
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(kDurations[i]);
        EXPECT_TRUE(WaitFor([&] { return counters[i].calls.load() > 0; }));
        EXPECT_EQ(0, ProcessState(pids[i]));  // reaped before the report
        EXPECT_TRUE(counters[i].otherThread);
    }
    // A few more passes of the watch change nothing.
    std::this_thread::sleep_for(800ms);
    for (const ExitCounter& counter : counters)
        EXPECT_EQ(1, counter.calls.load());
}

TEST(ProcessExitWatch, WatchStartsAgainAfterTheSetEmptied) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ExitCounter counter;
        counter.launcher = std::this_thread::get_id();
        ASSERT_TRUE(Vestrane::Process::Launch(kSleepProgram.c_str(), "0", CountExit, &counter));
        EXPECT_TRUE(WaitFor([&] { return counter.calls.load() == 1; }));
        // Long enough for the watch thread to see the empty set and end.
        std::this_thread::sleep_for(600ms);
        EXPECT_EQ(1, counter.calls.load());
    }
}

// ---------------------------------------------------------------------------
// IsRunning

TEST(ProcessIsRunning, OnlyProgramExtensionsAreLookedAt) {
    TempDir dir;
    struct Case {
        const char* extension;
        bool expected;
    };
    const Case kCases[] = {
        {".exe", true}, {".EXE", true}, {".com", true}, {".bat", false}, {"", false}, {".exe.txt", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.extension);
        // A running program of exactly this name.
        std::string path = dir / ("Prog" + std::to_string(getpid()) + c.extension);
        CopyProgram(kSleepProgram, path);
        uint32_t pid = 0;
        ASSERT_TRUE(Vestrane::Process::Launch(path.c_str(), "60000", nullptr, nullptr, &pid));
        EXPECT_EQ(c.expected, Vestrane::Process::IsRunning(path.c_str(), true));
        EXPECT_EQ(c.expected, Vestrane::Process::IsRunning(path.c_str(), false));
        kill(static_cast<pid_t>(pid), SIGTERM);
        EXPECT_TRUE(WaitFor([&] { return EndedAndNotOurs(pid); }));
    }
    EXPECT_FALSE(Vestrane::Process::IsRunning(nullptr, true));
}

TEST(ProcessIsRunning, ByNameOrByFullPath) {
    TempDir dir;
    // A name of our own, so that other test runs on the machine do not count.
    std::string name = "Agent" + std::to_string(getpid()) + ".exe";
    std::string inA = dir / ("A/" + name);
    std::string inB = dir / ("B/" + name);
    CopyProgram(kSleepProgram, inA);
    CopyProgram(kSleepProgram, inB);  // exists, not started

    uint32_t pid = 0;
    ASSERT_TRUE(Vestrane::Process::Launch(inA.c_str(), "60000", nullptr, nullptr, &pid));
    std::string upper = dir / ("A/" + name.substr(0, name.size() - 4) + ".EXE");
    std::string backslashed = inA;
    for (char& c : backslashed)
        if (c == '/')
            c = '\\';
    // Other spellings of the same file.
    std::error_code error;
    fs::create_directory_symlink(dir / "A", dir / "LinkToA", error);
    ASSERT_FALSE(error) << error.message();
    std::string throughLink = dir / ("LinkToA/" + name);
    std::string withDots = dir / ("B/../A/" + name);
    std::string relative = fs::relative(inA, fs::current_path()).string();
    ASSERT_NE('/', relative[0]);

    struct Case {
        const char* name;
        std::string path;
        bool byNameOnly;
        bool expected;
    };
    const Case kCases[] = {
        {"its own path", inA, false, true},
        {"its own path with backslashes", backslashed, false, true},
        {"its own path in other letter case", upper, false, true},
        {"through a linked folder", throughLink, false, true},
        {"with a \"..\" in it", withDots, false, true},
        {"relative to the working folder", relative, false, true},
        {"same name in another folder", inB, false, false},
        {"same name in another folder, by name", inB, true, true},
        {"a bare file name, by name", name, true, true},
        {"another name", dir / "A/Other.exe", true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, Vestrane::Process::IsRunning(c.path.c_str(), c.byNameOnly));
    }

    ASSERT_EQ(0, kill(static_cast<pid_t>(pid), SIGTERM));
    EXPECT_TRUE(WaitFor([&] { return !Vestrane::Process::IsRunning(inA.c_str(), true); }));
    EXPECT_FALSE(Vestrane::Process::IsRunning(inA.c_str(), false));
}

TEST(ProcessIsRunning, ZombieDoesNotCount) {
    TempDir dir;
    std::string path = dir / ("Gone" + std::to_string(getpid()) + ".exe");
    CopyProgram(kSleepProgram, path);
    // Started here, not through the library, and deliberately not reaped yet.
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("0"), nullptr};
    ASSERT_EQ(0, posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ));
    ASSERT_TRUE(WaitFor([&] { return ProcessState(pid) == 'Z'; }));
    EXPECT_FALSE(Vestrane::Process::IsRunning(path.c_str(), true));
    EXPECT_FALSE(Vestrane::Process::IsRunning(path.c_str(), false));
    int status = 0;
    EXPECT_EQ(pid, waitpid(pid, &status, 0));
}

// ---------------------------------------------------------------------------
// Opening URLs and documents

TEST(ProcessFileURL, PercentDecoding) {
    struct Case {
        const char* url;
        const char* expected;
    };
    const Case kCases[] = {
        {"file:///tmp/a%20b.txt", "file:///tmp/a b.txt"},
        {"file:///A%41%6a%6A", "file:///AAjj"},
        {"file:///x%4", "file:///x"},
        {"file:///x%", "file:///x"},
        {"file:///a%zzb", "file:///a"},
        {"file:///a%2Xb", "file:///a b"},  // 'X' counts as 0: byte 0x20
        {"http://a/b%20c", "http://a/b%20c"},
        {"FILE:///a%20b", "FILE:///a%20b"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url);
        std::string text = c.url;
        Vestrane::Process::DecodeFileURL(&text[0]);
        text.resize(strlen(text.c_str()));
        EXPECT_EQ(c.expected, text);
    }
}

// A search path that holds fake openers: copies of process_record, which
// write down how they were started.
class ProcessOpen : public testing::Test {
protected:
    void UseOpeners(std::initializer_list<const char*> names) {
        std::string bin = dir_ / ("bin" + std::to_string(bins_++));
        fs::create_directories(bin);
        for (const char* name : names)
            CopyProgram(kRecordProgram, bin + "/" + name);
        path_.reset();
        path_.reset(new ScopedEnv("PATH", bin.c_str()));
    }

    // Opens, then waits for the opener's record; returns its argv.
    std::vector<std::string> Opened(bool (*open)(const char*), const char* target, bool* result) {
        std::string record = dir_ / ("record" + std::to_string(records_++));
        ScopedEnv env("VESTRANE_TEST_RECORD", record.c_str());
        *result = open(target);
        if (!*result)
            return {};
        if (!WaitFor([&] { return fs::exists(record); }))
            return {"(no record)"};
        return ParseRecord(ReadFile(record)).args;
    }

    TempDir dir_;
    int bins_ = 0;
    int records_ = 0;
    std::unique_ptr<ScopedEnv> path_;
};

TEST_F(ProcessOpen, OpensThroughXdgOpenWithOneArgument) {
    UseOpeners({"xdg-open", "x-www-browser"});
    struct Case {
        const char* name;
        bool (*open)(const char*);
        const char* target;
        bool expected;
        const char* argument;  // what the opener gets
    };
    const Case kCases[] = {
        {"web page", Vestrane::Process::OpenURL, "http://example.com/a?b=1&c=2", true,
         "http://example.com/a?b=1&c=2"},
        {"secure page, any letter case", Vestrane::Process::OpenURL, "HTTPS://example.com/ x", true,
         "HTTPS://example.com/ x"},
        {"file URL from outside", Vestrane::Process::OpenURL, "file:///etc/passwd", false, nullptr},
        {"bare path from outside", Vestrane::Process::OpenURL, "/etc/passwd", false, nullptr},
        {"script URL", Vestrane::Process::OpenURL, "javascript:alert(1)", false, nullptr},
        {"option-like text", Vestrane::Process::OpenURL, "-x", false, nullptr},
        {"null", Vestrane::Process::OpenURL, nullptr, false, nullptr},
        {"file URL document, decoded", Vestrane::Process::OpenDocument, "file:///tmp/a%20b.txt", true,
         "file:///tmp/a b.txt"},
        {"document path", Vestrane::Process::OpenDocument, "/tmp/read me.txt", true, "/tmp/read me.txt"},
        {"option-like document", Vestrane::Process::OpenDocument, "-x", false, nullptr},
        {"empty document", Vestrane::Process::OpenDocument, "", false, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        bool result = false;
        std::vector<std::string> args = Opened(c.open, c.target, &result);
        EXPECT_EQ(c.expected, result);
        if (c.argument) {
            EXPECT_EQ((std::vector<std::string>{"xdg-open", c.argument}), args);
        }
    }
}

TEST_F(ProcessOpen, WebPagesFallBackToTheBrowserButFilesDoNot) {
    UseOpeners({"x-www-browser"});
    bool result = false;
    EXPECT_EQ((std::vector<std::string>{"x-www-browser", "https://example.com/"}),
              Opened(Vestrane::Process::OpenURL, "https://example.com/", &result));
    EXPECT_TRUE(result);
    Opened(Vestrane::Process::OpenDocument, "file:///tmp/a.txt", &result);
    EXPECT_FALSE(result);

    UseOpeners({});
    Opened(Vestrane::Process::OpenURL, "https://example.com/", &result);
    EXPECT_FALSE(result);
}

// ---------------------------------------------------------------------------
// The user's folders

TEST(ProcessFolders, CommonAppDataAndDocuments) {
    TempDir dir;
    std::string home = dir / "home";
    std::string config = dir / "config";
    fs::create_directories(config);
    std::ofstream(config + "/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                              << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                              << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
    std::string emptyConfig = dir / "none";

    using Getter = bool (*)(char*, size_t);
    struct Case {
        const char* name;
        Getter get;
        const char* own;        // $VESTRANE_COMMON_APPDATA or $VESTRANE_DOCUMENTS
        const char* xdg;        // $XDG_DATA_HOME or $XDG_CONFIG_HOME
        std::string expected;   // "" : false
    };
    const Case kCases[] = {
        {"app data: own setting wins", Vestrane::File::GetCommonAppDataDirectory, "/srv/data/", "/x/data",
         "/srv/data"},
        {"app data: XDG data home", Vestrane::File::GetCommonAppDataDirectory, nullptr, "/x/data", "/x/data"},
        {"app data: relative XDG data home is ignored", Vestrane::File::GetCommonAppDataDirectory, nullptr,
         "rel/data", home + "/.local/share"},
        {"app data: home default", Vestrane::File::GetCommonAppDataDirectory, nullptr, nullptr,
         home + "/.local/share"},
        {"documents: own setting wins", Vestrane::File::GetDocumentsDirectory, "/srv/docs", config.c_str(),
         "/srv/docs"},
        {"documents: XDG user folder", Vestrane::File::GetDocumentsDirectory, nullptr, config.c_str(),
         home + "/Papers"},
        {"documents: home default", Vestrane::File::GetDocumentsDirectory, nullptr, emptyConfig.c_str(),
         home + "/Documents"},
    };
    ScopedEnv homeEnv("HOME", home.c_str());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        bool documents = c.get == Vestrane::File::GetDocumentsDirectory;
        ScopedEnv own(documents ? "VESTRANE_DOCUMENTS" : "VESTRANE_COMMON_APPDATA", c.own);
        ScopedEnv xdg(documents ? "XDG_CONFIG_HOME" : "XDG_DATA_HOME", c.xdg);
        char buffer[260];
        ASSERT_TRUE(c.get(buffer, sizeof buffer));
        EXPECT_EQ(c.expected, buffer);
    }
}

TEST(ProcessFolders, SmallOrMissingBufferFails) {
    ScopedEnv own("VESTRANE_COMMON_APPDATA", "/srv/data");
    char buffer[260];
    EXPECT_FALSE(Vestrane::File::GetCommonAppDataDirectory(buffer, 259));
    EXPECT_FALSE(Vestrane::File::GetCommonAppDataDirectory(nullptr, 260));
    EXPECT_FALSE(Vestrane::File::GetDocumentsDirectory(buffer, 259));
    std::string longPath = "/" + std::string(300, 'd');
    ScopedEnv longOwn("VESTRANE_COMMON_APPDATA", longPath.c_str());
    EXPECT_FALSE(Vestrane::File::GetCommonAppDataDirectory(buffer, sizeof buffer));
}

} // namespace
