// The crash report's texts, built without any crash.
#include "system/debug/CrashDiagnostics.h"
#include "system/debug/CrashHandler.h"
#include "system/debug/CrashWriter.h"
#include "system/debug/SafeFormat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace Vestrane::Debug;

TEST(CrashText, ProjectIdsFoldTheirParts) {
    struct Case {
        int project, variant, expected;
    };
    const Case kCases[] = {
        {14, 3, 19140301},
        {114, 13, 19140301},  // the same: only project mod 100 and variant mod 10 count
        {0, 0, 19000001},
        {99, 9, 19990901},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.project) + "/" + std::to_string(c.variant));
        EXPECT_EQ(MakeProjectId(c.project, c.variant), c.expected);
    }
}

TEST(CrashText, ProgramNameIsCutOnAWholeCharacter) {
    struct Case {
        const char* what;
        std::string name;
        std::string expected;
    };
    const std::string seventy(70, 'x');
    // 62 ASCII bytes and a two-byte character: the 63rd byte would split it.
    const std::string split = std::string(62, 'a') + "\xC3\xA4" + "b";
    const Case kCases[] = {
        {"short", "Vestrane Launcher", "Vestrane Launcher"},
        {"seventy characters", seventy, seventy.substr(0, 63)},
        {"cut inside a character", split, std::string(62, 'a')},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        CrashConfig config;
        std::memset(&config, 0x55, sizeof config);
        InitCrashConfig(&config, c.name.c_str(), 19140301, 888);
        EXPECT_EQ(std::string(config.programName), c.expected);
        EXPECT_EQ(config.projectId, 19140301);
        EXPECT_EQ(config.build, 888);
        EXPECT_STREQ(config.reporterPath, "");
        EXPECT_STREQ(config.label, "");
        const size_t folder = std::strlen(config.programDirectory);
        ASSERT_GT(folder, 0u);
        EXPECT_EQ(config.programDirectory[folder - 1], '/');
    }
}

TEST(CrashText, FaultsAreDescribedByCodeAndAccess) {
    struct Case {
        const char* what;
        ExceptionRecord record;
        uint32_t codeSegment;
        const char* description;
        const char* detail;
    };
    const Case kCases[] = {
        {"read", {0xC0000005, 0x00401234, 2, {0, 0}}, 0x1B,
         "0xC0000005 (ACCESS_VIOLATION) at 001B:0000000000401234",
         "The instruction at \"0x0000000000401234\" referenced memory at \"0x0000000000000000\".\n"
         "The memory could not be read."},
        {"execute", {0xC0000005, 0x7FFF12345678, 2, {8, 0x7FFF12345678}}, 0x33,
         "0xC0000005 (ACCESS_VIOLATION) at 0033:00007FFF12345678",
         "The instruction at \"0x00007FFF12345678\" referenced memory at \"0x00007FFF12345678\".\n"
         "The memory could not be executed."},
        {"write", {0xC0000005, 0x10, 2, {1, 0xDEADBEEF}}, 0x33, "0xC0000005 (ACCESS_VIOLATION) at 0033:0000000000000010",
         "The instruction at \"0x0000000000000010\" referenced memory at \"0x00000000DEADBEEF\".\n"
         "The memory could not be written."},
        {"violation without parameters has no detail", {0xC0000005, 0x10, 0, {0, 0}}, 0x33,
         "0xC0000005 (ACCESS_VIOLATION) at 0033:0000000000000010", ""},
        {"uncaught exception", {0xE06D7363, 0x20, 0, {0, 0}}, 0x33,
         "0xE06D7363 (unknown exception) at 0033:0000000000000020", ""},
        {"stack overflow", {0xC00000FD, 0x30, 0, {0, 0}}, 0x33, "0xC00000FD (STACK_OVERFLOW) at 0033:0000000000000030",
         ""},
        {"unknown code", {0x12345678, 0x40, 0, {0, 0}}, 0x33, "0x12345678 (unknown exception) at 0033:0000000000000040",
         ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        char description[120];
        char detail[512];
        DescribeFault(description, sizeof description, c.record.code, c.codeSegment, c.record.address);
        DescribeDetail(detail, sizeof detail, c.record);
        EXPECT_STREQ(description, c.description);
        EXPECT_STREQ(detail, c.detail);
    }
}

TEST(CrashText, EveryKnownCodeHasItsName) {
    struct Case {
        uint32_t code;
        const char* name;
    };
    const Case kCases[] = {
        {0x80000001, "GUARD_PAGE"},           {0x80000002, "DATATYPE_MISALIGNMENT"},
        {0x80000003, "BREAKPOINT"},           {0x80000004, "SINGLE_STEP"},
        {0xC0000006, "IN_PAGE_ERROR"},        {0xC0000008, "INVALID_HANDLE"},
        {0xC000001D, "ILLEGAL_INSTRUCTION"},  {0xC0000025, "NONCONTINUABLE_EXCEPTION"},
        {0xC0000026, "INVALID_DISPOSITION"},  {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"},
        {0xC000008D, "FLT_DENORMAL_OPERAND"}, {0xC000008E, "FLT_DIVIDE_BY_ZERO"},
        {0xC000008F, "FLT_INEXACT_RESULT"},   {0xC0000090, "FLT_INVALID_OPERATION"},
        {0xC0000091, "FLT_OVERFLOW"},         {0xC0000092, "FLT_STACK_CHECK"},
        {0xC0000093, "FLT_UNDERFLOW"},        {0xC0000094, "INT_DIVIDE_BY_ZERO"},
        {0xC0000095, "INT_OVERFLOW"},         {0xC0000096, "PRIV_INSTRUCTION"},
        {0xC00000FD, "STACK_OVERFLOW"},       {0xC0000005, "ACCESS_VIOLATION"},
    };
    for (const Case& c : kCases) {
        char name[40];
        ExceptionName(c.code, name, sizeof name);
        EXPECT_STREQ(name, c.name) << std::hex << c.code;
    }
}

TEST(CrashText, TitleSummaryAndMessage) {
    char title[128];
    FormatTitle(title, sizeof title, k_FatalException);
    EXPECT_STREQ(title, "ERROR #1 (0x13370001) Fatal Exception");
    char other[128];
    FormatTitle(other, sizeof other, 0x20000002);
    EXPECT_STREQ(other, "ERROR #2 (0x20000002) Unknown Error");

    struct Case {
        const char* what;
        int line;
        const char* expected;
    };
    const Case kCases[] = {
        {"exception: no line", -1, "0xC0000005 (ACCESS_VIOLATION) at 001B:0000000000401234 : error 1: ERROR #1 "
                                   "(0x13370001) Fatal Exception"},
        {"with a line", 42, "0xC0000005 (ACCESS_VIOLATION) at 001B:0000000000401234(42) : error 1: ERROR #1 "
                            "(0x13370001) Fatal Exception"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        char summary[128];
        FormatSummary(summary, sizeof summary, "0xC0000005 (ACCESS_VIOLATION) at 001B:0000000000401234", c.line,
                      k_FatalException, title);
        EXPECT_STREQ(summary, c.expected);
    }
    char message[2048];
    FormatReportMessage(message, sizeof message, title, "/opt/x/Launcher", "DESC", "DETAIL");
    EXPECT_STREQ(message,
                 "This application has encountered a critical error:\n\nERROR #1 (0x13370001) Fatal Exception\n"
                 "Program:\t/opt/x/Launcher\nException:\tDESC\n\nDETAIL\n\n");
}

TEST(CrashText, TimeTextsUseTheTwelveHourClock) {
    struct Case {
        LocalTime time;
        const char* text;
        const char* line;
    };
    const Case kCases[] = {
        {{2011, 5, 6, 0, 5, 9, 7}, "2011-05-06 00.05.09", "Time:     May  6, 2011 12:05:09.007 AM"},
        {{2011, 12, 31, 13, 0, 0, 999}, "2011-12-31 13.00.00", "Time:     Dec 31, 2011  1:00:00.999 PM"},
        {{2026, 1, 15, 12, 30, 1, 0}, "2026-01-15 12.30.01", "Time:     Jan 15, 2026 12:30:01.000 PM"},
        {{2026, 7, 4, 11, 59, 59, 500}, "2026-07-04 11.59.59", "Time:     Jul  4, 2026 11:59:59.500 AM"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        char text[64];
        char line[96];
        FormatTimeText(text, sizeof text, c.time);
        FormatTimeLine(line, sizeof line, c.time);
        EXPECT_STREQ(text, c.text);
        EXPECT_STREQ(line, c.line);
        char name[300];
        ReportFileName(name, sizeof name, "/x/Errors", text, "Crash", "txt");
        EXPECT_EQ(std::string(name), std::string("/x/Errors/") + c.text + " Crash.txt");
    }
}

TEST(CrashText, ReportLinesEndInCarriageReturnLineFeed) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case kCases[] = {
        {"a\nb", "\r\na\r\nb\r\n"},
        {"a\r\nb\n", "\r\na\r\nb\r\n"},
        {"", "\r\n\r\n"},
        {"\n\n", "\r\n\r\n\r\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expected);
        char buffer[64];
        BufferLogWriter writer(buffer, sizeof buffer);
        WriteReportLines(writer, c.text);
        EXPECT_STREQ(writer.Text(), c.expected);
    }
    // Raw: a message longer than a writer line is not cut.
    const std::string longText(2000, 'm');
    static char big[4096];
    BufferLogWriter writer(big, sizeof big);
    WriteReportLines(writer, longText.c_str());
    EXPECT_EQ(std::string(writer.Text()), "\r\n" + longText + "\r\n");
}

TEST(CrashText, WriterLinesAreCutAt509Characters) {
    static char buffer[2048];
    BufferLogWriter writer(buffer, sizeof buffer);
    const std::string text(600, 'w');
    writer.Write("%s", text.c_str());
    EXPECT_EQ(std::string(writer.Text()), std::string(509, 'w') + "\r\n");
}

TEST(CrashText, HeaderBlockAndProjectHeader) {
    static char buffer[4096];
    BufferLogWriter writer(buffer, sizeof buffer);
    HeaderFacts facts = {"/opt/x/Launcher", {2011, 5, 6, 7, 8, 9, 10}, "player", "box"};
    WriteReportHeader(1, writer, "Vestrane Launcher:  (build 888)", facts);
    const std::string rule78(78, '=');
    const std::string dash78(78, '-');
    EXPECT_EQ(std::string(writer.Text()), rule78 + "\r\nVestrane Launcher:  (build 888)\r\n\r\n"
                                           "Exe:      /opt/x/Launcher\r\n"
                                           "Time:     May  6, 2011  7:08:09.010 AM\r\n"
                                           "User:     player\r\n"
                                           "Computer: box\r\n" +
                                               dash78 + "\r\n");
    // No message: no message line; flags without bit 0 write only what they name.
    BufferLogWriter bare(buffer, sizeof buffer);
    WriteReportHeader(0x04, bare, "ignored", facts);
    EXPECT_EQ(std::string(bare.Text()), rule78 + "\r\nExe:      /opt/x/Launcher\r\n" + dash78 + "\r\n");

    CrashConfig config = {};
    std::snprintf(config.programName, sizeof config.programName, "Vestrane Launcher");
    config.projectId = 19140301;
    config.build = 888;
    char project[256] = "";
    EXPECT_TRUE(WriteProjectHeader(project, sizeof project, config));
    EXPECT_STREQ(project, "Project: 19140301\nBuild: 888\nProject Name: Vestrane Launcher\n\n");
}

TEST(CrashText, SafeFormatCoversTheReportsConversions) {
    auto format = [](const char* f, auto... args) {
        char buffer[128];
        SafeFormat(buffer, sizeof buffer, f, args...);
        return std::string(buffer);
    };
    EXPECT_EQ(format("%9s = %16.16lx", "RAX", 0x1234UL), "      RAX = 0000000000001234");
    EXPECT_EQ(format("%-10s%s", "Exe:", "/x"), "Exe:      /x");
    EXPECT_EQ(format("%3s %2d, %4d %2d:%02d", "Jan", 5, 2011, 7, 3), "Jan  5, 2011  7:03");
    EXPECT_EQ(format("%08X %04X %02x", 0xABCDu, 0x1Bu, 0xFu), "0000ABCD 001B 0f");
    EXPECT_EQ(format("%d %d %u %ld", -42, 0, 4000000000u, -5000000000L), "-42 0 4000000000 -5000000000");
    EXPECT_EQ(format("%p", reinterpret_cast<void*>(0x401234)), "0000000000401234");
    EXPECT_EQ(format("%c%cM %%", 'A', 'P'), "APM %");
    // A null string is what the test is about; the compiler's format check
    // would refuse it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-overflow"
    EXPECT_EQ(format("%s", static_cast<const char*>(nullptr)), "(null)");
#pragma GCC diagnostic pop
    char small[6];
    EXPECT_EQ(SafeFormat(small, sizeof small, "%s", "truncated"), 5);
    EXPECT_STREQ(small, "trunc");
}

TEST(CrashText, TheCallbackTableHoldsSixteen) {
    // Nothing here is installed, so these callbacks never run.
    int accepted = 0;
    for (int i = 0; i < 17; ++i)
        accepted += RegisterCrashCallback([](ErrorReport*) {}, nullptr) ? 1 : 0;
    EXPECT_EQ(accepted, 16);
    EXPECT_FALSE(RegisterCrashCallback([](ErrorReport*) {}, nullptr));
}

} // namespace
