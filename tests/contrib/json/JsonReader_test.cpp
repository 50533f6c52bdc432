// The reader: texts to values, or to the exact error with its location.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "json/elements.h"
#include "json/reader.h"

namespace {

enum class Outcome { Read, Scan, Parse };

struct ReaderCase {
    const char* name;
    std::string text;
    Outcome outcome;
    const char* message;   // the what() text of the error
    std::size_t line;      // the error's (first) location, counted from 0
    std::size_t column;
};

std::string Text(const char* s) { return std::string(s); }

const ReaderCase kReaderCases[] = {
    {"empty object", Text("{}"), Outcome::Read, "", 0, 0},
    {"blanks around", Text(" \t\r\n\v\f{ }\n"), Outcome::Read, "", 0, 0},
    {"top-level array", Text("[1]"), Outcome::Parse, "Unexpected token: [", 0, 0},
    {"top-level string", Text("\"a\""), Outcome::Parse, "Unexpected token: a", 0, 0},
    {"empty text", Text(""), Outcome::Parse, "Unexpected End of token stream", 0, 0},
    {"blank text", Text("  \n"), Outcome::Parse, "Unexpected End of token stream", 0, 0},
    {"open object", Text("{\"a\":1"), Outcome::Parse, "Unexpected End of token stream", 0, 0},
    {"member without value", Text("{\"a\":"), Outcome::Parse, "Unexpected end of token stream", 0, 0},
    {"duplicate member", Text("{\"a\":1,\"a\":2}"), Outcome::Parse,
     "Duplicate object member token: a", 0, 7},
    {"value error before duplicate", Text("{\"a\":1,\"a\":1-2}"), Outcome::Parse,
     "Unexpected character in NUMBER token: 1-2", 0, 11},
    {"stray letter after object", Text("{} x"), Outcome::Scan, "Unexpected character in stream: x",
     0, 3},
    {"scan error wins over an earlier parse error", Text("{\"a\":1-2} x"), Outcome::Scan,
     "Unexpected character in stream: x", 0, 10},
    {"second object", Text("{}{}"), Outcome::Parse, "Expected End of token stream; found {", 0, 2},
    {"unicode escape", Text("{\"a\":\"\\u0041\"}"), Outcome::Scan,
     "Unrecognized escape sequence found in string: \\u", 0, 8},
    {"minus between digits", Text("{\"a\":1-2}"), Outcome::Parse,
     "Unexpected character in NUMBER token: 1-2", 0, 5},
    {"bare exponent", Text("{\"a\":1e}"), Outcome::Parse, "Unexpected character in NUMBER token: 1e",
     0, 5},
    {"lone minus", Text("{\"a\":-}"), Outcome::Parse, "Unexpected character in NUMBER token: -", 0, 5},
    {"cut true", Text("{\"a\":tru"), Outcome::Scan, "Expected string: true", 0, 8},
    {"misspelt null", Text("{\"a\":nul1}"), Outcome::Scan, "Expected string: null", 0, 9},
    {"cut false", Text("{\"a\":fals"), Outcome::Scan, "Expected string: false", 0, 9},
    {"cut string", Text("{\"a\":\"ab"), Outcome::Scan, "Expected string: \"", 0, 8},
    {"backslash last", Text("{\"a\":\"ab\\"), Outcome::Scan, "Expected string: \"", 0, 9},
    {"bare name", Text("{a:1}"), Outcome::Scan, "Unexpected character in stream: a", 0, 1},
    {"bare name like a keyword", Text("{f:1}"), Outcome::Scan, "Expected string: false", 0, 3},
    {"number as name", Text("{1:1}"), Outcome::Parse, "Unexpected token: 1", 0, 1},
    {"missing colon", Text("{\"a\" 1}"), Outcome::Parse, "Unexpected token: 1", 0, 5},
    {"trailing comma", Text("{\"a\":1,}"), Outcome::Parse, "Unexpected token: }", 0, 7},
    {"colon as value", Text("{\"a\"::}"), Outcome::Parse, "Unexpected token: :", 0, 5},
    {"error after a raw line feed", Text("{\"a\":\"x\ny\", 1}"), Outcome::Parse,
     "Unexpected token: 1", 1, 4},
    {"error on the third line", Text("{\n\"a\" :\n  @}"), Outcome::Scan,
     "Unexpected character in stream: @", 2, 2},
};

TEST(JsonReader, TextsReadOrFailExactly) {
    for (const ReaderCase& c : kReaderCases) {
        SCOPED_TRACE(c.name);
        json::Object object;
        switch (c.outcome) {
        case Outcome::Read:
            EXPECT_NO_THROW(json::Reader::Read(object, c.text));
            break;
        case Outcome::Scan:
            try {
                json::Reader::Read(object, c.text);
                ADD_FAILURE() << "no error";
            } catch (const json::Reader::ScanException& e) {
                EXPECT_STREQ(c.message, e.what());
                EXPECT_EQ(c.line, e.location.line);
                EXPECT_EQ(c.column, e.location.column);
            } catch (const json::Exception& e) {
                ADD_FAILURE() << "not a scan error: " << e.what();
            }
            break;
        case Outcome::Parse:
            try {
                json::Reader::Read(object, c.text);
                ADD_FAILURE() << "no error";
            } catch (const json::Reader::ParseException& e) {
                EXPECT_STREQ(c.message, e.what());
                EXPECT_EQ(c.line, e.begin.line);
                EXPECT_EQ(c.column, e.begin.column);
            } catch (const json::Exception& e) {
                ADD_FAILURE() << "not a parse error: " << e.what();
            }
            break;
        }
    }
}

TEST(JsonReader, ParseErrorLocationsSpanTheToken) {
    json::Object object;
    try {
        json::Reader::Read(object, "{\n  \"a\" : 12-3 }");
        FAIL() << "no error";
    } catch (const json::Reader::ParseException& e) {
        EXPECT_EQ(1u, e.begin.line);
        EXPECT_EQ(8u, e.begin.column);
        EXPECT_EQ(10u, e.begin.offset);
        EXPECT_EQ(1u, e.end.line);
        EXPECT_EQ(12u, e.end.column);
        EXPECT_EQ(14u, e.end.offset);
    }
}

struct NumberCase {
    const char* token;
    double value;
};

TEST(JsonReader, NumbersConvertAsTheCLibraryDoes) {
    const NumberCase cases[] = {
        {"-0.5E+3", -500.0}, {"01", 1.0},     {"1.", 1.0},          {"-.5", -0.5},
        {"0", 0.0},          {"1e-3", 0.001}, {"123456789012", 123456789012.0},
        {"4.9e-324", 4.9e-324},               {"1e999", HUGE_VAL},  {"-1e999", -HUGE_VAL},
        // Whole numbers: the sign of zero, the longest that are exact and the
        // first that rounds.
        {"-0", -0.0},        {"-42", -42.0},  {"999999999999999", 999999999999999.0},
        {"-000000000000007", -7.0},           {"9007199254740993", 9007199254740992.0},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.token);
        json::Object object;
        json::Reader::Read(object, std::string("{\"n\":") + c.token + "}");
        const json::Object& constant = object;
        EXPECT_EQ(c.value, constant["n"].CastTo<json::Number>().Value());
        EXPECT_EQ(std::signbit(c.value), std::signbit(constant["n"].CastTo<json::Number>().Value()));
    }
}

TEST(JsonReader, StringsAreBytes) {
    // Escapes decode; raw control bytes, bytes from 0x80 and NUL stay.
    std::string text = "{\"s\":\"\\\"\\/\\\\\\b\\f\\n\\r\\t|\x01\x7f\xc3\xa9\xff|";
    text.push_back('\0');
    text += "\n\"}";
    json::Object object;
    json::Reader::Read(object, text);
    std::string expected = "\"/\\\b\f\n\r\t|\x01\x7f\xc3\xa9\xff|";
    expected.push_back('\0');
    expected += "\n";
    const json::Object& constant = object;
    EXPECT_EQ(expected, constant["s"].CastTo<json::String>().Value());
}

TEST(JsonReader, KeepsDocumentOrderAndKinds) {
    json::Object object;
    json::Reader::Read(object,
                       "{ \"z\" : 1, \"a\" : [true, false, null, \"x\", {}, []], \"m\" : {\"k\" : \"v\"} }");
    ASSERT_EQ(3u, object.Size());
    auto it = object.Begin();
    EXPECT_EQ("z", it->name);
    EXPECT_TRUE(it->element.IsNumber());
    ++it;
    EXPECT_EQ("a", it->name);
    ASSERT_TRUE(it->element.IsArray());
    const json::Array& array = it->element.CastTo<json::Array>();
    ASSERT_EQ(6u, array.Size());
    EXPECT_TRUE(array[0].CastTo<json::Boolean>().Value());
    EXPECT_FALSE(array[1].CastTo<json::Boolean>().Value());
    EXPECT_TRUE(array[2].IsNull());
    EXPECT_EQ("x", array[3].CastTo<json::String>().Value());
    EXPECT_TRUE(array[4].IsObject());
    EXPECT_TRUE(array[5].IsArray());
    ++it;
    EXPECT_EQ("m", it->name);
    EXPECT_EQ("v", it->element.CastTo<json::Object>()["k"].CastTo<json::String>().Value());
}

std::string Nested(int depth, char open, char close, const char* inner) {
    std::string text = "{\"a\":";
    for (int i = 1; i < depth; ++i)
        text.push_back(open);
    text += inner;
    for (int i = 1; i < depth; ++i)
        text.push_back(close);
    text += "}";
    return text;
}

TEST(JsonReader, NestingIsBounded) {
    json::Object object;
    // The top-level object counts as one level.
    EXPECT_NO_THROW(json::Reader::Read(object, Nested(json::Reader::kMaxDepth, '[', ']', "1")));
    json::Object deeper;
    try {
        json::Reader::Read(deeper, Nested(json::Reader::kMaxDepth + 1, '[', ']', "1"));
        FAIL() << "no error";
    } catch (const json::Reader::ParseException& e) {
        EXPECT_STREQ("Nesting deeper than 256 levels", e.what());
        EXPECT_EQ(5u + json::Reader::kMaxDepth - 1, e.begin.offset);
    }
    // A hostile reply: a million open brackets fail cleanly instead of
    // exhausting the stack.
    std::string hostile = "{\"a\":" + std::string(1000000, '[');
    json::Object attacked;
    EXPECT_THROW(json::Reader::Read(attacked, hostile), json::Reader::ParseException);
    std::string objects = "{";
    for (int i = 0; i < 100000; ++i)
        objects += "\"a\":{";
    EXPECT_THROW(json::Reader::Read(attacked, objects), json::Reader::ParseException);
}

TEST(JsonReader, LargeObjectsStayLinear) {
    // Duplicate checks on a large object go through the name index; a
    // quadratic walk would take minutes here.
    std::string text = "{";
    const int count = 200000;
    for (int i = 0; i < count; ++i)
        text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    text += "}";
    json::Object object;
    json::Reader::Read(object, text);
    ASSERT_EQ(static_cast<std::size_t>(count), object.Size());
    const json::Object& constant = object;
    EXPECT_EQ(123456.0, constant["k123456"].CastTo<json::Number>().Value());
    EXPECT_THROW(json::Reader::Read(object, "{\"k5\":0}"), json::Reader::ParseException);
}

} // namespace
