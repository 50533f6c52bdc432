// The report body's sections, written from a live process.
#include "system/debug/CrashDiagnostics.h"
#include "system/debug/CrashDiagnosticsPlatform.h"
#include "system/debug/CrashWriter.h"
#include "system/thread/Thread.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Vestrane::Debug;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string Hex(uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%016lX", static_cast<unsigned long>(value));
    return text;
}

TEST(CrashDiagnostics, HexDumpShowsBytesAndStopsAtUnreadableMemory) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    char* pages = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
    // 'A'..'P' on the last line of the readable page, then the unreadable one.
    char* line = pages + page - 16;
    for (int i = 0; i < 16; ++i)
        line[i] = static_cast<char>('A' + i);
    line[3] = '\n';
    static char buffer[4096];
    BufferLogWriter writer(buffer, sizeof buffer);
    const uint64_t at = reinterpret_cast<uintptr_t>(line);
    WriteHexDump(writer, at, 48);
    const std::vector<std::string> lines = Lines(writer.Text());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], Hex(at) + ": 41 42 43 0A  45 46 47 48  49 4A 4B 4C  4D 4E 4F 50  ABC.EFGHIJKLMNOP");
    EXPECT_EQ(lines[1], Hex(at + 16) + ": <can't read from this address>");
    munmap(pages, 2 * page);
}

TEST(CrashDiagnostics, ModuleLinesCarryTheDebugIdentity) {
    struct Case {
        const char* what;
        ModuleRecord record;
        const char* expected;
    };
    ModuleRecord withId = {};
    withId.base = 0x7F0000001000;
    withId.size = 0x2345;
    std::strcpy(withId.name, "libc.so.6");
    std::strcpy(withId.pdbName, "libc.so.6");
    const uint8_t id[16] = {0x93, 0xac, 0x61, 0xec, 0x5a, 0x8e, 0xb1, 0x39,
                            0x6f, 0x9f, 0xbd, 0x35, 0x0e, 0x31, 0x69, 0xa5};
    std::memcpy(withId.guid, id, 16);
    ModuleRecord without = {};
    without.base = 0x400000;
    without.size = 0x1000;
    std::strcpy(without.name, "plain");
    ModuleRecord stamped = without;
    stamped.buildStamp = 0xBEEF;
    const Case kCases[] = {
        {"build-id", withId,
         "DBG-MODULE<00007F0000001000 00002345 \"libc.so.6\" \"libc.so.6\" 0 "
         "{ec61ac93-8e5a-39b1-6f9fbd350e3169a5} 0 0>"},
        {"no build-id", without,
         "DBG-MODULE<0000000000400000 00001000 \"plain\" \"\" 0 {00000000-0000-0000-0000000000000000} 0 0>"},
        {"build stamp", stamped,
         "DBG-MODULE<0000000000400000 00001000 \"plain\" \"\" 0 {00000000-0000-0000-0000000000000000} 0 0     beef>"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        char line[600];
        FormatModuleLine(line, sizeof line, c.record);
        EXPECT_STREQ(line, c.expected);
    }
}

TEST(CrashDiagnostics, ModulesAreSortedAndNameThisProgramAndTheCLibrary) {
    static ModuleRecord modules[k_MaxModules];
    const int count = CollectModules(modules, k_MaxModules);
    ASSERT_GT(count, 2);
    ASSERT_LE(count, k_MaxModules);
    bool program = false;
    bool libc = false;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            EXPECT_LT(modules[i - 1].base, modules[i].base);
        }
        program = program || std::strcmp(modules[i].name, "system_debug_test") == 0;
        libc = libc || std::strncmp(modules[i].name, "libc.so", 7) == 0;
    }
    EXPECT_TRUE(program);
    EXPECT_TRUE(libc);
    // An address of this program lies in one of its segments.
    const char* path;
    int section;
    uint64_t offset;
    ModuleOfAddress(modules, count, reinterpret_cast<uintptr_t>(&CollectModules), &path, &section, &offset);
    EXPECT_NE(std::string(path).find("system_debug_test"), std::string::npos);
    EXPECT_GT(section, 0);
    ModuleOfAddress(modules, count, 8, &path, &section, &offset);
    EXPECT_STREQ(path, "<unknown>");
    EXPECT_EQ(section, 0);
}

// A known chain: Outer calls Middle calls Inner, which writes the body.
__attribute__((noinline)) void Inner(ILogWriter& writer) {
    WriteReportBody(0, writer, 0, nullptr);
    asm volatile("" ::: "memory");
}
__attribute__((noinline)) void Middle(ILogWriter& writer) {
    Inner(writer);
    asm volatile("" ::: "memory");
}
__attribute__((noinline)) void Outer(ILogWriter& writer) {
    Middle(writer);
    asm volatile("" ::: "memory");
}

TEST(CrashDiagnostics, SymbolizedTraceNamesTheChainInOrderWithItsSource) {
    static char buffer[512 * 1024];
    BufferLogWriter writer(buffer, sizeof buffer);
    Outer(writer);
    const std::vector<std::string> lines = Lines(writer.Text());
    // Each named as the source spells it (with its parameters' types), with
    // its source file when the build carries line information.
    const std::string source = VESTRANE_TEST_LINE_INFO ? ") (CrashDiagnostics_test.cpp," : ")";
    int inner = -1, middle = -1, outer = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        const auto names = [&](const char* function) {
            return l.find(std::string(" (anonymous namespace)::") + function + "(Vestrane::Debug::ILogWriter&)+") !=
                       std::string::npos &&
                   l.find(source) != std::string::npos;
        };
        if (inner < 0 && names("Inner"))
            inner = static_cast<int>(i);
        if (middle < 0 && names("Middle"))
            middle = static_cast<int>(i);
        if (outer < 0 && names("Outer"))
            outer = static_cast<int>(i);
    }
    ASSERT_GE(inner, 0) << writer.Text();
    EXPECT_EQ(middle, inner + 1);
    EXPECT_EQ(outer, inner + 2);
    // The body without crash information: no registers, no code bytes; the
    // traces, stack bytes and modules.
    const std::string text = writer.Text();
    EXPECT_EQ(text.find("x86 Registers"), std::string::npos);
    EXPECT_EQ(text.find("Code: "), std::string::npos);
    EXPECT_NE(text.find("    Stack Trace (Manual)"), std::string::npos);
    EXPECT_NE(text.find("    Loaded Modules"), std::string::npos);
    EXPECT_NE(text.find("Stack: 1024 bytes starting at (ESP = "), std::string::npos);
    EXPECT_EQ(lines.front(), std::string(78, '-'));
    EXPECT_EQ(lines.back(), std::string(78, '-'));
    if (!VESTRANE_TEST_LINE_INFO)
        return;
    // The source line lies in the function the frame names.
    const std::string& frame = lines[static_cast<size_t>(inner)];
    const int line = std::stoi(frame.substr(frame.rfind(',') + 1));
    EXPECT_GT(line, 100);
    EXPECT_LT(line, 140);
}

// A function whose name, demangled, runs to hundreds of characters.
template <typename T>
__attribute__((noinline)) void WriteFromDeepTemplate(ILogWriter& writer, T*) {
    WriteReportBody(0, writer, 0, nullptr);
    asm volatile("" ::: "memory");
}

TEST(CrashDiagnostics, AFrameWithALongNameKeepsItsDisplacementAndSource) {
    using Deep = std::map<std::string, std::vector<std::map<std::string, std::vector<std::string>>>>;
    static char buffer[512 * 1024];
    BufferLogWriter writer(buffer, sizeof buffer);
    WriteFromDeepTemplate<Deep>(writer, nullptr);
    std::string frame;
    for (const std::string& line : Lines(writer.Text()))
        if (frame.empty() && line.find(" (anonymous namespace)::WriteFromDeepTemplate<std::map<") != std::string::npos)
            frame = line;
    ASSERT_FALSE(frame.empty()) << writer.Text();
    // The name is cut, the rest of the line stays.
    EXPECT_NE(frame.find("...+"), std::string::npos) << frame;
    EXPECT_LT(frame.size(), 509u) << frame;
    EXPECT_NE(frame.find(VESTRANE_TEST_LINE_INFO ? ",0x0000000000000000) (CrashDiagnostics_test.cpp,"
                                                 : ",0x0000000000000000)"),
              std::string::npos)
        << frame;
}

TEST(CrashDiagnostics, ThreadListingShowsAtMost128) {
    static uint32_t ids[k_MaxListedThreads];
    auto countThreads = [] {
        int listed = 0;
        int total = 0;
        ListThreads(ids, k_MaxListedThreads, &listed, &total);
        EXPECT_EQ(listed, total < k_MaxListedThreads ? total : k_MaxListedThreads);
        return total;
    };
    const int wanted = 300;
    std::mutex lock;
    std::condition_variable released;
    bool go = false;
    int parked = 0;
    std::vector<std::thread> threads;
    // One at a time until the process has 300: a sanitizer may add a thread
    // of its own along the way.
    for (int total = countThreads(); total < wanted; total = countThreads()) {
        threads.emplace_back([&] {
            std::unique_lock<std::mutex> hold(lock);
            ++parked;
            released.notify_all();
            released.wait(hold, [&] { return go; });
        });
        std::unique_lock<std::mutex> hold(lock);
        released.wait(hold, [&] { return parked == static_cast<int>(threads.size()); });
    }
    static char buffer[64 * 1024];
    BufferLogWriter writer(buffer, sizeof buffer);
    WriteReportBody(k_BodyManualTraces, writer, 0, nullptr);
    const std::string text = writer.Text();
    {
        std::lock_guard<std::mutex> hold(lock);
        go = true;
    }
    released.notify_all();
    for (std::thread& t : threads)
        t.join();
    EXPECT_NE(text.find("Showing 128/300 threads..."), std::string::npos) << text.substr(0, 400);
    size_t headers = 0;
    for (size_t at = text.find("--- Thread ID: "); at != std::string::npos; at = text.find("--- Thread ID: ", at + 1))
        ++headers;
    EXPECT_EQ(headers, 128u);
}

TEST(CrashDiagnostics, BodyFlagsCompleteAsTheNumbersSay) {
    struct Case {
        uint32_t flags;
        bool crash;
        uint32_t expected;
    };
    const Case kCases[] = {
        {0x40001, true, 0x7F0001},  // the crash report: everything, manual traces included
        {0, false, 0x6A0000},
        {0, true, 0x7B0000},
        {k_BodyManualTraces, true, k_BodyManualTraces},  // no bit 0: as given
    };
    for (const Case& c : kCases)
        EXPECT_EQ(CompleteBodyFlags(c.flags, c.crash), c.expected) << std::hex << c.flags;
}

TEST(CrashDiagnostics, SafeReadRefusesUnmappedMemory) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* mapping = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    char out[8];
    EXPECT_FALSE(SafeRead(reinterpret_cast<uintptr_t>(mapping), out, sizeof out));
    EXPECT_FALSE(SafeRead(0, out, sizeof out));
    const char known[8] = "abcdefg";
    EXPECT_TRUE(SafeRead(reinterpret_cast<uintptr_t>(known), out, sizeof out));
    EXPECT_STREQ(out, "abcdefg");
    munmap(mapping, page);
}

TEST(CrashDiagnostics, TheManualWalkEndsWhereTheFrameChainLeavesTheStack) {
    // Frames laid out in a heap block: readable and well-formed, but no
    // frame of this thread's stack.
    std::vector<uint64_t> block(16, 0);
    uint64_t* frames = block.data();
    frames[0] = reinterpret_cast<uintptr_t>(frames + 4);
    frames[1] = 0x1111;
    frames[4] = reinterpret_cast<uintptr_t>(frames + 8);
    frames[5] = 0x2222;
    CrashInfo crash = {};
    crash.threadId = Vestrane::Thread::CurrentThreadId();
    crash.instructionPointer = 0x1000;
    crash.framePointer = reinterpret_cast<uintptr_t>(frames);
    std::vector<char> buffer(1 << 16);
    BufferLogWriter writer(buffer.data(), buffer.size());
    Platform::WriteManualTraces(writer, 0, &crash, nullptr, 0);
    const std::string text = writer.Text();
    EXPECT_NE(text.find(Hex(0x1000) + " " + Hex(crash.framePointer)), std::string::npos) << text;
    EXPECT_EQ(text.find(Hex(0x1111)), std::string::npos) << text;
    EXPECT_EQ(text.find(Hex(0x2222)), std::string::npos) << text;
}

} // namespace
