// Four-part version numbers: parse, print, compare, element access.

#include <string>

#include <gtest/gtest.h>

#include "Quad.h"
#include "support/FileText.h"
#include "system/process/ProcessInfo.h"

namespace {

struct ParseCase {
    const char* text;   // null for a null text
    Quad expected;
    const char* printed;
};

const Quad kInvalid;

TEST(Quad, ParsesAndPrints) {
    const ParseCase cases[] = {
        {"8.17.12.9573", Quad(8, 17, 12, 9573), "8.17.12.9573"},
        {"0.0.0.0", Quad(0, 0, 0, 0), "0.0.0.0"},
        {"1.2.3", kInvalid, "-1.-1.-1.-1"},
        {"", kInvalid, "-1.-1.-1.-1"},
        {nullptr, kInvalid, "-1.-1.-1.-1"},
        {"1.-2.3.4", kInvalid, "-1.-1.-1.-1"},    // not partly filled
        {"1.2.3.4.5", Quad(1, 2, 3, 4), "1.2.3.4"},
        {"1.2.3.4 beta", Quad(1, 2, 3, 4), "1.2.3.4"},
        {" 1. 2.3.4", Quad(1, 2, 3, 4), "1.2.3.4"},
        {"\t1.\n2.+3.4", Quad(1, 2, 3, 4), "1.2.3.4"},
        {"1 .2.3.4", kInvalid, "-1.-1.-1.-1"},    // a blank before a point stops the scan
        {"1..2.3.4", kInvalid, "-1.-1.-1.-1"},
        {"a.b.c.d", kInvalid, "-1.-1.-1.-1"},
        {"2147483647.0.0.1", Quad(2147483647, 0, 0, 1), "2147483647.0.0.1"},
        {"99999999999.0.0.0", kInvalid, "-1.-1.-1.-1"},   // beyond 32 bits: invalid
        {"1.2.3.2147483648", kInvalid, "-1.-1.-1.-1"},
        {"1.2.3.99999999999999999999999", kInvalid, "-1.-1.-1.-1"},
        {"-0.0.0.0", Quad(0, 0, 0, 0), "0.0.0.0"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        Quad parsed = Quad::FromString(c.text);
        for (int i = 0; i < Quad::Size(); ++i)
            EXPECT_EQ(c.expected[i], parsed[i]) << "part " << i;
        EXPECT_EQ(std::string(c.printed), std::string(parsed.ToString().c_str()));
    }
    EXPECT_EQ(std::string("-5.6.-7.8"), Quad(-5, 6, -7, 8).ToString().c_str());
}

TEST(Quad, Compares) {
    struct CompareCase {
        Quad a;
        Quad b;
        int expected;
    };
    const CompareCase cases[] = {
        {Quad(1, 2, 3, 4), Quad(1, 2, 10, 0), -1},
        {Quad(2, 0, 0, 0), Quad(1, 9, 9, 9), 1},
        {Quad(1, 2, 3, 4), Quad(1, 2, 3, 4), 0},
        {Quad(1, 2, 3, 5), Quad(1, 2, 3, 4), 1},
        {kInvalid, Quad(0, 0, 0, 0), -1},
        {kInvalid, kInvalid, 0},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(std::string(c.a.ToString().c_str()) + " vs " + c.b.ToString().c_str());
        EXPECT_EQ(c.expected, c.a.Compare(c.b));
        EXPECT_EQ(-c.expected, c.b.Compare(c.a));
        EXPECT_EQ(c.expected == 0, c.a == c.b);
        EXPECT_EQ(c.expected != 0, c.a != c.b);
        EXPECT_EQ(c.expected != 1, c.a <= c.b);
        EXPECT_EQ(c.expected != -1, c.a >= c.b);
    }
    for (const Quad& valid : {Quad(0, 0, 0, 0), Quad(0, 0, 0, 1), Quad(9, 9, 9, 9)}) {
        EXPECT_TRUE(kInvalid <= valid);
        EXPECT_FALSE(kInvalid >= valid);
    }
    Quad copy = Quad(3, 1, 4, 1);
    copy[2] = 5;
    EXPECT_EQ(Quad(3, 1, 5, 1), copy);
}

std::string AssertLog() {
    char folder[512];
    EXPECT_TRUE(Vestrane::Process::GetExecutableDirectory(folder, sizeof folder));
    return Vestrane::Test::ReadFile(std::string(folder) + "Errors/Assert.log");
}

// Runs `index` access on a const and a mutable Quad in a child process;
// the child must die by the assertion, and the log must gain its line.
void ExpectIndexDeath(int index, const std::string& expression) {
    const std::size_t before = AssertLog().size();
    const Quad constant(1, 2, 3, 4);
    EXPECT_EXIT((void)constant[index], testing::KilledBySignal(SIGABRT),
                "Quad.cpp\\([0-9]+\\) : Assertion failed: " + expression);
    Quad mutableQuad(1, 2, 3, 4);
    EXPECT_EXIT(mutableQuad[index] = 7, testing::KilledBySignal(SIGABRT),
                "Assertion failed: " + expression);
    const std::string log = AssertLog();
    ASSERT_GT(log.size(), before);
    EXPECT_NE(std::string::npos, log.find("Assertion failed: ", before));
}

TEST(QuadDeathTest, IndexFourEndsTheProcess) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    ExpectIndexDeath(4, "index < Size\\(\\)");
}

TEST(QuadDeathTest, NegativeIndexEndsTheProcess) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    ExpectIndexDeath(-1, "index >= 0");
}

} // namespace
