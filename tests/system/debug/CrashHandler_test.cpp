// The crash handler in a real process: the helper program installs it and
// fails on purpose; the reports, the minidump and the error reporter's record
// are read back.
#include "support/FileText.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Vestrane::Test::ReadFile;
using Vestrane::Test::TemporaryFolder;

const std::string k_Helper = std::string(VESTRANE_TEST_PROGRAMS) + "/crash_helper";
const std::string k_Reporter = std::string(VESTRANE_TEST_PROGRAMS) + "/../../tools/error-reporter/ErrorReporter.exe";

// Under the sanitizers their own fault handlers step aside for ours. The
// symbolizer allocates inside the handler (symbols are best effort there),
// which the thread sanitizer would report at every allocation. Its second
// at exit for other threads to finish would be spent twice per crash (by
// the process and by its symbol lookup's copy).
const char k_SanitizerOptions[] =
    "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:allow_user_segv_handler=1:detect_leaks=0:"
    "report_signal_unsafe=0:atexit_sleep_ms=0";

struct Child {
    pid_t pid = -1;
    int status = 0;
    bool ended = false;
};

// Starts `program` with `arguments` in `folder`, its environment plus `extra`.
Child Start(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder,
            const std::vector<std::string>& extra, int* readyPipe = nullptr) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0 && std::strncmp(*e, "TSAN_OPTIONS=", 13) != 0 &&
            std::strncmp(*e, "UBSAN_OPTIONS=", 14) != 0)
            environment.push_back(*e);
    }
    environment.push_back(std::string("ASAN_OPTIONS=") + k_SanitizerOptions);
    environment.push_back(std::string("TSAN_OPTIONS=") + k_SanitizerOptions);
    environment.push_back(std::string("UBSAN_OPTIONS=") + k_SanitizerOptions);
    for (const std::string& e : extra)
        environment.push_back(e);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    int pipeEnds[2] = {-1, -1};
    if (readyPipe != nullptr && pipe(pipeEnds) != 0)
        return Child{};
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        if (readyPipe != nullptr) {
            dup2(pipeEnds[1], 1);
            close(pipeEnds[0]);
        }
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (readyPipe != nullptr) {
        close(pipeEnds[1]);
        *readyPipe = pipeEnds[0];
    }
    return child;
}

// Waits (generously) for the child's end.
void Wait(Child& child) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t done = waitpid(child.pid, &child.status, WNOHANG);
        if (done == child.pid) {
            child.ended = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(child.pid, SIGKILL);
    waitpid(child.pid, &child.status, 0);
}

// The helper copied into `folder`: reports go next to the real executable.
std::string CopyHelper(const std::string& folder) {
    const std::string copy = folder + "/crash_helper";
    fs::copy_file(k_Helper, copy);
    fs::permissions(copy, fs::perms::owner_all);
    return copy;
}

std::vector<std::string> FilesEndingIn(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(entry.path().string());
    }
    return found;
}

// The reporter's record once it is there (it runs after the crash has ended).
std::string WaitForRecord(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(path))
            return ReadFile(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::string();
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The symbolized frame names `file` as its source when the programs carry
// line information (built with it: Debug, RelWithDebInfo); without (the
// shipped Release build) it ends with its parameters.
void ExpectSource(const std::string& frame, const std::string& file) {
    if (VESTRANE_TEST_LINE_INFO) {
        EXPECT_TRUE(Contains(frame, "(" + file + ",")) << frame;
    } else {
        EXPECT_FALSE(Contains(frame, ".cpp,")) << frame;
        EXPECT_EQ(frame.substr(frame.size() - 1), ")") << frame;
    }
}

// A frame of main: an optimizing build moves its unlikely paths (the throw,
// the call of a function that never returns) into a part of their own.
bool HasMainFrame(const std::string& text) { return Contains(text, " main+") || Contains(text, " main.cold+"); }

// The sanitizers bring allocators of their own, without the C library's
// lock or heap checks: the helper cannot fault inside those.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIP_WITHOUT_SYSTEM_ALLOCATOR() GTEST_SKIP() << "the sanitizer replaces the allocator"
#else
#define SKIP_WITHOUT_SYSTEM_ALLOCATOR() (void)0
#endif

// What one crash of the helper left behind.
struct Outcome {
    Child child;
    double seconds = 0;         // from start to the helper's end
    std::vector<std::string> reports;  // the Crash.txt files
    std::string text;           // the first of them
    size_t dumps = 0;           // the Crash.dmp files
    std::string record;         // the error reporter's record, "" when it never ran
};

// Runs the helper copied into `folder` with `arguments` (the way to fail,
// then the reporter) and `extra` environment, and collects the reports.
Outcome CrashIn(const TemporaryFolder& folder, const std::vector<std::string>& arguments,
                const std::vector<std::string>& extra = {}) {
    const std::string helper = fs::exists(folder / "crash_helper") ? folder / "crash_helper" : CopyHelper(folder.path());
    const std::string record = folder / "reporter.record";
    std::vector<std::string> environment{"VESTRANE_ERROR_REPORTER_RECORD=" + record};
    environment.insert(environment.end(), extra.begin(), extra.end());
    Outcome outcome;
    const auto start = std::chrono::steady_clock::now();
    outcome.child = Start(helper, arguments, folder.path(), environment);
    Wait(outcome.child);
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.reports = FilesEndingIn(folder / "Errors", " Crash.txt");
    if (!outcome.reports.empty())
        outcome.text = ReadFile(outcome.reports[0]);
    outcome.dumps = FilesEndingIn(folder / "Errors", " Crash.dmp").size();
    if (arguments.size() > 1 && !outcome.reports.empty())
        outcome.record = WaitForRecord(record);
    return outcome;
}

// The processes still running `program` (a moment is given for them to go).
int RunningCopies(const std::string& program) {
    int running = 0;
    for (int attempt = 0; attempt < 50; ++attempt) {
        running = 0;
        std::error_code ignored;
        for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ignored)) {
            std::error_code unreadable;
            if (fs::read_symlink(entry.path() / "exe", unreadable) == fs::path(program))
                ++running;
        }
        if (running == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return running;
}

// A crash that ended the helper with code 1 and left every section of the
// text report, the minidump and the reporter's record.
void ExpectWholeReport(const Outcome& outcome, const char* exception) {
    ASSERT_TRUE(outcome.child.ended);
    ASSERT_TRUE(WIFEXITED(outcome.child.status)) << "status " << outcome.child.status;
    EXPECT_EQ(WEXITSTATUS(outcome.child.status), 1);
    ASSERT_EQ(outcome.reports.size(), 1u);
    const std::string& text = outcome.text;
    EXPECT_TRUE(Contains(text, exception)) << text.substr(0, 1500);
    for (const char* section : {"    x86 Registers\r\n", "    Stack Trace (Using DBGHELP.DLL)\r\n",
                                "[Current Thread] ---\r\n", "    Loaded Modules\r\n", "\"crash_helper\" \"crash_helper\"",
                                "    Memory Dump\r\n", "Stack: 1024 bytes starting at (ESP = "})
        EXPECT_TRUE(Contains(text, section)) << section;
    // The body's closing rule: nothing was cut.
    EXPECT_EQ(text.size() >= 80 ? text.substr(text.size() - 80) : text, std::string(78, '-') + "\r\n");
    EXPECT_EQ(outcome.dumps, 1u);
    EXPECT_EQ(outcome.record, "arguments 1\n" + outcome.reports[0] + "\nreport found\n");
}

// A loopback listener that never answers: it only keeps what was sent to it.
class SilentServer {
public:
    SilentServer() {
        m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_socket < 0 || bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_socket, 16) != 0 || getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        m_port = ntohs(address.sin_port);
    }
    ~SilentServer() { close(m_socket); }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // What the connections made so far sent (the kernel accepted them for us).
    std::string Received() {
        std::string received;
        for (;;) {
            const int connection = accept4(m_socket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (connection < 0)
                return received;
            received += "[connection]";
            char buffer[4096];
            ssize_t got;
            while ((got = read(connection, buffer, sizeof buffer)) > 0)
                received.append(buffer, static_cast<size_t>(got));
            close(connection);
        }
    }

private:
    int m_socket = -1;
    int m_port = 0;
};

TEST(CrashHandler, EachWayOfFailingGivesItsReport) {
    struct Case {
        const char* what;
        const char* way;
        bool reporter;
        bool blockErrors;
        const char* exception;  // the "Exception:" text
        const char* detail;     // "" when none is expected
        bool dump;
        bool handlerDied;
    };
    const Case kCases[] = {
        {"null read", "null-read", true, false, "Exception:\t0xC0000005 (ACCESS_VIOLATION) at 0033:",
         "The memory could not be read.", true, false},
        {"divide by zero", "divide-by-zero", true, false, "Exception:\t0xC0000094 (INT_DIVIDE_BY_ZERO) at ", "", true,
         false},
        {"uncaught exception", "uncaught-exception", true, false, "Exception:\t0xE06D7363 (unknown exception) at ",
         "", true, false},
        {"stack overflow on a core thread", "thread-overflow", true, false,
         "Exception:\t0xC00000FD (STACK_OVERFLOW) at ", "", true, false},
        {"stack overflow on a std::thread", "std-thread-overflow", true, false,
         "Exception:\t0xC00000FD (STACK_OVERFLOW) at ", "", true, false},
        {"stack overflow on a std::thread started before the install", "early-thread-overflow", true, false,
         "Exception:\t0xC00000FD (STACK_OVERFLOW) at ", "", true, false},
        {"fault inside the handler", "nested-fault", true, false, "Exception:\t0xC0000005 (ACCESS_VIOLATION) at ",
         "The memory could not be read.", true, true},
        {"abort", "abort", true, false, "Exception:\t0x40000015 (unknown exception) at ", "", true, false},
        {"double free", "double-free", true, false, "Exception:\t0x40000015 (unknown exception) at ", "", true,
         false},
        {"stack protector", "stack-protector", true, false, "Exception:\t0x40000015 (unknown exception) at ", "",
         true, false},
        {"no reporter", "null-read", false, false, "Exception:\t0xC0000005 (ACCESS_VIOLATION) at ",
         "The memory could not be read.", true, false},
        {"Errors blocked by a file", "null-read", true, true, "Exception:\t0xC0000005 (ACCESS_VIOLATION) at ",
         "The memory could not be read.", true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // The sanitizers' allocators check frees their own way.
        if (std::strcmp(c.way, "double-free") == 0)
            continue;
#endif
        TemporaryFolder folder("crash");
        const std::string helper = CopyHelper(folder.path());
        if (c.blockErrors)
            std::fclose(std::fopen((folder / "Errors").c_str(), "w"));
        const std::string record = folder / "reporter.record";
        std::vector<std::string> arguments{c.way};
        if (c.reporter)
            arguments.push_back(k_Reporter);
        Child child = Start(helper, arguments, folder.path(), {"VESTRANE_ERROR_REPORTER_RECORD=" + record});
        Wait(child);
        ASSERT_TRUE(child.ended);
        // A normal exit with code 1, not a death by signal.
        ASSERT_TRUE(WIFEXITED(child.status)) << "status " << child.status;
        EXPECT_EQ(WEXITSTATUS(child.status), 1);

        const std::string reportFolder = c.blockErrors ? folder.path() : folder / "Errors";
        const std::vector<std::string> reports = FilesEndingIn(reportFolder, " Crash.txt");
        ASSERT_EQ(reports.size(), 1u);
        const std::string text = ReadFile(reports[0]);
        EXPECT_TRUE(Contains(text, std::string(78, '=') + "\r\nVestrane Launcher:  (build 888)\r\n"));
        EXPECT_TRUE(Contains(text, "Exe:      " + fs::canonical(helper).string() + "\r\n"));
        EXPECT_TRUE(Contains(text, "\r\nTime:     "));
        EXPECT_TRUE(Contains(text, "\r\nUser:     "));
        EXPECT_TRUE(Contains(text, "\r\nComputer: "));
        EXPECT_TRUE(Contains(text, "ERROR #1 (0x13370001) Fatal Exception\r\n"));
        EXPECT_TRUE(Contains(text, c.exception)) << text.substr(0, 1500);
        if (c.detail[0] != '\0') {
            EXPECT_TRUE(Contains(text, c.detail));
        }
        EXPECT_TRUE(Contains(text, "\r\nProject: 19140301\r\nBuild: 888\r\nProject Name: Vestrane Launcher\r\n"));
        EXPECT_TRUE(Contains(text, "    x86 Registers\r\n"));
        EXPECT_TRUE(Contains(text, "      RIP = "));
        EXPECT_TRUE(Contains(text, "[Current Thread] ---\r\n"));
        EXPECT_TRUE(Contains(text, "    Loaded Modules\r\n"));
        EXPECT_TRUE(Contains(text, "\"crash_helper\" \"crash_helper\""));
        EXPECT_TRUE(Contains(text, "Code: 16 bytes starting at (EIP = "));
        EXPECT_TRUE(Contains(text, "Stack: 1024 bytes starting at (ESP = "));
        EXPECT_EQ(FilesEndingIn(reportFolder, " Crash.dmp").size(), c.dump ? 1u : 0u);
        EXPECT_EQ(fs::exists(folder / "exception-failed.txt"), c.handlerDied);
        if (c.handlerDied) {
            const std::string failed = ReadFile(folder / "exception-failed.txt");
            EXPECT_EQ(failed.rfind("Exception handler died\r\nOriginal exception:\r\n0xC0000005 (ACCESS_VIOLATION)", 0),
                      0u)
                << failed;
            EXPECT_TRUE(Contains(failed, "The memory could not be read."));
        }
        if (c.reporter) {
            // One argument, the report's whole path, blanks and all.
            EXPECT_EQ(WaitForRecord(record), "arguments 1\n" + reports[0] + "\nreport found\n");
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_FALSE(fs::exists(record));
        }
    }
}

TEST(CrashHandler, TheFaultingFrameIsNamedWithItsSource) {
    TemporaryFolder folder("crash");
    const std::string helper = CopyHelper(folder.path());
    Child child = Start(helper, {"null-read"}, folder.path(), {});
    Wait(child);
    ASSERT_TRUE(WIFEXITED(child.status));
    const std::vector<std::string> reports = FilesEndingIn(folder / "Errors", " Crash.txt");
    ASSERT_EQ(reports.size(), 1u);
    const std::string text = ReadFile(reports[0]);
    const size_t trace = text.find("    Stack Trace (Using DBGHELP.DLL)");
    ASSERT_NE(trace, std::string::npos);
    const size_t current = text.find("[Current Thread] ---\r\n", trace);
    ASSERT_NE(current, std::string::npos);
    // The first frame is the faulting function, then its caller.
    const size_t first = current + std::strlen("[Current Thread] ---\r\n");
    const std::string frame = text.substr(first, text.find("\r\n", first) - first);
    // Names as the source spells them, not as the linker does.
    EXPECT_TRUE(Contains(frame, " crash_helper (anonymous namespace)::ReadNull()+")) << frame;
    ExpectSource(frame, "crash_helper.cpp");
    EXPECT_TRUE(HasMainFrame(text.substr(first, 2000))) << text.substr(first, 2000);
    // The program's start has no line information: no line of the code
    // before it is given as its source.
    const size_t start = text.find(" crash_helper _start+", first);
    ASSERT_NE(start, std::string::npos);
    const std::string startFrame = text.substr(start, text.find("\r\n", start) - start);
    EXPECT_EQ(startFrame.substr(startFrame.size() - 20), ",0x0000000000000000)") << startFrame;
}

TEST(CrashHandler, AnUnloadableSymbolizerLeavesTheRestOfTheReport) {
    TemporaryFolder folder("crash");
    const std::string helper = CopyHelper(folder.path());
    Child child = Start(helper, {"no-symbolizer"}, folder.path(), {});
    Wait(child);
    ASSERT_TRUE(WIFEXITED(child.status));
    EXPECT_EQ(WEXITSTATUS(child.status), 1);
    const std::vector<std::string> reports = FilesEndingIn(folder / "Errors", " Crash.txt");
    ASSERT_EQ(reports.size(), 1u);
    const std::string text = ReadFile(reports[0]);
    EXPECT_TRUE(Contains(text, "    Stack Trace (Using DBGHELP.DLL)\r\n"));
    EXPECT_TRUE(Contains(text, "****  Couldn't load DBGHELP.DLL, error: 126\r\n"));
    EXPECT_TRUE(Contains(text, "    x86 Registers\r\n"));
    EXPECT_TRUE(Contains(text, "    Loaded Modules\r\n"));
    EXPECT_TRUE(Contains(text, "    Memory Dump\r\n"));
    EXPECT_TRUE(FilesEndingIn(folder / "Errors", " Crash.dmp").empty());
}

TEST(CrashHandler, AnAssertionGivesNoCrashReport) {
    TemporaryFolder folder("crash");
    const std::string helper = CopyHelper(folder.path());
    const std::string record = folder / "reporter.record";
    Child child = Start(helper, {"assertion", k_Reporter}, folder.path(),
                        {"VESTRANE_ERROR_REPORTER_RECORD=" + record});
    Wait(child);
    ASSERT_TRUE(child.ended);
    ASSERT_TRUE(WIFSIGNALED(child.status)) << "status " << child.status;
    EXPECT_EQ(WTERMSIG(child.status), SIGABRT);
    EXPECT_TRUE(Contains(ReadFile(folder / "Errors/Assert.log"), "Assertion failed: g_zero == 1"));
    EXPECT_TRUE(FilesEndingIn(folder / "Errors", " Crash.txt").empty());
    EXPECT_TRUE(FilesEndingIn(folder / "Errors", " Crash.dmp").empty());
    EXPECT_FALSE(fs::exists(record));
}

TEST(CrashHandler, ASignalFromOutsideIsReportedToo) {
    TemporaryFolder folder("crash");
    const std::string helper = CopyHelper(folder.path());
    int ready = -1;
    Child child = Start(helper, {"wait"}, folder.path(), {}, &ready);
    ASSERT_GE(ready, 0);
    char line[16] = {};
    ASSERT_GT(read(ready, line, sizeof line - 1), 0);
    close(ready);
    ASSERT_EQ(kill(child.pid, SIGSEGV), 0);
    Wait(child);
    ASSERT_TRUE(WIFEXITED(child.status)) << "status " << child.status;
    EXPECT_EQ(WEXITSTATUS(child.status), 1);
    const std::vector<std::string> reports = FilesEndingIn(folder / "Errors", " Crash.txt");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(Contains(ReadFile(reports[0]), "Exception:\t0xC0000005 (ACCESS_VIOLATION) at "));
}

uint32_t U32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(b.at(at + static_cast<size_t>(i)));
    return v;
}
uint64_t U64(const std::string& b, size_t at) { return U32(b, at) | static_cast<uint64_t>(U32(b, at + 4)) << 32; }

// A MINIDUMP_STRING, as UTF-8 for ASCII names.
std::string DumpString(const std::string& b, size_t at) {
    const uint32_t bytes = U32(b, at);
    std::string text;
    for (uint32_t i = 0; i < bytes; i += 2)
        text += static_cast<char>(b.at(at + 4 + i));
    return text;
}

TEST(CrashHandler, TheMinidumpReadsBack) {
    TemporaryFolder folder("crash");
    const std::string helper = CopyHelper(folder.path());
    Child child = Start(helper, {"null-read"}, folder.path(), {});
    Wait(child);
    ASSERT_TRUE(WIFEXITED(child.status));
    const std::vector<std::string> dumps = FilesEndingIn(folder / "Errors", " Crash.dmp");
    ASSERT_EQ(dumps.size(), 1u);
    const std::string dump = ReadFile(dumps[0]);
    ASSERT_GE(dump.size(), 32u);
    EXPECT_EQ(dump.substr(0, 4), "MDMP");
    EXPECT_EQ(U32(dump, 4) & 0xFFFF, 0xA793u);
    EXPECT_EQ(U64(dump, 24), 0x40u);
    const uint32_t streams = U32(dump, 8);
    const uint32_t directory = U32(dump, 12);
    struct Stream {
        uint32_t size = 0, rva = 0;
        bool found = false;
    };
    Stream thread, module, exception, user, system, memory;
    for (uint32_t i = 0; i < streams; ++i) {
        const size_t at = directory + 12 * i;
        Stream s{U32(dump, at + 4), U32(dump, at + 8), true};
        ASSERT_LE(static_cast<size_t>(s.rva) + s.size, dump.size());
        switch (U32(dump, at)) {
        case 3: thread = s; break;
        case 4: module = s; break;
        case 5: memory = s; break;
        case 6: exception = s; break;
        case 7: system = s; break;
        case 0x1000: user = s; break;
        default: break;
        }
    }
    ASSERT_TRUE(thread.found && module.found && exception.found && user.found && system.found && memory.found);
    EXPECT_EQ(dump.substr(user.rva, user.size), std::string("Vestrane Launcher:  (build 888)") + '\0');
    EXPECT_EQ(U32(dump, system.rva) & 0xFFFF, 9u);  // x86-64

    // The exception: an access violation reading address 0, on the dumped thread.
    const uint32_t faultingThread = U32(dump, exception.rva);
    EXPECT_EQ(U32(dump, exception.rva + 8), 0xC0000005u);
    const uint64_t address = U64(dump, exception.rva + 24);
    EXPECT_EQ(U32(dump, exception.rva + 32), 2u);
    EXPECT_EQ(U64(dump, exception.rva + 40), 0u);  // read
    EXPECT_EQ(U64(dump, exception.rva + 48), 0u);  // at address 0
    const uint32_t contextSize = U32(dump, exception.rva + 160);
    const uint32_t context = U32(dump, exception.rva + 164);
    ASSERT_EQ(contextSize, 1232u);
    ASSERT_LE(static_cast<size_t>(context) + contextSize, dump.size());
    EXPECT_EQ(U64(dump, context + 248), address);  // the context's instruction pointer
    const uint64_t stackPointer = U64(dump, context + 152);

    // One thread: the faulting one, with that context and its stack.
    ASSERT_EQ(U32(dump, thread.rva), 1u);
    const size_t t = thread.rva + 4;
    EXPECT_EQ(U32(dump, t), faultingThread);
    const uint64_t stackStart = U64(dump, t + 24);
    const uint32_t stackSize = U32(dump, t + 32);
    const uint32_t stackRva = U32(dump, t + 36);
    EXPECT_EQ(U32(dump, t + 44), context);
    EXPECT_LE(stackStart, stackPointer);
    EXPECT_GT(stackStart + stackSize, stackPointer);
    EXPECT_LE(static_cast<size_t>(stackRva) + stackSize, dump.size());
    // The memory list holds that stack and nothing else.
    ASSERT_EQ(U32(dump, memory.rva), 1u);
    EXPECT_EQ(U64(dump, memory.rva + 4), stackStart);
    EXPECT_EQ(U32(dump, memory.rva + 12), stackSize);

    // The modules: the program (holding the faulting address) and the C library.
    const uint32_t modules = U32(dump, module.rva);
    ASSERT_GT(modules, 2u);
    bool program = false;
    bool libc = false;
    for (uint32_t i = 0; i < modules; ++i) {
        const size_t m = module.rva + 4 + 108 * i;
        const std::string name = DumpString(dump, U32(dump, m + 20));
        const uint64_t base = U64(dump, m);
        const uint32_t size = U32(dump, m + 8);
        if (name == fs::canonical(helper).string()) {
            program = true;
            EXPECT_GE(address, base);
            EXPECT_LT(address, base + size);
            // Its build-id as the debug identity.
            ASSERT_GT(U32(dump, m + 76), 24u);
            EXPECT_EQ(dump.substr(U32(dump, m + 80), 4), "RSDS");
        }
        libc = libc || name.find("/libc.so") != std::string::npos;
    }
    EXPECT_TRUE(program);
    EXPECT_TRUE(libc);
}

TEST(CrashHandler, ACrashAsksNoServerForDebugInformation) {
    // Desktop systems name a debug information server by default: symbols
    // in a crash come from local files only, whatever is named.
    SilentServer server;
    TemporaryFolder folder("crash");
    // The uncaught exception's frames pass through the C++ runtime, whose
    // debug information is not installed here.
    const Outcome outcome = CrashIn(folder, {"uncaught-exception", k_Reporter},
                                    {"DEBUGINFOD_URLS=" + server.Url(), "DEBUGINFOD_CACHE_PATH=" + folder / "cache"});
    ExpectWholeReport(outcome, "Exception:\t0xE06D7363 (unknown exception) at ");
    EXPECT_TRUE(HasMainFrame(outcome.text));
    // The runtime's frames too are named as written.
    EXPECT_TRUE(Contains(outcome.text, " std::terminate()+")) << outcome.text;
    EXPECT_TRUE(Contains(outcome.text, " Vestrane::Debug::(anonymous namespace)::OnTerminate()+"));
    EXPECT_EQ(server.Received(), "");
    EXPECT_LT(outcome.seconds, 15.0);
}

TEST(CrashHandler, AFaultInsideTheAllocatorLosesNoPartOfTheReport) {
    // The symbol lookup allocates: with the allocator's lock held by the
    // crashed thread it cannot finish, and the rest of the report must not
    // wait for it.
    SKIP_WITHOUT_SYSTEM_ALLOCATOR();
    TemporaryFolder folder("crash");
    const Outcome outcome = CrashIn(folder, {"allocator-fault", k_Reporter});
    ExpectWholeReport(outcome, "Exception:\t0xC0000005 (ACCESS_VIOLATION) at ");
    EXPECT_TRUE(Contains(outcome.text, "[Current Thread] ---\r\n"));
    EXPECT_LT(outcome.seconds, 15.0);
}

TEST(CrashHandler, AReportOutOfTimeStillStartsTheReporter) {
    // With a time limit well below the second the symbol lookup is given to
    // show that the allocator serves it, the watchdog ends the report there.
    SKIP_WITHOUT_SYSTEM_ALLOCATOR();
    TemporaryFolder folder("crash");
    const Outcome outcome = CrashIn(folder, {"allocator-fault", k_Reporter}, {"VESTRANE_CRASH_TIME_LIMIT=300"});
    ASSERT_TRUE(outcome.child.ended);
    ASSERT_TRUE(WIFEXITED(outcome.child.status)) << "status " << outcome.child.status;
    EXPECT_EQ(WEXITSTATUS(outcome.child.status), 1);
    ASSERT_EQ(outcome.reports.size(), 1u);
    EXPECT_TRUE(Contains(outcome.text, "    x86 Registers\r\n"));
    EXPECT_FALSE(Contains(outcome.text, "    Memory Dump\r\n"));
    EXPECT_EQ(outcome.record, "arguments 1\n" + outcome.reports[0] + "\nreport found\n");
    // Nothing the report started outlives it (the symbol lookup's copy).
    EXPECT_EQ(RunningCopies(folder / "crash_helper"), 0);
}

TEST(CrashHandler, AFaultInALibraryOpenedLaterIsNamed) {
    TemporaryFolder folder("crash");
    const Outcome outcome = CrashIn(folder, {"plugin-fault", k_Reporter},
                                    {"VESTRANE_CRASH_PLUGIN=" + std::string(VESTRANE_TEST_PROGRAMS) + "/crash_plugin.so"});
    ExpectWholeReport(outcome, "Exception:\t0xC0000005 (ACCESS_VIOLATION) at ");
    const std::string& text = outcome.text;
    const size_t current = text.find("[Current Thread] ---\r\n", text.find("    Stack Trace (Using DBGHELP.DLL)"));
    ASSERT_NE(current, std::string::npos);
    const size_t first = current + std::strlen("[Current Thread] ---\r\n");
    const std::string frame = text.substr(first, text.find("\r\n", first) - first);
    EXPECT_TRUE(Contains(frame, " crash_plugin.so PluginReadNull+")) << frame;
    ExpectSource(frame, "crash_plugin.cpp");
    EXPECT_TRUE(Contains(text, "\"crash_plugin.so\" \"crash_plugin.so\""));
}

TEST(CrashHandler, AFaultWhileTheLoaderIsLockedKeepsItsMinidump) {
    // The fault is taken inside a walk of the loaded modules, which holds
    // the dynamic loader's lock (as does a plug-in failing while it is opened).
    TemporaryFolder folder("crash");
    const Outcome outcome = CrashIn(folder, {"loader-lock-fault", k_Reporter});
    ExpectWholeReport(outcome, "Exception:\t0xC0000005 (ACCESS_VIOLATION) at ");
    EXPECT_TRUE(Contains(outcome.text, "(anonymous namespace)::FaultOnModule(dl_phdr_info*, unsigned long, void*)+"))
        << outcome.text;
    EXPECT_TRUE(Contains(outcome.text, "\"libc.so.6\" \"libc.so.6\""));
    EXPECT_LT(outcome.seconds, 8.0);
}

TEST(CrashHandler, ACrashAfterTheShutdownLoadsNoSymbolizerInTheProcess) {
    // The handler outlives the debug module's shutdown (later teardown may
    // still crash); loading the symbolizer again inside the crashed process
    // is what it must not do. The helper's loader records who loads it.
    TemporaryFolder folder("crash");
    const std::string loads = folder / "symbolizer.record";
    const Outcome outcome = CrashIn(folder, {"after-shutdown", k_Reporter}, {"VESTRANE_SYMBOLIZER_RECORD=" + loads});
    ExpectWholeReport(outcome, "Exception:\t0xC0000005 (ACCESS_VIOLATION) at ");
    const std::string crashed = "load " + std::to_string(outcome.child.pid) + "\n";
    const std::string record = ReadFile(loads);
    // Once at the install, in the process; once more in the symbol lookup's copy.
    ASSERT_EQ(std::count(record.begin(), record.end(), '\n'), 2) << record;
    EXPECT_EQ(record.substr(0, crashed.size()), crashed) << record;
    EXPECT_NE(record.substr(crashed.size()), crashed) << record;
    EXPECT_TRUE(Contains(outcome.text, "[Current Thread] ---\r\n****  Couldn't load DBGHELP.DLL, error: 126\r\n"));
}

} // namespace
