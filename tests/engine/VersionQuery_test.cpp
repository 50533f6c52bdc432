// The version query: its request document, the reading of answers, and the
// retries, against the loopback server and, for the time-outs, an injected
// download.

#include "VersionQuery.h"
#include "Versioning.h"

#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using namespace Corvana;
using Vestrane::Test::LoopbackAnswer;
using Vestrane::Test::LoopbackHttpServer;

namespace {

const char k_Request[] =
    "<version program=\"AG\"><record program=\"Ornh\" component=\"Win\" version=\"1\" />"
    "<record program=\"AG\" component=\"Win\" version=\"1\" /></version>";

LoopbackAnswer Xml(int status, const std::string& body) {
    LoopbackAnswer answer;
    answer.status = status;
    answer.pieces = {body};
    return answer;
}

TEST(VersionQuery, PostsTheRecordsDocument) {
    LoopbackHttpServer server;
    server.SetAnswer("/vq", Xml(200, "<version/>"));
    Versioning::queryInstallDataUrl(server.Url("/vq"), "AG");
    ASSERT_EQ(server.RequestCount(), 1u);
    auto request = server.LastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, k_Request);
    EXPECT_EQ(request.Header("Content-Type"), "text/html");
    EXPECT_EQ(request.Header("Content-Length"), std::to_string(sizeof k_Request - 1));
}

TEST(VersionQuery, ReadsTheProductRecordsUrl) {
    struct Case {
        const char* name;
        std::string answer;
        bool found;
        const char* url;
    };
    const std::string ornh = "<record program=\"Ornh\" component=\"Win\">http://h/ornh</record>";
    const Case cases[] = {
        {"normal", "<version program=\"AG\">" + ornh + "<record program=\"AG\" component=\"Win\">http://h/d</record></version>",
         true, "http://h/d/"},
        {"product record first",
         "<version><record program=\"AG\" component=\"Win\">http://h/d</record>" + ornh + "</version>", true, "http://h/d/"},
        {"already ends in a slash",
         "<version><record program=\"AG\" component=\"Win\">https://h/d/</record></version>", true, "https://h/d/"},
        {"split by an entity", "<version><record program=\"AG\" component=\"Win\">http://h/d&amp;x</record></version>",
         true, "http://h/d/"},
        {"a declaration and line breaks",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<version>\n<record program=\"AG\" component=\"Win\">http://h/d</record>\n</version>\n",
         true, "http://h/d/"},
        {"attribute order version, program, component",
         "<version><record version=\"1\" program=\"AG\" component=\"Win\">http://h/d</record></version>", false, ""},
        {"malformed", "<version><record program=\"AG\" component=\"Win\">http://h/d</record>", false, ""},
        {"an error page", "<html><body>Proxy error</body></html>", false, ""},
        {"no product record", "<version>" + ornh + "</version>", false, ""},
        {"not a web URL", "<version><record program=\"AG\" component=\"Win\">file:///etc/x</record></version>", false, ""},
        {"a URL too long", "<version><record program=\"AG\" component=\"Win\">http://h/" + std::string(600, 'd') +
                               "</record></version>", false, ""},
        {"empty answer", "", false, ""},
    };
    LoopbackHttpServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.ClearRequests();
        server.SetAnswer("/vq", Xml(200, c.answer));
        Versioning::QueryAnswer answer = Versioning::queryInstallDataUrl(server.Url("/vq"), "AG");
        EXPECT_EQ(answer.found, c.found);
        EXPECT_EQ(answer.url, c.url);
        EXPECT_EQ(server.RequestCount(), 1u);
    }
}

TEST(VersionQuery, ParseReportsWhetherExpatReadTheWholeAnswer) {
    LdapSimpleParser parser("AG");
    std::string document;
    parser.write(document);
    EXPECT_EQ(document, k_Request);
    EXPECT_TRUE(parser.parse("<version><record program=\"AG\" component=\"Win\">http://h/d</record></version>"));
    EXPECT_EQ(parser.url(), "http://h/d");
    // A zero byte after the text is not part of the document.
    std::string withZero = std::string("<version/>") + '\0';
    EXPECT_FALSE(parser.parse(withZero));
    EXPECT_EQ(parser.url(), "http://h/d");
    EXPECT_FALSE(parser.parse("<version>"));
}

TEST(VersionQuery, SendsNothingWithoutAQueryUrlOrProduct) {
    LoopbackHttpServer server;
    server.SetAnswer("/vq", Xml(200, "<version/>"));
    EXPECT_FALSE(Versioning::queryInstallDataUrl("", "AG").found);
    EXPECT_FALSE(Versioning::queryInstallDataUrl(server.Url("/vq"), "").found);
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(VersionQuery, TriesTwiceOnFailures) {
    const std::string good = "<version><record program=\"AG\" component=\"Win\">http://h/d</record></version>";
    LoopbackHttpServer server;
    int calls = 0;
    server.SetHandler("/vq", [&](const Vestrane::Test::LoopbackRequest&) {
        ++calls;
        return calls == 1 ? Xml(500, "oops") : Xml(200, good);
    });
    Versioning::QueryAnswer answer = Versioning::queryInstallDataUrl(server.Url("/vq"), "AG");
    EXPECT_TRUE(answer.found);
    EXPECT_EQ(answer.url, "http://h/d/");
    EXPECT_EQ(server.RequestCount(), 2u);

    server.ClearRequests();
    server.SetAnswer("/vq", Xml(404, good));
    EXPECT_FALSE(Versioning::queryInstallDataUrl(server.Url("/vq"), "AG").found);
    EXPECT_EQ(server.RequestCount(), 2u);

    server.ClearRequests();
    LoopbackAnswer big = Xml(200, good + std::string(70 * 1024, ' '));
    server.SetAnswer("/vq", big);
    EXPECT_FALSE(Versioning::queryInstallDataUrl(server.Url("/vq"), "AG").found);
}

// A service that sends a byte of its body every quarter second, or its
// header lines slowly (each well inside the wait for data), is cut off at
// each try's time-out, long before its answer would end: the two tries are
// bounded as a whole.
TEST(VersionQuery, ADrippingServiceIsCutOffAtEachTrysTimeOut) {
    struct Case {
        const char* name;
        LoopbackAnswer answer;
    };
    Case cases[2] = {{"the body", {}}, {"the headers", {}}};
    cases[0].answer.pieces.assign(120, " ");  // 30 s in all
    cases[0].answer.delayBetweenPiecesMs = 250;
    cases[1].answer.pieces = {"<a/>"};
    cases[1].answer.headers.assign(200, {"a", "b"});
    cases[1].answer.delayBetweenHeaderBytesMs = 40;  // a line every 0.24 s, 48 s in all
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server;
        server.SetAnswer("/vq", c.answer);
        Versioning::QueryLimits limits;
        limits.firstTimeoutMs = 500;
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(Versioning::queryInstallDataUrl(server.Url("/vq"), "AG", limits).found);
        EXPECT_LT(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
            5000);
        EXPECT_EQ(server.RequestCount(), 2u);
    }
}

struct Try {
    int timeout;
    Vestrane::URL::DownloadResult result;
};
std::vector<Try>* g_tries = nullptr;
std::vector<Vestrane::URL::DownloadResult>* g_results = nullptr;

bool ScriptedDownload(const char*, Vestrane::URL::DownloadCallback* callback) {
    Vestrane::URL::DownloadResult result = (*g_results)[g_tries->size()];
    g_tries->push_back({callback->GetTimeout(), result});
    if (result == Vestrane::URL::complete) {
        std::string body = "<version><record program=\"AG\" component=\"Win\">http://h/d</record></version>";
        callback->OnStatusCode(200);
        callback->OnData(body.data(), static_cast<uint32_t>(body.size()));
    } else {
        callback->OnData("partial", 7);
    }
    callback->OnComplete(result);
    callback->WaitForCompletion();
    return true;
}

TEST(VersionQuery, OnlyATimeOutDoublesTheWait) {
    struct Case {
        const char* name;
        std::vector<Vestrane::URL::DownloadResult> results;
        std::vector<int> timeouts;
        bool found;
    };
    using namespace Vestrane::URL;
    const Case cases[] = {
        {"time-out, then good", {timedOut, complete}, {5000, 10000}, true},
        {"failure, then good", {failed, complete}, {5000, 5000}, true},
        {"two time-outs", {timedOut, timedOut}, {5000, 10000}, false},
        {"good at once", {complete}, {5000}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Try> tries;
        std::vector<DownloadResult> results = c.results;
        results.resize(2, failed);
        g_tries = &tries;
        g_results = &results;
        Versioning::QueryLimits limits;
        limits.download = &ScriptedDownload;
        Versioning::QueryAnswer answer = Versioning::queryInstallDataUrl("http://q/", "AG", limits);
        EXPECT_EQ(answer.found, c.found);
        if (c.found) {
            EXPECT_EQ(answer.url, "http://h/d/");
        }
        std::vector<int> timeouts;
        for (const Try& t : tries)
            timeouts.push_back(t.timeout);
        EXPECT_EQ(timeouts, c.timeouts);
    }
    g_tries = nullptr;
    g_results = nullptr;
}

} // namespace
