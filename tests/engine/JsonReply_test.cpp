// Reading agent replies: the report on standard output and the result.

#include <string>

#include <gtest/gtest.h>

#include "JsonReply.h"

namespace {

struct ReplyCase {
    const char* name;
    const char* reply;
    bool readable;
    const char* report;
};

const ReplyCase kReplyCases[] = {
    {"an object", "{\"state\" : 1004, \"progress\" : 100}", true, ""},
    {"a parse error", "{\"a\":1,\n \"a\":2}", false,
     "Caught json::ParseException: Duplicate object member token: a, Line/offset: 2/2\n\n"},
    {"the end of the tokens", "", false,
     "Caught json::ParseException: Unexpected End of token stream, Line/offset: 1/1\n\n"},
    {"a scan error", "{\"a\":\"\\u00e9\"}", false,
     "Caught json::ScanException: Unrecognized escape sequence found in string: \\u, "
     "Line/offset: 1/9\n\n"},
    {"a top-level array", "[]", false,
     "Caught json::ParseException: Unexpected token: [, Line/offset: 1/1\n\n"},
};

TEST(JsonReply, ReportsAndReturnsFalseOnBadReplies) {
    for (const ReplyCase& c : kReplyCases) {
        SCOPED_TRACE(c.name);
        json::Object object;
        testing::internal::CaptureStdout();
        bool readable = Corvana::parseJsonReply(c.reply, object);
        std::string report = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.readable, readable);
        EXPECT_EQ(c.report, report);
    }
}

// A malformed status reply carries the agent's token: the report never
// echoes the reply's text then, only where reading stopped.
TEST(JsonReply, TheReportOfAReplyWithATokenNeverShowsIt) {
    const char* const replies[] = {
        "{\"authorization\" \"T0PSECRET\"}",
        "{\"authorization\" : T0PSECRET}",
        "{\"version\" : \"1\", \"authorization\" : \"T0PSECRET\", \"authorization\" : \"T0PSECRET\"}",
        "{\"authorization\" : \"T0PSECRET\" \"pid\" : 1}",
        // Text after a whole object: the message names what it found.
        "{\"authorization\":\"AAA-token\"} \"T0PSECRET\"",
        "{\"authorization\":\"AAA-token\"} T0PSECRET",
    };
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        json::Object object;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(Corvana::parseJsonReply(reply, object));
        std::string report = testing::internal::GetCapturedStdout();
        EXPECT_EQ(report.find("T0PSECRET"), std::string::npos) << report;
        EXPECT_EQ(report.compare(0, 11, "Caught json"), 0) << report;
        EXPECT_NE(report.find("Line/offset: 1/"), std::string::npos) << report;
    }
}

TEST(JsonReply, ReadsIntoTheObject) {
    json::Object object;
    ASSERT_TRUE(Corvana::parseJsonReply("{\"uid\" : \"ashgrave_enus\", \"state\" : 1004}", object));
    const json::Object& constant = object;
    EXPECT_EQ("ashgrave_enus", constant["uid"].CastTo<json::String>().Value());
    EXPECT_EQ(1004.0, constant["state"].CastTo<json::Number>().Value());
}

} // namespace
