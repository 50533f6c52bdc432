// The element model: lenient and strict access, insertion order, comparison.

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "json/elements.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

std::string ExceptionText(const std::function<void()>& action) {
    try {
        action();
    } catch (const json::Exception& e) {
        return e.what();
    }
    return "(no exception)";
}

TEST(JsonModel, LenientAccessCreatesAndReplacesDefaults) {
    json::Object object;
    json::Reader::Read(object, "{\"s\":12, \"o\":\"text\"}");

    // A missing member reads as the default and stays in the object.
    json::Number& n = object["n"];
    EXPECT_EQ(0.0, n.Value());
    ASSERT_NE(object.End(), object.Find("n"));
    EXPECT_EQ(json::UnknownElement(json::Number(0.0)), object.Find("n")->element);

    // A member of another kind is replaced by the wanted kind's default.
    json::String& s = object["s"];
    EXPECT_EQ("", s.Value());
    EXPECT_TRUE(object.Find("s")->element.IsString());

    EXPECT_FALSE(object["o"].ConvertTo<json::Boolean>().Value());
    EXPECT_TRUE(object["missingObject"].ConvertTo<json::Object>().Empty());
    EXPECT_TRUE(object["missingArray"].ConvertTo<json::Array>().Empty());
    // Nested lenient access on a missing path builds it.
    EXPECT_EQ("", object["uid"]["name"].ConvertTo<json::String>().Value());
    EXPECT_TRUE(object.Find("uid")->element.IsObject());

    std::string written;
    json::Writer::Write(object, written);
    EXPECT_EQ("{\n\t\"s\" : \"\",\n\t\"o\" : false,\n\t\"n\" : 0.000000,\n\t\"missingObject\" : {},\n"
              "\t\"missingArray\" : [],\n\t\"uid\" : {\n\t\t\"name\" : \"\"\n\t}\n}",
              written);
}

TEST(JsonModel, StrictAccessThrowsExactMessages) {
    json::Object object;
    json::Reader::Read(object, "{\"x\":1, \"a\":[1]}");
    const json::Object& constant = object;

    EXPECT_EQ("Object member not found: n", ExceptionText([&] { (void)constant["n"]; }));
    EXPECT_EQ(2u, object.Size());   // strict access adds nothing
    EXPECT_EQ("Bad cast", ExceptionText([&] { (void)constant["x"].CastTo<json::String>(); }));
    EXPECT_EQ("Bad cast", ExceptionText([&] {
                  const json::String& s = constant["x"];
                  (void)s;
              }));
    EXPECT_EQ("Bad cast", ExceptionText([&] { (void)constant["x"]["inner"]; }));
    EXPECT_EQ("Bad cast", ExceptionText([&] { (void)json::UnknownElement().CastTo<json::Number>(); }));
    EXPECT_EQ("Array index out of range",
              ExceptionText([&] { (void)constant["a"].CastTo<json::Array>()[1]; }));
    EXPECT_EQ("Object member already exists: x",
              ExceptionText([&] { object.Insert(json::Object::Member("x")); }));
    EXPECT_EQ("Object member already exists: x",
              ExceptionText([&] { json::AddStringMember(object, "x", "v"); }));
    EXPECT_EQ("Object member already exists: a",
              ExceptionText([&] { json::AddBooleanMember(object, "a", true); }));
    EXPECT_EQ(2u, object.Size());
    EXPECT_EQ(1.0, constant["x"].CastTo<json::Number>().Value());
}

TEST(JsonModel, WalkStaysValidWhileLookupsAppend) {
    // A walk that looks names up leniently on the object it walks (appending
    // new members) sees every member once, including the appended ones.
    json::Object object;
    json::Reader::Read(object, "{\"Root\":1, \"Scrivel_Path\":2}");
    std::vector<std::string> seen;
    for (json::Object::iterator it = object.Begin(); it != object.End(); ++it) {
        seen.push_back(it->name);
        if (seen.size() <= 2)
            (void)object["lower" + std::to_string(seen.size())];
    }
    EXPECT_EQ((std::vector<std::string>{"Root", "Scrivel_Path", "lower1", "lower2"}), seen);

    // The same above the size where lookups use an index.
    json::Object large;
    for (int i = 0; i < 100; ++i)
        json::AddBooleanMember(large, "m" + std::to_string(i), true);
    int walked = 0;
    for (json::Object::iterator it = large.Begin(); it != large.End(); ++it, ++walked) {
        if (walked < 100)
            (void)large["n" + std::to_string(walked)];
    }
    EXPECT_EQ(200, walked);
    EXPECT_EQ("n99", std::prev(large.End())->name);
}

// A member's name cannot be changed in place through the iterators: the
// lookup (and the index of a large object) goes by the name it was made with.
static_assert(!std::is_assignable<decltype((std::declval<json::Object::iterator>()->name)), std::string>::value,
              "a member's name is fixed once it is made");

TEST(JsonModel, CopiedObjectsKeepNamesAndLookups) {
    for (int size : {3, 60}) {
        SCOPED_TRACE(size);
        json::Object object, other;
        for (int i = 0; i < size; ++i)
            json::AddStringMember(object, "k" + std::to_string(i), std::to_string(i));
        json::AddStringMember(other, "x", "y");
        other = object;  // assigned over an object of other names
        EXPECT_EQ(object, other);
        EXPECT_EQ(other.End(), other.Find("x"));
        EXPECT_EQ("1", other.Find("k1")->element.CastTo<json::String>().Value());
        EXPECT_THROW(other.Insert(json::Object::Member("k1")), json::Exception);
    }
}

TEST(JsonModel, NameLookupIsExactAcrossEdits) {
    // Erase, insert before, clear and copy keep lookups right on both sides
    // of the index threshold.
    for (int size : {3, 60}) {
        SCOPED_TRACE(size);
        json::Object object;
        for (int i = 0; i < size; ++i)
            json::AddStringMember(object, "k" + std::to_string(i), std::to_string(i));
        EXPECT_EQ(object.End(), object.Find("K1"));   // case-sensitive
        object.Erase(object.Find("k1"));
        EXPECT_EQ(object.End(), object.Find("k1"));
        object.Insert(json::Object::Member("k1", json::String("again")), object.Begin());
        EXPECT_EQ("k1", object.Begin()->name);
        EXPECT_EQ("again", object.Find("k1")->element.CastTo<json::String>().Value());

        json::Object copy = object;
        EXPECT_EQ(object, copy);
        copy["k2"].ConvertTo<json::String>().Value() = "changed";
        EXPECT_EQ("2", object.Find("k2")->element.CastTo<json::String>().Value());
        EXPECT_NE(object, copy);

        json::Object moved = std::move(copy);
        EXPECT_EQ("changed", moved.Find("k2")->element.CastTo<json::String>().Value());
        moved.Clear();
        EXPECT_EQ(moved.End(), moved.Find("k2"));
        (void)moved["k2"];
        EXPECT_EQ(1u, moved.Size());
    }
}

TEST(JsonModel, ComparisonFollowsKindValueAndOrder) {
    auto read = [](const char* text) {
        json::Object object;
        json::Reader::Read(object, text);
        return object;
    };
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"{\"a\":1, \"b\":2}", "{\"a\":1, \"b\":2}", true},
        {"{\"a\":1, \"b\":2}", "{\"b\":2, \"a\":1}", false},   // order matters
        {"{\"a\":1}", "{\"a\":1, \"b\":2}", false},
        {"{\"a\":1}", "{\"a\":\"1\"}", false},               // kind matters
        {"{\"a\":null}", "{\"a\":null}", true},
        {"{\"a\":null}", "{\"a\":false}", false},
        {"{\"a\":[1,2]}", "{\"a\":[2,1]}", false},
        {"{\"a\":[1,{\"b\":true}]}", "{\"a\":[1,{\"b\":true}]}", true},
        {"{\"a\":\"x\\u\"}", "{}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        json::Object a, b;
        try {
            a = read(c.a);
            b = read(c.b);
        } catch (const json::Exception&) {
            EXPECT_FALSE(c.equal);
            continue;
        }
        EXPECT_EQ(c.equal, a == b);
        EXPECT_EQ(c.equal, json::UnknownElement(a) == json::UnknownElement(b));
    }
}

TEST(JsonModel, ElementsHaveValueSemantics) {
    json::Array array;
    array.PushBack(json::String("one"));
    json::UnknownElement original(array);
    json::UnknownElement copy = original;
    copy[0].ConvertTo<json::String>().Value() = "two";
    EXPECT_EQ("one", original.CastTo<json::Array>()[0].CastTo<json::String>().Value());

    // Assigning an element its own child frees the old content only after
    // taking the new one.
    json::UnknownElement nested;
    nested["inner"]["leaf"] = json::UnknownElement(json::Number(7));
    nested = nested.CastTo<json::Object>()["inner"];
    EXPECT_EQ(7.0, nested.CastTo<json::Object>()["leaf"].CastTo<json::Number>().Value());
    json::UnknownElement moving;
    moving["inner"]["leaf"] = json::UnknownElement(json::Boolean(true));
    moving = std::move(moving["inner"]);
    EXPECT_TRUE(moving.CastTo<json::Object>()["leaf"].CastTo<json::Boolean>().Value());

    // Lenient array access grows with nulls; strict access does not.
    json::UnknownElement grown;
    grown[2] = json::UnknownElement(json::Boolean(true));
    EXPECT_EQ(3u, grown.CastTo<json::Array>().Size());
    EXPECT_TRUE(grown.CastTo<json::Array>()[0].IsNull());
}

class CountingVisitor : public json::ConstVisitor {
public:
    void Visit(const json::Null&) override { ++nulls; }
    void Visit(const json::Boolean&) override { ++booleans; }
    void Visit(const json::String&) override { ++strings; }
    void Visit(const json::Number&) override { ++numbers; }
    void Visit(const json::Object& object) override {
        ++objects;
        for (const auto& member : object)
            member.element.Accept(*this);
    }
    void Visit(const json::Array& array) override {
        ++arrays;
        for (const auto& element : array)
            element.Accept(*this);
    }
    int nulls = 0, booleans = 0, strings = 0, numbers = 0, objects = 0, arrays = 0;
};

TEST(JsonModel, VisitorsSeeEachKind) {
    json::Object object;
    json::Reader::Read(object, "{\"a\":[null, true, \"s\", 1, {}, []], \"b\":false}");
    CountingVisitor visitor;
    json::UnknownElement(object).Accept(visitor);
    EXPECT_EQ(1, visitor.nulls);
    EXPECT_EQ(2, visitor.booleans);
    EXPECT_EQ(1, visitor.strings);
    EXPECT_EQ(1, visitor.numbers);
    EXPECT_EQ(2, visitor.objects);
    EXPECT_EQ(2, visitor.arrays);
}

// A value given a part of itself, by a move or a copy, keeps that part whole.
TEST(JsonModel, AssigningAPartOfItselfKeepsThePart) {
    for (bool move : {true, false}) {
        SCOPED_TRACE(move ? "moved" : "copied");
        json::Object object;
        json::Reader::Read(object, "{\"sub\" : {\"a\" : 1, \"b\" : [true]}, \"other\" : null}");
        json::Object& sub = object["sub"];
        if (move)
            object = std::move(sub);
        else
            object = sub;
        json::Object expected;
        json::Reader::Read(expected, "{\"a\" : 1, \"b\" : [true]}");
        EXPECT_EQ(expected, object);

        json::Array array;
        json::Array& inner = array.PushBack().ConvertTo<json::Array>();
        inner.PushBack(json::String("inner"));
        inner.PushBack(json::Number(3));
        array.PushBack(json::Number(2));
        if (move)
            array = std::move(inner);
        else
            array = inner;
        ASSERT_EQ(2u, array.Size());
        EXPECT_EQ(json::UnknownElement(json::String("inner")), array[0]);
        EXPECT_EQ(json::UnknownElement(json::Number(3)), array[1]);
    }
}

// Const lookups are safe from many threads at once, as the standard
// containers' const functions are: a copy (which starts without the name
// index large objects keep) read by several threads at the same moment.
TEST(JsonModel, ConstLookupsAreSafeFromManyThreads) {
    constexpr int kThreads = 8;
    constexpr int kMembers = 100;
    std::string text = "{";
    for (int i = 0; i < kMembers; ++i)
        text += (i ? ", \"member" : "\"member") + std::to_string(i) + "\" : " + std::to_string(i);
    json::Object document;
    json::Reader::Read(document, text + "}");
    for (int round = 0; round < 20; ++round) {
        const json::Object shared(document);
        const json::UnknownElement element(shared);
        std::atomic<int> ready{0};
        std::atomic<int> wrong{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < kThreads; ++t)
            readers.emplace_back([&, t] {
                ++ready;
                while (ready.load() < kThreads) {
                }
                for (int i = 0; i < kMembers; ++i) {
                    const int n = (i + t * 13) % kMembers;
                    const std::string name = "member" + std::to_string(n);
                    const json::Number& byObject = shared[name];
                    const json::Number& byElement = element[name];
                    if (byObject.Value() != n || byElement.Value() != n || shared.Find(name) == shared.End())
                        ++wrong;
                }
                if (shared.Find("absent") != shared.End())
                    ++wrong;
            });
        for (std::thread& reader : readers)
            reader.join();
        EXPECT_EQ(wrong.load(), 0);
    }
}

// A document's values are cut from blocks of its own: a value kept from a
// document outlives the document and the thread that read it, and documents
// (held where they were read) may be freed on another thread while their
// reader goes on reading.
TEST(JsonModel, ValuesOutliveTheirDocumentsAndThreads) {
    constexpr int kThreads = 4;
    constexpr int kDocuments = 300;
    std::mutex lock;
    std::vector<json::UnknownElement> kept;
    std::vector<std::unique_ptr<json::Object>> handedOver;
    bool readingDone = false;

    auto reader = [&](int thread) {
        for (int i = 0; i < kDocuments; ++i) {
            const std::string tag = std::to_string(thread) + "/" + std::to_string(i);
            auto document = std::make_unique<json::Object>();
            json::Reader::Read(*document, "{\"keep\" : \"" + tag + "\", \"list\" : [1, 2, {\"a\" : null}],"
                                          " \"drop\" : {\"x\" : true, \"y\" : \"a longer string than inline\"}}");
            std::lock_guard<std::mutex> guard(lock);
            if (i % 10 == 0)
                kept.push_back(std::move((*document)["keep"]));
            else
                handedOver.push_back(std::move(document));
        }
    };
    // Frees what the readers hand over while they read on.
    std::thread freer([&] {
        for (;;) {
            std::vector<std::unique_ptr<json::Object>> batch;
            bool done = false;
            {
                std::lock_guard<std::mutex> guard(lock);
                batch.swap(handedOver);
                done = readingDone;
            }
            for (const std::unique_ptr<json::Object>& document : batch)
                EXPECT_EQ(3u, document->Size());
            if (done && batch.empty())
                return;
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < kThreads; ++t)
        readers.emplace_back(reader, t);
    for (std::thread& t : readers)
        t.join();
    {
        std::lock_guard<std::mutex> guard(lock);
        readingDone = true;
    }
    freer.join();

    ASSERT_EQ(std::size_t(kThreads * kDocuments / 10), kept.size());
    std::vector<std::string> tags;
    for (const json::UnknownElement& value : kept)
        tags.push_back(value.CastTo<json::String>().Value());
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kDocuments; i += 10)
            EXPECT_NE(tags.end(), std::find(tags.begin(), tags.end(),
                                            std::to_string(t) + "/" + std::to_string(i)));
    // Copies made now, after their blocks' threads ended, are as good.
    json::Array copies;
    for (const json::UnknownElement& value : kept)
        copies.PushBack(value);
    EXPECT_EQ(kept.size(), copies.Size());
    EXPECT_EQ(kept.front(), copies[0]);
}

} // namespace
