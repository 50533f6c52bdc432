// What a value kept after its document costs: the allocator's bytes per kept
// value, against the bytes of a copy of the same value made on its own.

#include <cstddef>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "json/elements.h"
#include "json/reader.h"
#include "support/HeapBytes.h"

namespace {

// An agent-like reply of `members` members (at least 11): ten scalars, a
// small object, then numbered strings.
std::string Reply(int number, int members) {
    const std::string n = std::to_string(number);
    std::string text = "{\"state\" : 1003, \"progress\" : 0." + n + ", \"uid\" : \"ashgrave_enus\", \"playable\" : " +
                       std::string(number % 2 ? "true" : "false") + ", \"download_rate\" : " +
                       std::to_string(100000 + number) + ", \"error\" : 0, \"message\" : \"installing " + n +
                       "\", \"version\" : \"1.2." + n + "\", \"stage\" : 2, \"authorization\" : \"AAA-" + n +
                       "\", \"peer\" : {\"address\" : \"127.0.0.1\", \"rate\" : " + n + "}";
    for (int i = 11; i < members; ++i)
        text += ", \"field" + std::to_string(i) + "\" : \"value " + std::to_string(i) + "\"";
    return text + "}";
}

struct KeptCase {
    const char* what;
    int members;
    int documents;
    // What is kept of one document read from `text`.
    std::function<json::UnknownElement(const std::string& text)> keep;
};

void PrintTo(const KeptCase& c, std::ostream* out) {
    *out << c.what;
}

class JsonKeptValue : public ::testing::TestWithParam<KeptCase> {};

TEST_P(JsonKeptValue, CostsAboutWhatItHolds) {
    const KeptCase& c = GetParam();
    std::vector<json::UnknownElement> kept;
    kept.reserve(static_cast<std::size_t>(c.documents));
    std::vector<std::string> texts;
    for (int i = 0; i < c.documents; ++i)
        texts.push_back(Reply(i, c.members));

    const std::size_t beforeReading = VestraneTest::HeapBytesInUse();
    for (const std::string& text : texts)
        kept.push_back(c.keep(text));
    const std::size_t keptBytes = VestraneTest::HeapBytesInUse() - beforeReading;

    // The same values copied once more, with no document around them.
    const std::size_t beforeCopying = VestraneTest::HeapBytesInUse();
    std::vector<json::UnknownElement> copies;
    copies.reserve(kept.size());
    for (const json::UnknownElement& value : kept)
        copies.push_back(value);
    const std::size_t copyBytes = VestraneTest::HeapBytesInUse() - beforeCopying - copies.capacity() * sizeof(json::UnknownElement);

    for (std::size_t i = 0; i < kept.size(); ++i)
        ASSERT_EQ(copies[i], kept[i]);
    const double perKept = static_cast<double>(keptBytes) / c.documents;
    const double perCopy = static_cast<double>(copyBytes) / c.documents;
    EXPECT_LE(perKept, 2.0 * perCopy) << c.what << ": " << perKept << " bytes per kept value, " << perCopy
                                      << " per copy";
}

// Reads `text` and keeps what `keep` takes of it.
template <typename Keep>
std::function<json::UnknownElement(const std::string&)> Reading(Keep keep) {
    return [keep](const std::string& text) {
        json::Object reply;
        json::Reader::Read(reply, text);
        return keep(reply);
    };
}

json::UnknownElement CopyMessage(json::Object& reply) { return reply["message"]; }
json::UnknownElement MoveMessage(json::Object& reply) { return std::move(reply["message"]); }
json::UnknownElement CopyPeer(json::Object& reply) { return reply["peer"]; }
json::UnknownElement MovePeerObject(json::Object& reply) {
    return json::UnknownElement(std::move(reply["peer"].ConvertTo<json::Object>()));
}
json::UnknownElement MoveWhole(json::Object& reply) { return json::UnknownElement(std::move(reply)); }

// A second text read into an object of the first document, that object
// kept on its own.
json::UnknownElement ReadIntoAMember(const std::string& text) {
    json::Object document;
    json::Reader::Read(document, text);
    json::Reader::Read(document["peer"].ConvertTo<json::Object>(),
                       "{\"port\" : 1119, \"name\" : \"the peer of a reply of " + std::to_string(text.size()) +
                           " bytes\"}");
    return std::move(document["peer"]);
}

// A document kept with all but one of its members erased.
json::UnknownElement EraseAllButOne(json::Object& reply) {
    for (json::Object::iterator member = reply.Begin(); member != reply.End();)
        member = member->name == "message" ? std::next(member) : reply.Erase(member);
    return json::UnknownElement(std::move(reply));
}

// The document itself kept: read into the object the kept element holds.
json::UnknownElement ReadInPlace(const std::string& text) {
    json::UnknownElement kept{json::Object()};
    json::Reader::Read(kept.ConvertTo<json::Object>(), text);
    return kept;
}

INSTANTIATE_TEST_SUITE_P(
    AfterItsDocument, JsonKeptValue,
    ::testing::Values(KeptCase{"a short string, copied", 11, 10000, Reading(CopyMessage)},
                      KeptCase{"a short string, moved", 11, 10000, Reading(MoveMessage)},
                      KeptCase{"a small object, copied", 11, 10000, Reading(CopyPeer)},
                      KeptCase{"a small object's value, moved", 11, 10000, Reading(MovePeerObject)},
                      KeptCase{"a small whole reply, moved", 11, 10000, Reading(MoveWhole)},
                      KeptCase{"a small whole reply, read in place", 11, 10000, ReadInPlace},
                      KeptCase{"a reply of 300 members, moved", 300, 300, Reading(MoveWhole)},
                      KeptCase{"a reply of 300 members, read in place", 300, 300, ReadInPlace},
                      KeptCase{"a second text read into a member, the member moved", 11, 1000, ReadIntoAMember},
                      KeptCase{"a reply of 300 members, all but one erased", 300, 300, Reading(EraseAllButOne)}),
    [](const ::testing::TestParamInfo<KeptCase>& info) {
        std::string name;
        for (const char* p = info.param.what; *p != '\0'; ++p)
            if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9'))
                name += *p;
        return name;
    });

} // namespace
