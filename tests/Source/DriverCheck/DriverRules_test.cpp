// Rule lines: splitting, parsing, when a rule applies and fires, and the scan.

#include "DriverRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace DriverCheck;

namespace {

DeviceCheckResult Nvidia() {
    DeviceCheckResult d;
    d.kind = 1;
    d.compatibility = k_ResultGood;
    d.vendor = std::string("10DE");
    d.device = std::string("6E0");
    d.renderer = std::string("0");
    d.driverVersion = Quad(8, 17, 12, 5000);
    d.videoMemory = 256;
    d.shaderModel = Quad(3, 0, 0, 0);
    return d;
}

TEST(Split, KeepsInnerAndLeadingEmptyPiecesDropsTheTrailingOneTrimsNothing) {
    struct Case {
        const char* text;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"a|b|", {"a", "b"}},
        {"a||b", {"a", "", "b"}},
        {"|a", {"", "a"}},
        {"", {}},
        {"|", {""}},
        {"a|b\r", {"a", "b\r"}},
        {" a | b ", {" a ", " b "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> got;
        for (const Vestrane::CoreString& piece : Split(c.text, '|'))
            got.emplace_back(piece.c_str(), piece.size());
        EXPECT_EQ(got, c.pieces);
    }
}

TEST(ParseOperator, TheFirstOfStarMinusPlusUnderscoreDecides) {
    struct Case {
        const char* value;
        int op;
        const char* low;
        const char* high;
    };
    const Case cases[] = {
        {"8.17.12.5896+", k_OperatorAtLeast, "8.17.12.5896", ""},
        {"256-", k_OperatorAtMost, "256", ""},
        {"1.0_2.5", k_OperatorRange, "1.0", "2.5"},
        {"*", k_OperatorNot, "", ""},
        {"6E0", k_OperatorEqual, "6E0", ""},
        {"1+2-3", k_OperatorAtMost, "1+2", ""},   // '-' is searched before '+'
        {"1_2*", k_OperatorNot, "1_2", ""},       // '*' before everything
        {"", k_OperatorEqual, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const ParsedValue v = ParseOperator(c.value);
        EXPECT_EQ(v.op, c.op);
        EXPECT_EQ(v.low, c.low);
        EXPECT_EQ(v.high, c.high);
    }
}

TEST(DriverRule, ParsesTheWordsAndSkipsLinesOfAnotherShape) {
    DriverRule rule("WIN32:VIDEO:DRIVER:10DE:8.17.12.5896-|DRIVER_OUT_OF_DATE|http://h/u\r");
    ASSERT_TRUE(rule.valid());
    EXPECT_EQ(rule.os(), k_OsWindows);
    EXPECT_EQ(rule.video(), 1);
    EXPECT_EQ(rule.field(), k_FieldDriver);
    EXPECT_EQ(rule.vendor(), "10DE");
    EXPECT_EQ(rule.op(), k_OperatorAtMost);
    EXPECT_EQ(rule.lowValue(), "8.17.12.5896");
    EXPECT_EQ(rule.result(), k_ResultDriverOutOfDate);
    EXPECT_EQ(rule.url(), "http://h/u\r");

    struct Case {
        const char* line;
        bool valid;
    };
    const Case cases[] = {
        {"WIN32:VIDEO:RAM:*:256-|POOR_PERFORMANCE|u", true},
        {"WIN32:VIDEO:RAM:*:256-|POOR_PERFORMANCE|u|x", false},      // a fourth '|' part
        {"WIN32:VIDEO:RAM:*:256-:x|POOR_PERFORMANCE|u", false},      // six ':' words
        {"WIN32:VIDEO:RAM:*|POOR_PERFORMANCE|u", false},             // four words
        {"WIN32:VIDEO:RAM:*:256-|POOR_PERFORMANCE|", false},         // the trailing '|' gives no piece
        {"WIN32:VIDEO:RAM:*:256-|POOR_PERFORMANCE||", true},         // an empty URL between two
        {"# a comment", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(DriverRule(c.line).valid(), c.valid);
    }
    EXPECT_FALSE(DriverRule(static_cast<const char*>(nullptr)).valid());
}

TEST(DriverRule, TheCodesOfTheWords) {
    EXPECT_EQ(ParseField("DRIVER"), 1);
    EXPECT_EQ(ParseField("RAM"), 2);
    EXPECT_EQ(ParseField("SHADER_MODEL"), 3);
    EXPECT_EQ(ParseField("DEVICE"), 4);
    EXPECT_EQ(ParseField("RENDERER"), 5);
    EXPECT_EQ(ParseField("driver"), 0);
    EXPECT_EQ(ParseResult("GOOD"), 1);
    EXPECT_EQ(ParseResult("DRIVER_OUT_OF_DATE"), 2);
    EXPECT_EQ(ParseResult("DRIVER_INCOMPATIBLE"), 3);
    EXPECT_EQ(ParseResult("DRIVER_UNSUPPORTED"), 4);
    EXPECT_EQ(ParseResult("HARDWARE_UNSUPPORTED"), 4);
    EXPECT_EQ(ParseResult("POOR_PERFORMANCE"), 5);
    EXPECT_EQ(ParseResult("POOR_PERFORMANCE\r"), 0);
    EXPECT_EQ(ParseResult(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(ParseOs("WIN32"), 2);
    EXPECT_EQ(ParseOs("OSX"), 1);
    EXPECT_EQ(ParseOs("LINUX"), 0);
    for (int platform : {1, 2, 3})
        EXPECT_EQ(MachineOsCode(platform), k_OsWindows) << platform;
    for (int platform : {4, 5})
        EXPECT_EQ(MachineOsCode(platform), k_OsMac) << platform;
    for (int platform : {0, 6, -1})
        EXPECT_EQ(MachineOsCode(platform), k_OsOther) << platform;
}

TEST(PaddedVersion, AppendsZeroPartsForEveryPartNotRead) {
    struct Case {
        const char* value;
        Quad expected;
    };
    const Case cases[] = {
        {"8.17", Quad(8, 17, 0, 0)},
        {"8", Quad(8, 0, 0, 0)},
        {"8.17.12.5896", Quad(8, 17, 12, 5896)},
        {"1.2.3.4.5", Quad(1, 2, 3, 4)},
        {"", Quad()},           // five appends: invalid
        {"abc", Quad()},
        {"1.x", Quad()},
        {"8.17 ", Quad()},
        {"-1", Quad()},
        {"8.17.12.5896.1", Quad(8, 17, 12, 5896)},
        {"007.1", Quad(7, 1, 0, 0)},
        {"+5", Quad(5, 0, 0, 0)},
        {" 8.17", Quad(8, 17, 0, 0)},
        {"1..2", Quad()},
        {".5", Quad()},
        {"5.", Quad()},
        {"123456789.2", Quad(123456789, 2, 0, 0)},
        {"99999999999.2", Quad()},  // past the 32-bit range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(PaddedVersion(c.value).ToString(), c.expected.ToString());
    }
}

TEST(DriverRule, WhenARuleFires) {
    struct Case {
        const char* name;
        const char* line;
        int machineOs;
        void (*change)(DeviceCheckResult&);
        bool fires;
    };
    const auto none = [](DeviceCheckResult&) {};
    const Case cases[] = {
        {"older driver", "WIN32:VIDEO:DRIVER:10DE:8.17.12.5896-|DRIVER_OUT_OF_DATE|u", 2, none, true},
        {"newer driver", "WIN32:VIDEO:DRIVER:10DE:8.17.12.5896-|DRIVER_OUT_OF_DATE|u", 2,
         [](DeviceCheckResult& d) { d.driverVersion = Quad(8, 17, 12, 6000); }, false},
        {"lower-case vendor never applies", "WIN32:VIDEO:DRIVER:10de:8.17.12.5896-|DRIVER_OUT_OF_DATE|u", 2, none,
         false},
        {"any vendor", "WIN32:VIDEO:DRIVER:*:8.17.12.5896-|DRIVER_OUT_OF_DATE|u", 2, none, true},
        {"at or above", "WIN32:VIDEO:DRIVER:10DE:8.17+|DRIVER_INCOMPATIBLE|u", 2, none, true},
        {"not on the machine's OS", "WIN32:VIDEO:DRIVER:*:8.17.12.5896-|DRIVER_OUT_OF_DATE|u", 0, none, false},
        {"Mac rules on Windows", "OSX:VIDEO:DRIVER:*:*|DRIVER_OUT_OF_DATE|u", 2, none, false},
        {"another OS word on Linux", "LINUX:VIDEO:DRIVER:*:*|DRIVER_OUT_OF_DATE|u", 0, none, true},
        {"not VIDEO", "WIN32:AUDIO:DRIVER:*:*|DRIVER_OUT_OF_DATE|u", 2, none, false},
        {"GOOD never fires", "WIN32:VIDEO:DRIVER:*:*|GOOD|u", 2, none, false},
        {"an unknown result still fires", "WIN32:VIDEO:DRIVER:*:*|TYPO|u", 2, none, true},
        {"RAM 256 at or below 256", "WIN32:VIDEO:RAM:*:256-|POOR_PERFORMANCE|u", 2, none, true},
        {"RAM 128", "WIN32:VIDEO:RAM:*:256-|POOR_PERFORMANCE|u", 2,
         [](DeviceCheckResult& d) { d.videoMemory = 128; }, true},
        {"RAM 512", "WIN32:VIDEO:RAM:*:256-|POOR_PERFORMANCE|u", 2,
         [](DeviceCheckResult& d) { d.videoMemory = 512; }, false},
        {"RAM 255.5 as a float", "WIN32:VIDEO:RAM:*:255.5+|POOR_PERFORMANCE|u", 2, none, true},
        {"RAM in a range", "WIN32:VIDEO:RAM:*:128_256|POOR_PERFORMANCE|u", 2, none, true},
        {"RAM that is not a number marks nothing", "WIN32:VIDEO:RAM:*:lots|POOR_PERFORMANCE|u", 2, none, false},
        {"device text", "WIN32:VIDEO:DEVICE:10DE:6E0|HARDWARE_UNSUPPORTED|u", 2, none, true},
        {"device text is exact", "WIN32:VIDEO:DEVICE:10DE:6e0|HARDWARE_UNSUPPORTED|u", 2, none, false},
        {"renderer text", "WIN32:VIDEO:RENDERER:*:0|HARDWARE_UNSUPPORTED|u", 2, none, true},
        {"unknown field", "WIN32:VIDEO:COLOUR:*:*|HARDWARE_UNSUPPORTED|u", 2, none, false},
        {"range low end", "WIN32:VIDEO:DRIVER:*:1.0_2.5|DRIVER_INCOMPATIBLE|u", 2,
         [](DeviceCheckResult& d) { d.driverVersion = Quad(1, 5, 0, 0); }, true},
        {"range high end", "WIN32:VIDEO:DRIVER:*:1.0_2.5|DRIVER_INCOMPATIBLE|u", 2,
         [](DeviceCheckResult& d) { d.driverVersion = Quad(2, 5, 0, 0); }, true},
        {"past the range", "WIN32:VIDEO:DRIVER:*:1.0_2.5|DRIVER_INCOMPATIBLE|u", 2,
         [](DeviceCheckResult& d) { d.driverVersion = Quad(2, 5, 0, 1); }, false},
        {"star: any valid version", "WIN32:VIDEO:DRIVER:*:*|DRIVER_INCOMPATIBLE|u", 2, none, true},
        {"star: not the invalid one", "WIN32:VIDEO:DRIVER:*:*|DRIVER_INCOMPATIBLE|u", 2,
         [](DeviceCheckResult& d) { d.driverVersion = Quad(); }, false},
        {"shader model below 4", "WIN32:VIDEO:SHADER_MODEL:*:3.0-|HARDWARE_UNSUPPORTED|u", 2, none, true},
        {"exact version", "WIN32:VIDEO:DRIVER:*:8.17.12.5000|DRIVER_INCOMPATIBLE|u", 2, none, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceCheckResult d = Nvidia();
        c.change(d);
        DriverRule rule(c.line);
        ASSERT_TRUE(rule.valid());
        EXPECT_EQ(rule.passes(d, c.machineOs), !c.fires);
    }
}

TEST(ScanRules, TheLastFiringRuleStandsUnlessAResultFourStopsTheScan) {
    const std::string outOfDate = "WIN32:VIDEO:DRIVER:10DE:8.17.12.5896-|DRIVER_OUT_OF_DATE|http://h/2\n";
    const std::string poor = "WIN32:VIDEO:RAM:*:256-|POOR_PERFORMANCE|http://h/5\n";
    const std::string unsupported = "WIN32:VIDEO:DEVICE:10DE:6E0|HARDWARE_UNSUPPORTED|http://h/4\n";
    const std::string good = "WIN32:VIDEO:DRIVER:*:*|GOOD|http://h/1\n";
    const std::string typo = "WIN32:VIDEO:DRIVER:*:*|POOR_PERFORMACE|http://h/0\n";
    struct Case {
        const char* name;
        std::string rules;
        int platform;
        bool fired;
        int compatibility;
        int reason;
        const char* url;
    };
    const Case cases[] = {
        {"2 then 5 gives 5", outOfDate + poor, 2, true, 5, k_FieldRam, "http://h/5"},
        {"5 then 2 gives 2", poor + outOfDate, 2, true, 2, k_FieldDriver, "http://h/2"},
        {"4 first stops the scan", unsupported + outOfDate + poor, 2, true, 4, k_FieldDevice, "http://h/4"},
        {"4 last", outOfDate + unsupported, 2, true, 4, k_FieldDevice, "http://h/4"},
        {"GOOD never fires", good, 2, false, 1, 0, ""},
        {"an unknown result overwrites", outOfDate + typo, 2, true, 0, k_FieldDriver, "http://h/0"},
        {"skipped lines between", "junk\n\n" + outOfDate + "a|b|c|d\n", 2, true, 2, k_FieldDriver, "http://h/2"},
        {"platform 0: no WIN32 rule applies", outOfDate + poor + unsupported, 0, false, 1, 0, ""},
        {"the Linux platform: no WIN32 rule applies", outOfDate + poor + unsupported, 6, false, 1, 0, ""},
        {"a CRLF file keeps the CR in the URL", "WIN32:VIDEO:RAM:*:256-|POOR_PERFORMANCE|http://h/5\r\n", 2, true, 5,
         k_FieldRam, "http://h/5\r"},
        {"no final line break", "WIN32:VIDEO:RAM:*:256-|POOR_PERFORMANCE|http://h/5", 1, true, 5, k_FieldRam,
         "http://h/5"},
        {"empty", "", 2, false, 1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceCheckResult d = Nvidia();
        EXPECT_EQ(ScanRules(c.rules, d, MachineOsCode(c.platform)), c.fired);
        EXPECT_EQ(d.compatibility, c.compatibility);
        EXPECT_EQ(d.reason, c.reason);
        EXPECT_EQ(d.url, c.url);
    }
}

} // namespace
