// The writer's bytes, and round trips through the reader.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "json/elements.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

json::Object Options() {
    json::Object object;
    json::AddBooleanMember(object, "p2penable", true);
    json::AddBooleanMember(object, "ignorespeedtest", false);
    return object;
}

json::Object Config() {
    json::Object object;
    json::AddStringMember(object, "uid", "ashgrave_enus");
    json::AddStringMember(object, "install_dir", "/games/Ashgrave");
    return object;
}

json::Object WithEmptyArray() {
    json::Object object;
    object["list"].ConvertTo<json::Array>();
    object["map"].ConvertTo<json::Object>();
    return object;
}

json::Object Escapes() {
    json::Object object;
    json::AddStringMember(object, "s", "\t/\b\f\n\r\"\\\x01\xc3\xa9");
    // Names are escaped as string values are.
    json::AddStringMember(object, "we\"ird", "");
    json::AddStringMember(object, "back\\slash\n\t", "");
    return object;
}

json::Object NestedInArray() {
    json::Object object;
    json::Array& array = object["a"];
    array.PushBack(json::Number(1));
    json::Object& inner = array.PushBack().ConvertTo<json::Object>();
    json::AddBooleanMember(inner, "b", true);
    array.PushBack().ConvertTo<json::Array>().PushBack();
    return object;
}

json::Object Numbers() {
    json::Object object;
    object["one"].ConvertTo<json::Number>() = 1.0;
    object["neg"].ConvertTo<json::Number>() = -0.5;
    object["round"].ConvertTo<json::Number>() = 2.0000005;
    object["big"].ConvertTo<json::Number>() = 1e25;
    object["tiny"].ConvertTo<json::Number>() = 1e-9;
    return object;
}

struct WriterCase {
    const char* name;
    json::Object (*build)();
    const char* expected;
};

const WriterCase kWriterCases[] = {
    {"options", Options, "{\n\t\"p2penable\" : true,\n\t\"ignorespeedtest\" : false\n}"},
    {"config", Config,
     "{\n\t\"uid\" : \"ashgrave_enus\",\n\t\"install_dir\" : \"/games/Ashgrave\"\n}"},
    {"empty containers", WithEmptyArray, "{\n\t\"list\" : [],\n\t\"map\" : {}\n}"},
    {"escapes", Escapes,
     "{\n\t\"s\" : \"\\t/\\b\\f\\n\\r\\\"\\\\\x01\xc3\xa9\",\n\t\"we\\\"ird\" : \"\",\n"
     "\t\"back\\\\slash\\n\\t\" : \"\"\n}"},
    {"nesting in an array", NestedInArray,
     "{\n\t\"a\" : [\n\t\t1.000000,\n\t\t{\n\t\t\t\"b\" : true\n\t\t},\n\t\t[\n\t\t\tnull\n\t\t]\n\t]\n}"},
    {"numbers", Numbers,
     "{\n\t\"one\" : 1.000000,\n\t\"neg\" : -0.500000,\n\t\"round\" : 2.000001,\n"
     "\t\"big\" : 10000000000000000905969664.000000,\n\t\"tiny\" : 0.000000\n}"},
    {"empty object", [] { return json::Object(); }, "{}"},
};

TEST(JsonWriter, WritesExactBytes) {
    for (const WriterCase& c : kWriterCases) {
        SCOPED_TRACE(c.name);
        std::string out;
        json::Writer::Write(c.build(), out);
        EXPECT_EQ(std::string(c.expected), out);
    }
}

TEST(JsonWriter, AppendsToTheOutput) {
    std::string out = "body=";
    json::Writer::Write(Options(), out);
    EXPECT_EQ("body={\n\t\"p2penable\" : true,\n\t\"ignorespeedtest\" : false\n}", out);
}

TEST(JsonWriter, LargestNumbersFit) {
    // "%f" of the largest double needs over 300 characters; nothing is cut.
    json::Object object;
    object["max"].ConvertTo<json::Number>() = -1.7976931348623157e308;
    std::string out;
    json::Writer::Write(object, out);
    EXPECT_EQ(0u, out.find("{\n\t\"max\" : -17976931348623157"));
    // The member line, a sign, 309 digits, six decimals and the closing line.
    EXPECT_EQ(11u + 1u + 309u + 7u + 2u, out.size());
    EXPECT_EQ(out.size() - 9, out.find(".000000\n}"));
}

TEST(JsonWriter, NamesComeBackAsTheyWere) {
    // Every byte the reader can give a name, in names of objects at two depths.
    const std::string names[] = {"a\"b", "a\\b", "line\nfeed", "tab\there", "\b\f\r", "/", "\\", "\"", "",
                                 "\xc3\xa9\x01"};
    json::Object original;
    for (const std::string& name : names) {
        json::AddStringMember(original, name, name);
        json::AddStringMember(original["inner"].ConvertTo<json::Object>(), name, "");
    }
    std::string written;
    json::Writer::Write(original, written);
    json::Object reread;
    ASSERT_NO_THROW(json::Reader::Read(reread, written)) << written;
    EXPECT_EQ(original, reread);
}

TEST(JsonWriter, RefusesNumbersThatAreNotFinite) {
    json::Object read;
    json::Reader::Read(read, "{\"huge\" : 1e999, \"small\" : -1e999}");
    const double values[] = {HUGE_VAL, -HUGE_VAL, std::nan("")};
    for (double value : values) {
        SCOPED_TRACE(value);
        json::Object object;
        json::AddStringMember(object, "before", "x");
        object["n"].ConvertTo<json::Number>() = value;
        std::string out = "kept";
        EXPECT_THROW(json::Writer::Write(object, out), json::Exception);
        // Nothing of the refused text is left behind.
        EXPECT_EQ("kept", out);
    }
    std::string out;
    EXPECT_THROW(json::Writer::Write(read, out), json::Exception);
    EXPECT_TRUE(out.empty());
    std::string message;
    try {
        json::Writer::Write(read["huge"], out);
    } catch (const json::Exception& e) {
        message = e.what();
    }
    EXPECT_EQ("Number is not finite: inf", message);
}

TEST(JsonWriter, RoundTripsANestedDocument) {
    const char* text =
        "{\"game\" : {\"uid\" : \"ashgrave_enus\", \"state\" : 1004, \"progress\" : 57.25,"
        " \"langs\" : [\"enUS\", \"deDE\"], \"flags\" : [true, false, null],"
        " \"path\" : \"C:\\\\Games\\\\Ash\\tgrave\\n\\\"x\\\"\", \"empty\" : {}, \"none\" : []},"
        " \"z\" : -0.125, \"raw\" : \"\xe2\x82\xac\x01\"}";
    json::Object original;
    json::Reader::Read(original, text);
    std::string written;
    json::Writer::Write(original, written);
    json::Object reread;
    json::Reader::Read(reread, written);
    EXPECT_EQ(original, reread);
    std::string again;
    json::Writer::Write(reread, again);
    EXPECT_EQ(written, again);
}

} // namespace
